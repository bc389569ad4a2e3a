// tvengine: works on the TV engine's files from the command line.
//
//   tvengine open FILE   creates or upgrades the file, prints its schema version
//   tvengine make-listings FILE [--channels N] [--days D] [--seed S]
//            [--start YYYY-MM-DD] [--minutes MIN-MAX]
//                        fills a new file with reproducible listings, prints
//                        the number of programmes
//   tvengine make-xmltv FILE --channels N --days D --seed S [--start YYYY-MM-DD]
//            [--programmes N] [--no-stop K] [--overlap K] [--langs en,fr,de]
//                        writes a reproducible XMLTV guide from the day
//                        (today by default): N programmes in all, or every
//                        channel's days filled; every Kth programme without
//                        a stop time or running into the next; prints the
//                        number of programmes
//   tvengine search FILE KIND ARGS...
//                        runs one search, one log line per programme:
//                        title TEXT | timeslice FROM TO | start FROM TO |
//                        keywords any|all|exact TEXT | type TYPE | key KEY |
//                        person ID | recorded   (times "yyyy-mm-dd hh:nn")
//   tvengine custom FILE QUERY
//                        runs a custom search, one log line per programme
//   tvengine lineups     one line per lineup: id|name|plug-in id|update frequency|
//                        update time|last update time|last update ok (1/0)|
//                        last update status|tuner count, then |name=value per property
//   tvengine lineup-new NAME PLUGIN-ID [prop=value...]
//                        saves a new lineup, prints its id
//   tvengine lineup-set ID field=value...
//                        fields: name, plugin_id, update_freq, update_time,
//                        last_update_time (dates "YYYY-MM-DD HH:MM:SS" or 0),
//                        last_update_ok (0/1), last_update_status, tuner_count,
//                        prop:NAME; prints "saved"
//   tvengine lineup-delete ID
//                        prints "deleted" or "not deleted"
//   tvengine put-channel FILE field=value...
//   tvengine put-program FILE field=value... [genre=G]... [person=NAME/ROLE]...
//                        saves one channel or programme record (fields are the
//                        record's properties, times "yyyy-mm-dd hh:nn") in one
//                        transaction; prints "result N", "id N", the counters
//                        and the log lines
//   tvengine add FILE START END [field=value...]
//                        adds a schedule (fields: id to change a saved one,
//                        title, program, channel, yield (0/1), hard_before,
//                        hard_after, soft_before, soft_after, tuners, the
//                        count of the tuner configuration otherwise); prints
//                        the result code and description, then the log line
//                        of the schedule, or of each conflicting one
//   tvengine schedules FILE [deleted|lost|tuner N]
//                        one log line per schedule
//   tvengine delete FILE ID [DELETED-BY [REASON]]
//                        prints "deleted" or "not deleted"
//   tvengine reschedule FILE ID PROGRAM START END [tuners=N]
//                        prints the result as add does, with the new schedule
//   tvengine import LINEUP-ID [--stop-at N] [--fixture-programmes N] [--fixture-wait]
//                        updates the lineup's listings, printing each progress
//                        report ("progress PERCENT TEXT"; the Nth report asks
//                        to stop), then "result true|false" and the error
//                        text; with --fixture-programmes a fixture source
//                        saves N half-hour programmes from an hour on, and
//                        with --fixture-wait it prints "fixture waiting" and
//                        holds the update until a line is read
//   tvengine in-progress LINEUP-ID
//                        prints "true" or "false"
//   tvengine make-web-listings FILE.zip [--channels N] [--days D] [--seed S]
//                        writes a web listings archive of reproducible
//                        records filling every field (from 14 December 2026),
//                        prints the number of records
//   tvengine save-rs FILE MODE [field=value...]
//                        saves a repeating schedule in save mode MODE (0-4);
//                        fields: id (to re-save a stored one), type (time or
//                        search), title, channel, frequency, start and end
//                        (hh:nn), criteria, hard_before, hard_after,
//                        soft_before, soft_after, keep_until, folder, quality,
//                        keep_at_most, repeats, duplicates, created_by, tuners.
//                        Prints "<code> <description>", "id N", then per
//                        planned schedule its conflict type and log line and
//                        an indented line per conflicting schedule
//   tvengine prioritize FILE ID... [tuners=N]
//                        sets the order of every repeating schedule and
//                        rebuilds them; prints "prioritized" and one result
//                        line per rule, or the error
//
// The searches need the engine's type library registered (the registry of
// SOLVAN_REGISTRY); the lineups live in the installation's folders named
// there and load the libraries from the build's files. Exit status 0 on
// success, 1 with the error on standard error (or a false answer), 2 for a
// bad command line.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "tv/engine/db/busy_wait.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/system/tv_system.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/schedule/tv_repeating_schedule.h"
#include "tv/engine/schedule/tv_scheduler.h"
#include "tv/engine/search/tv_listings.h"
#include "tv/engine/tvengine/make_listings.h"
#include "tv/engine/tvengine/make_xmltv.h"
#include "tv/engine/update/import_plugin_factory.h"
#include "tv/engine/update/listings_update.h"
#include "tv/engine/update/testing/fixture_plugin.h"
#include "tv/engine/update/update_session.h"
#include "tv/engine/weblistings/web_listings_maker.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::DateToText;
using solvan::oleauto::Now;
using solvan::oleauto::SafeArray;
using solvan::oleauto::TextToDate;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::TryTextToDate;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::CallByName;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;

namespace {

// Carries out one command per run: main matches the first argument and, for most commands, the
// number of the others, and hands them to a function whose return value becomes the exit status.
// Engine calls go through OleCheck, and a std::exception that reaches main is printed and answered
// with 1, while a bad command line ends here with 2. Commands that work on a listings file open a
// listings, scheduler or update session object, fill in a record from field=value arguments, save
// it and print the outcome. The lineup commands go through Lineups instead, which names the type
// library files itself.
int Usage() {
  std::fputs(
      "usage: tvengine open FILE\n"
      "       tvengine make-listings FILE [--channels N] [--days D] [--seed S] [--start YYYY-MM-DD] "
      "[--minutes MIN-MAX]\n"
      "       tvengine make-xmltv FILE --channels N --days D --seed S [--start YYYY-MM-DD] [--programmes N] "
      "[--no-stop K] [--overlap K] [--langs en,fr,de]\n"
      "       tvengine search FILE title|timeslice|start|keywords|type|key|person|recorded ARGS...\n"
      "       tvengine custom FILE QUERY\n"
      "       tvengine lineups\n"
      "       tvengine lineup-new NAME PLUGIN-ID [prop=value...]\n"
      "       tvengine lineup-set ID field=value...\n"
      "       tvengine lineup-delete ID\n"
      "       tvengine put-channel FILE field=value...\n"
      "       tvengine put-program FILE field=value... [genre=G]... [person=NAME/ROLE]...\n"
      "       tvengine add FILE START END [field=value...]\n"
      "       tvengine schedules FILE [deleted|lost|tuner N]\n"
      "       tvengine delete FILE ID [DELETED-BY [REASON]]\n"
      "       tvengine reschedule FILE ID PROGRAM START END [tuners=N]\n"
      "       tvengine import LINEUP-ID [--stop-at N] [--fixture-programmes N] [--fixture-wait]\n"
      "       tvengine in-progress LINEUP-ID\n"
      "       tvengine make-web-listings FILE.zip [--channels N] [--days D] [--seed S]\n"
      "       tvengine save-rs FILE MODE [field=value...]\n"
      "       tvengine prioritize FILE ID... [tuners=N]\n",
      stderr);
  return 2;
}

// Accepts a text that is a whole decimal number and nothing else: "-3" passes, while "", "+3", "
// 3", "12x" and numbers too large for 32 bits fail. For "12x" the answer is false although id
// already holds 12, so callers must not use id after a failure.
bool ParseId(std::string_view text, int32_t& id) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// Splits at the first '=', so "criteria=a=b" gives the name "criteria" and the value "a=b". An
// empty value is allowed; an argument without '=' or with nothing before it is refused.
bool SplitAssignment(std::string_view arg, std::string& name, std::string& value) {
  const size_t eq = arg.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  name = arg.substr(0, eq);
  value = arg.substr(eq + 1);
  return true;
}

// A date of 0 stands for no date and is printed as "0"; DateOf reads the same text back as 0.
std::string DateText(DATE d) { return d == 0 ? "0" : DateToText(d); }

// Just the exact text "0" is special; anything else has to be a date that TextToDate can read.
DATE DateOf(const std::string& text) { return text == "0" ? 0 : TextToDate(text); }

// Entry point of the lineup commands. main holds no Library object for these, so the paths of the
// type libraries, fixed at build time, are named here before the system object is made.
ComPtr<ITVLineups> Lineups() {
  solvan::tv::UseTVTypeLibraryFiles(SOLVAN_SUITE_TYPELIB, SOLVAN_TV_TYPELIB);
  ComPtr<ISolvanTVSystem> system = MakeCom<TSolvanTVSystem>();
  ComPtr<ITVLineups> lineups;
  OleCheck(system->GetLineups(lineups.put()));
  return lineups;
}

// Reads every value before printing, so a failing call leaves no half line in the output. The nine
// fixed fields come first, then the plug-in properties in the order of their index.
void PrintLineup(ITVLineup* lineup) {
  int32_t id = 0, tuners = 0;
  std::string name, plugin, freq, status;
  DATE update = 0, last = 0;
  VARIANT_BOOL ok = VARIANT_FALSE;
  OleCheck(lineup->get_ID(&id));
  OleCheck(lineup->get_Name(&name));
  OleCheck(lineup->get_PluginID(&plugin));
  OleCheck(lineup->get_UpdateFrequency(&freq));
  OleCheck(lineup->get_UpdateTime(&update));
  OleCheck(lineup->get_LastUpdateTime(&last));
  OleCheck(lineup->get_LastUpdateOK(&ok));
  OleCheck(lineup->get_LastUpdateStatus(&status));
  OleCheck(lineup->get_TunerCount(&tuners));
  std::string line = std::to_string(id) + "|" + name + "|" + plugin + "|" + freq + "|" + DateText(update) + "|" +
                     DateText(last) + "|" + (ok ? "1" : "0") + "|" + status + "|" + std::to_string(tuners);
  ComPtr<ISolvanItem> props;
  OleCheck(lineup->get_PluginProperties(props.put()));
  int32_t count = 0;
  OleCheck(props->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    std::string prop;
    Variant value;
    OleCheck(props->get_Names(i, &prop));
    // The value is asked for by number here, whereas SetProperty addresses it by name; the
    // variant's type tells the two apart.
    OleCheck(props->get_Values(Variant(i), &value));
    line += "|" + prop + "=" + VariantToString(value);
  }
  std::printf("%s\n", line.c_str());
}

int ListLineups() {
  ComPtr<ITVLineups> lineups = Lineups();
  int32_t count = 0;
  OleCheck(lineups->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVLineup> lineup;
    OleCheck(lineups->get_Items(i, lineup.put()));
    PrintLineup(lineup.get());
  }
  return 0;
}

// Tells two kinds of failure apart: a failed call goes through OleCheck, while a save that was
// refused comes back as false with a text, which is printed to standard error and answered with 1.
// Callers pass a nonzero status on.
int SaveLineup(ITVLineup* lineup) {
  std::string error;
  VARIANT_BOOL saved = VARIANT_FALSE;
  OleCheck(lineup->Save(&error, &saved));
  if (!saved) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}

// Works on the lineup object; both callers set their properties first and call SaveLineup
// afterwards.
void SetProperty(ITVLineup* lineup, const std::string& name, const std::string& value) {
  ComPtr<ISolvanItem> props;
  OleCheck(lineup->get_PluginProperties(props.put()));
  OleCheck(props->put_Values(Variant(name), Variant(value)));
}

// Arguments 0 and 1 are the name and the plug-in id, the rest are properties. All of them are
// split before a lineup is created, so a malformed one ends the command with nothing saved.
int NewLineup(const std::vector<std::string>& args) {
  std::vector<std::pair<std::string, std::string>> props;
  for (size_t i = 2; i < args.size(); ++i) {
    std::string name, value;
    if (!SplitAssignment(args[i], name, value)) return Usage();
    props.emplace_back(name, value);
  }
  ComPtr<ITVLineups> lineups = Lineups();
  ComPtr<ITVLineup> lineup;
  OleCheck(lineups->NewLineup(lineup.put()));
  OleCheck(lineup->put_Name(args[0]));
  OleCheck(lineup->put_PluginID(args[1]));
  for (const auto& [name, value] : props) SetProperty(lineup.get(), name, value);
  if (const int status = SaveLineup(lineup.get())) return status;
  // The id is read after the save has succeeded, and is the command's only output.
  int32_t id = 0;
  OleCheck(lineup->get_ID(&id));
  std::printf("%d\n", id);
  return 0;
}

// Changes a stored lineup in three steps: split all assignments, set the fields on the lineup
// object, then save once.
int SetLineup(int32_t id, const std::vector<std::string>& args) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const std::string& arg : args) {
    std::string name, value;
    if (!SplitAssignment(arg, name, value)) return Usage();
    fields.emplace_back(name, value);
  }
  ComPtr<ITVLineups> lineups = Lineups();
  ComPtr<ITVLineup> lineup;
  OleCheck(lineups->GetLineup(id, lineup.put()));
  // An unknown id is not an error of the call: it leaves the pointer empty, which is checked
  // before the first use.
  if (!lineup) {
    std::fprintf(stderr, "No lineup %d\n", id);
    return 1;
  }
  for (const auto& [field, value] : fields) {
    // Numeric fields parse their value inside the condition. "tuner_count=x" therefore fails that
    // branch, matches no later one and ends as a usage error before anything is saved.
    int32_t number = 0;
    if (field == "name") {
      OleCheck(lineup->put_Name(value));
    } else if (field == "plugin_id") {
      OleCheck(lineup->put_PluginID(value));
    } else if (field == "update_freq") {
      OleCheck(lineup->put_UpdateFrequency(value));
    } else if (field == "update_time") {
      OleCheck(lineup->put_UpdateTime(DateOf(value)));
    } else if (field == "last_update_time") {
      OleCheck(lineup->put_LastUpdateTime(DateOf(value)));
    } else if (field == "last_update_ok" && ParseId(value, number)) {
      OleCheck(lineup->put_LastUpdateOK(ToVariantBool(number != 0)));
    } else if (field == "last_update_status") {
      OleCheck(lineup->put_LastUpdateStatus(value));
    } else if (field == "tuner_count" && ParseId(value, number)) {
      OleCheck(lineup->put_TunerCount(number));
    } else if (field.rfind("prop:", 0) == 0 && field.size() > 5) {
      // "prop:" has five characters, so "prop:zip=1" sets the property "zip"; the length check
      // refuses an empty property name.
      SetProperty(lineup.get(), field.substr(5), value);
    } else {
      return Usage();
    }
  }
  if (const int status = SaveLineup(lineup.get())) return status;
  std::printf("saved\n");
  return 0;
}

// A lineup that was not deleted is a normal answer with its own text, and gives exit status 1.
int DeleteLineup(int32_t id) {
  ComPtr<ITVLineups> lineups = Lineups();
  VARIANT_BOOL deleted = VARIANT_FALSE;
  OleCheck(lineups->DeleteLineup(id, &deleted));
  std::printf("%s\n", deleted ? "deleted" : "not deleted");
  return deleted ? 0 : 1;
}

int Open(const std::string& file_name) {
  ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(file_name);
  // Another opener's upgrade may be committing: a reader waits a moment.
  int32_t version = 0;
  // The read is tried again while the file is busy, with a deadline two seconds from now. The
  // lambda stores the version through its reference, so the value of the successful try is
  // printed.
  solvan::tv::UntilNotBusy(std::chrono::steady_clock::now() + std::chrono::seconds(2),
                           [&] { version = solvan::tv::ReadListingsSchemaVersion(*db); });
  std::printf("%d\n", version);
  return 0;
}

// Reads a number from 0 to 1000000 for options. Unlike ParseId it refuses negative values and, as
// strtol does, skips blanks and a plus sign in front.
bool ReadNumber(const char* text, int32_t& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // The first test refuses an empty text, the second trailing characters. An overflow makes strtol
  // answer the largest or smallest long, which the range check then refuses.
  if (!*text || *end || v < 0 || v > 1000000) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Options come in pairs after the file name. A value that does not fit its option fails that
// branch's condition and falls through to the usage error, and the listings are made after the
// last option has been accepted.
int MakeListingsCommand(const std::vector<std::string>& args) {
  solvan::tv::TListingsRecipe recipe;
  for (size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Usage();
    const std::string& option = args[i];
    const char* value = args[i + 1].c_str();
    int32_t n = 0;
    if (option == "--channels" && ReadNumber(value, n)) {
      recipe.channels = n;
    } else if (option == "--days" && ReadNumber(value, n)) {
      recipe.days = n;
    } else if (option == "--seed" && ReadNumber(value, n)) {
      recipe.seed = static_cast<uint32_t>(n);
    } else if (option == "--start" && TryTextToDate(value, &recipe.first_day)) {
    } else if (option == "--minutes") {
      // "--minutes 30-120" sets the shortest programme to 30 minutes and the longest to 120; both
      // numbers have to be there.
      int a = 0, b = 0;
      if (std::sscanf(value, "%d-%d", &a, &b) != 2) return Usage();
      recipe.min_minutes = a;
      recipe.max_minutes = b;
    } else {
      return Usage();
    }
  }
  // The count is cast because %lld needs a long long, and a 64-bit integer type is not that type
  // on every platform.
  std::printf("%lld\n", static_cast<long long>(solvan::tv::MakeListings(args[0], recipe)));
  return 0;
}

int MakeXMLTVCommand(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  solvan::tv::TXMLTVRecipe recipe;
  // These record that an option was given. The recipe's defaults of 10 channels, 1 day and seed 1
  // would otherwise hide a missing one.
  bool channels = false, days = false, seed = false;
  for (size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Usage();
    const std::string& option = args[i];
    const char* value = args[i + 1].c_str();
    int32_t n = 0;
    // Tried for each option, also those that take a date or a list; for them the result is simply
    // not used.
    const bool number = ReadNumber(value, n) && n >= 0;
    if (option == "--channels" && number && n > 0) {
      recipe.channels = n;
      channels = true;
    } else if (option == "--days" && number && n > 0) {
      recipe.days = n;
      days = true;
    } else if (option == "--seed" && number) {
      recipe.seed = static_cast<uint32_t>(n);
      seed = true;
    } else if (option == "--start" && TryTextToDate(value, &recipe.first_day)) {
    } else if (option == "--programmes" && number) {
      recipe.programmes = n;
    } else if (option == "--no-stop" && number) {
      recipe.no_stop = n;
    } else if (option == "--overlap" && number) {
      recipe.overlap = n;
    } else if (option == "--langs") {
      // The recipe starts with "en", which has to go before the given list is added.
      recipe.languages.clear();
      std::string rest = args[i + 1];
      // Takes one code per round: "en,fr" adds "en" and leaves "fr", then finds no comma, adds
      // "fr" and leaves an empty text, which ends the loop. Empty parts are skipped, so "en,,de"
      // gives two languages.
      for (size_t comma; !rest.empty(); rest = comma == std::string::npos ? "" : rest.substr(comma + 1)) {
        comma = rest.find(',');
        if (comma != 0) recipe.languages.push_back(rest.substr(0, comma));
      }
      // A list such as "," yields no language at all and is refused.
      if (recipe.languages.empty()) return Usage();
    } else {
      return Usage();
    }
  }
  if (!channels || !days || !seed) return Usage();
  std::printf("%lld\n", static_cast<long long>(solvan::tv::MakeXMLTVFile(args[0], recipe)));
  return 0;
}

// Prints one line per programme in the order of the list; an empty list prints nothing.
void PrintPrograms(ITVProgramList* list) {
  int32_t count = 0;
  OleCheck(list->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVProgram> program;
    OleCheck(list->get_Items(i, program.put()));
    std::string line;
    OleCheck(program->get_LogText(&line));
    std::printf("%s\n", line.c_str());
  }
}

// For times that are required: unlike DateOf it gives "0" no special meaning.
DATE Time(const std::string& text) { return TextToDate(text); }

int Search(const std::vector<std::string>& args) {
  ComPtr<ITVListings> listings = MakeCom<TTVListings>(args[0], 0);
  const std::string& kind = args[1];
  // The number of arguments after the file and the kind. It is tested together with the kind, so a
  // known kind with too few or too many arguments ends in the usage error.
  const size_t n = args.size() - 2;
  ComPtr<ITVProgramList> list;
  if (kind == "title" && n == 1) {
    OleCheck(listings->SearchByTitle(args[2], 0, 0, 0, list.put()));
  } else if (kind == "timeslice" && n == 2) {
    OleCheck(listings->SearchByTimeSlice(Time(args[2]), Time(args[3]), 0, 0, list.put()));
  } else if (kind == "start" && n == 2) {
    OleCheck(listings->SearchByStartTime(Time(args[2]), Time(args[3]), 0, 0, list.put()));
  } else if (kind == "keywords" && n == 2) {
    // Turns the word into the search type's number, 1 to 3; 0 marks any other word and is refused
    // on the next line.
    const int type = args[2] == "any" ? 1 : args[2] == "all" ? 2 : args[2] == "exact" ? 3 : 0;
    if (!type) return Usage();
    OleCheck(listings->SearchByKeywords(args[3], static_cast<TV_KWD_SEARCH_TYPE>(type), 0, 0, 0, list.put()));
  } else if (kind == "type" && n == 1) {
    OleCheck(listings->SearchByProgramType(args[2], 0, 0, 0, 0, list.put()));
  } else if (kind == "key" && n == 1) {
    OleCheck(listings->SearchByEqualityKey(args[2], 0, 0, 0, list.put()));
  } else if (kind == "person" && n == 1) {
    int32_t person = 0;
    // A person id is read with ReadNumber, so a negative one is a bad command line and not an
    // empty result.
    if (!ReadNumber(args[2].c_str(), person)) return Usage();
    OleCheck(listings->SearchByPerson(person, 0, 0, 0, list.put()));
  } else if (kind == "recorded" && n == 0) {
    OleCheck(listings->GetProgramsToBeRecorded(0, list.put()));
  } else {
    return Usage();
  }
  PrintPrograms(list.get());
  return 0;
}

// The whole query is one argument, so its switches, as in "\include-past\movies-only", have to
// reach the program unsplit.
int Custom(const std::string& file_name, const std::string& query) {
  ComPtr<ITVListings> listings = MakeCom<TTVListings>(file_name, 0);
  ComPtr<ITVProgramList> list;
  std::string error;
  OleCheck(listings->CustomSearch(query, &error, list.put()));
  PrintPrograms(list.get());
  return 0;
}

// Sets one property of a record by its name; times are read as dates.
void PutField(IDispatch* record, const std::string& name, const std::string& value) {
  // The names are compared exactly. Other values are handed over as text: "Number=4" passes the
  // text "4" to the property.
  const bool time = name == "StartTime" || name == "EndTime" || name == "OriginalAirDate";
  CallByName(record, name, DISPATCH_PROPERTYPUT, {time ? Variant::FromDate(TextToDate(value)) : Variant(value)});
}

// Shared by the two put commands, which call it after the commit. The log lines explain a refused
// record, such as a programme without a title.
void PrintOutcome(TTVUpdateSession& session, int32_t result, int32_t id, const std::string& stats) {
  std::printf("result %d\nid %d\n%s\n", result, id, stats.c_str());
  for (const std::string& line : session.LogLines().Strings()) std::printf("%s\n", line.c_str());
}

// Saves one channel inside an update session: open, set the fields, save, commit, print. A
// malformed argument returns before both the save and the commit.
int PutChannel(const std::vector<std::string>& args) {
  ComPtr<TTVUpdateSession> session = TTVUpdateSession::Open(args[0], 0);
  ComPtr<ITVNewChannel> channel = session->NewChannel();
  for (size_t i = 1; i < args.size(); ++i) {
    std::string name, value;
    if (!SplitAssignment(args[i], name, value)) return Usage();
    PutField(channel.get(), name, value);
  }
  // Starts as failed, so success is reported only if the save says so.
  TV_CHANNEL_SAVE_RESULT result = TV_CHANNEL_SAVE_FAILED;
  OleCheck(channel->Save(&result));
  int32_t id = 0;
  OleCheck(channel->get_ID(&id));
  // Committed whatever the result is. The result code and the counters tell what happened, and the
  // exit status is 0 for a refused record too.
  session->Commit();
  PrintOutcome(*session, result, id, session->ChannelStats());
  return 0;
}

// Follows the same steps as PutChannel, with two fields that are not properties: genre and person
// add an entry each time they appear and may be repeated.
int PutProgram(const std::vector<std::string>& args) {
  ComPtr<TTVUpdateSession> session = TTVUpdateSession::Open(args[0], 0);
  ComPtr<ITVNewProgram> program = session->NewProgram();
  for (size_t i = 1; i < args.size(); ++i) {
    std::string name, value;
    if (!SplitAssignment(args[i], name, value)) return Usage();
    if (name == "genre") {
      OleCheck(program->AddGenre(value));
    } else if (name == "person") {
      // Splits at the last slash: "Ann Smith/Host" gives the name and the role, and "A/B/Host" the
      // name "A/B". Without a slash the whole value is the name and the role is empty.
      const size_t slash = value.rfind('/');
      OleCheck(program->AddPerson(value.substr(0, slash), slash == std::string::npos ? "" : value.substr(slash + 1)));
    } else {
      PutField(program.get(), name, value);
    }
  }
  TV_PROGRAM_SAVE_RESULT result = TV_PROGRAM_SAVE_FAILED;
  OleCheck(program->Save(&result));
  int32_t id = 0;
  OleCheck(program->get_ID(&id));
  session->Commit();
  PrintOutcome(*session, result, id, session->ProgramStats());
  return 0;
}

// The lineup id of a file named "listings.<id>.dat"; 0 for other names.
int32_t LineupOfFile(const std::string& file_name) {
  const size_t slash = file_name.rfind('/');
  // A path without a slash is taken as the file name itself.
  const std::string base = file_name.substr(slash == std::string::npos ? 0 : slash + 1);
  int32_t id = 0;
  const std::string prefix = "listings.", suffix = ".dat";
  // The strict size comparison leaves at least one character between prefix and suffix. In
  // "listings.12.dat", 15 characters long, 9 belong to the prefix and 4 to the suffix, so "12" is
  // parsed and the lineup is 12.
  if (base.size() > prefix.size() + suffix.size() && base.rfind(prefix, 0) == 0 &&
      base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0 &&
      ParseId(std::string_view(base).substr(prefix.size(), base.size() - prefix.size() - suffix.size()), id))
    return id;
  // Answers a plain 0 and not id, because for "listings.12x.dat" ParseId has already put 12 there.
  return 0;
}

// A scheduler over its own listings object; tuners < 0 counts the configured ones.
ComPtr<ITVScheduler> OpenScheduler(const std::string& file_name, int32_t tuners) {
  const int32_t lineup = LineupOfFile(file_name);
  auto listings = MakeCom<TTVListings>(file_name, lineup);
  // A given count, 0 included, builds the scheduler directly with that many tuners. Otherwise the
  // listings object supplies its own scheduler, with the count of the tuner configuration.
  if (tuners >= 0) return MakeCom<TTVScheduler>(listings.get(), listings->Database(), lineup, tuners);
  ComPtr<ITVScheduler> scheduler;
  OleCheck(listings->GetScheduler(scheduler.put()));
  return scheduler;
}

std::string LogLine(ITVSchedule* schedule) {
  std::string line;
  OleCheck(schedule->get_LogText(&line));
  return line;
}

void PrintSchedules(ITVScheduleList* list) {
  int32_t count = 0;
  OleCheck(list->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVSchedule> schedule;
    OleCheck(list->get_Items(i, schedule.put()));
    std::printf("%s\n", LogLine(schedule.get()).c_str());
  }
}

// "<code> <description>", then the schedule's line when it was written, or
// one line per conflicting schedule. Exit status 0 only for code 0.
int PrintResult(ITVScheduleResult* result, ITVSchedule* schedule) {
  TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_OK;
  std::string description;
  OleCheck(result->get_Code(&code));
  OleCheck(result->get_Description(&description));
  std::printf("%d %s\n", static_cast<int>(code), description.c_str());
  // The schedule may be empty, and for other codes it was not written, so its line is left out.
  if (code == TV_ADD_SCHEDULE_OK && schedule) std::printf("%s\n", LogLine(schedule).c_str());
  ComPtr<ITVScheduleList> conflicts;
  OleCheck(result->get_Conflicts(conflicts.put()));
  // Runs for every code; with no conflicts the list prints nothing.
  PrintSchedules(conflicts.get());
  return code == TV_ADD_SCHEDULE_OK ? 0 : 1;
}

// Goes over the fields twice. The tuner count is needed to open the scheduler and the id to find
// the schedule, and both must be known before the first property is set.
int AddCommand(const std::vector<std::string>& args) {
  int32_t tuners = -1, id = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  for (size_t i = 3; i < args.size(); ++i) {
    std::string name, value;
    if (!SplitAssignment(args[i], name, value)) return Usage();
    if (name == "tuners") {
      // -1 is the internal mark for "use the configuration", so a negative count from the command
      // line is refused.
      if (!ParseId(value, tuners) || tuners < 0) return Usage();
    } else {
      fields.emplace_back(name, value);
    }
  }
  ComPtr<ITVScheduler> scheduler = OpenScheduler(args[0], tuners);
  ComPtr<ITVSchedule> schedule;
  // Looks for an id first, so that the remaining fields change the stored schedule whatever their
  // order on the command line.
  for (const auto& [name, value] : fields)
    if (name == "id" && ParseId(value, id)) OleCheck(scheduler->FindSchedule(id, schedule.put()));
  // An id that finds nothing ends the command; without an id a new schedule is created below.
  if (!schedule && id != 0) {
    std::fprintf(stderr, "No schedule %d\n", id);
    return 1;
  }
  if (!schedule) OleCheck(scheduler->CreateSchedule(schedule.put()));
  // The times are required arguments and replace those of a stored schedule as well.
  OleCheck(schedule->put_StartTime(Time(args[1])));
  OleCheck(schedule->put_EndTime(Time(args[2])));
  for (const auto& [name, value] : fields) {
    // The title is tested before the number is parsed, since it may be any text. The id was used
    // above and is passed over. All other fields need a whole number, and an unknown name or a bad
    // number returns before AddSchedule is called.
    int32_t n = 0;
    if (name == "title") {
      OleCheck(schedule->put_Title(value));
    } else if (name == "id") {
    } else if (!ParseId(value, n)) {
      return Usage();
    } else if (name == "program") {
      OleCheck(schedule->put_ProgramID(n));
    } else if (name == "channel") {
      OleCheck(schedule->put_ChannelID(n));
    } else if (name == "yield") {
      OleCheck(schedule->put_DeleteOnConflict(ToVariantBool(n != 0)));
    } else if (name == "hard_before") {
      OleCheck(schedule->put_HardPaddingBefore(n));
    } else if (name == "hard_after") {
      OleCheck(schedule->put_HardPaddingAfter(n));
    } else if (name == "soft_before") {
      OleCheck(schedule->put_SoftPaddingBefore(n));
    } else if (name == "soft_after") {
      OleCheck(schedule->put_SoftPaddingAfter(n));
    } else {
      return Usage();
    }
  }
  ComPtr<ITVScheduleResult> result;
  OleCheck(scheduler->AddSchedule(schedule.get(), result.put()));
  return PrintResult(result.get(), schedule.get());
}

int SchedulesCommand(const std::vector<std::string>& args) {
  // Listing needs no tuner count. Passing 0 builds the scheduler directly, so the command also
  // works without a tuner configuration.
  ComPtr<ITVScheduler> scheduler = OpenScheduler(args[0], 0);
  ComPtr<ITVScheduleList> list;
  int32_t tuner = 0;
  if (args.size() == 1) {
    OleCheck(scheduler->GetSchedules(list.put()));
  } else if (args.size() == 2 && args[1] == "deleted") {
    OleCheck(scheduler->GetDeletedSchedules(list.put()));
  } else if (args.size() == 2 && args[1] == "lost") {
    OleCheck(scheduler->GetLostSchedules(list.put()));
  } else if (args.size() == 3 && args[1] == "tuner" && ParseId(args[2], tuner)) {
    // ParseId in the condition has already filled in the tuner number; a word in its place ends in
    // the usage error.
    OleCheck(scheduler->GetSchedulesForTuner(tuner, list.put()));
  } else {
    return Usage();
  }
  PrintSchedules(list.get());
  return 0;
}

int DeleteCommand(const std::vector<std::string>& args, int32_t id) {
  ComPtr<ITVScheduler> scheduler = OpenScheduler(args[0], 0);
  VARIANT_BOOL deleted = VARIANT_FALSE;
  // Without the optional arguments the deletion is recorded as done by "user" with the reason
  // "Deleted".
  OleCheck(scheduler->DeleteSchedule(id, args.size() > 2 ? args[2] : "user", args.size() > 3 ? args[3] : "Deleted",
                                     &deleted));
  std::printf("%s\n", deleted ? "deleted" : "not deleted");
  return deleted ? 0 : 1;
}

// main has checked for five or six arguments and parsed the schedule's id, so the fixed positions
// can be read directly. A sixth argument must be the tuner count.
int RescheduleCommand(const std::vector<std::string>& args, int32_t id) {
  int32_t program = 0, tuners = -1;
  if (!ParseId(args[2], program)) return Usage();
  if (args.size() == 6) {
    std::string name, value;
    if (!SplitAssignment(args[5], name, value) || name != "tuners" || !ParseId(value, tuners) || tuners < 0)
      return Usage();
  }
  ComPtr<ITVScheduler> scheduler = OpenScheduler(args[0], tuners);
  ComPtr<ITVSchedule> made;
  ComPtr<ITVScheduleResult> result;
  // Fills in two objects, the new schedule and the result. PrintResult copes with an empty
  // schedule when nothing was made.
  OleCheck(scheduler->Reschedule(id, program, Time(args[3]), Time(args[4]), made.put(), result.put()));
  return PrintResult(result.get(), made.get());
}

// Prints every report; the one numbered stop_at (from 1) asks to stop.
class TPrintingProgress final : public TSolvanIntfImpl<TSolvanIntfObject, ISLImportProgress> {
 public:
  explicit TPrintingProgress(int32_t stop_at) : TSolvanIntfImpl(IID_ISLImportProgress, true), stop_at_(stop_at) {}
  HRESULT Progress(int32_t percent, const std::string& text, VARIANT_BOOL* continue_work) override {
    return Safe(
        [&] {
          std::printf("progress %d %s\n", percent, text.c_str());
          // Output to a pipe or file is buffered; flushing lets whoever started the command see
          // each report while the import is still running.
          std::fflush(stdout);
          *continue_work = ToVariantBool(++count_ != stop_at_);
        },
        continue_work);
  }

 private:
  // 0 matches no report, because the counter is raised before it is compared and so starts at 1.
  // With 2 the first report answers true and the second false.
  int32_t stop_at_;
  int32_t count_ = 0;
};

// For commands that cannot go on without the lineup: a missing one is thrown as an error, which
// main prints before answering 1.
ComPtr<ITVLineup> FindLineup(int32_t id) {
  ComPtr<ITVLineup> lineup;
  OleCheck(Lineups()->GetLineup(id, lineup.put()));
  if (!lineup) throw std::runtime_error("No lineup " + std::to_string(id));
  return lineup;
}

int ImportCommand(int32_t id, const std::vector<std::string>& options) {
  // A fixture count of -1 means that no fixture was asked for. 0 is a valid count and gives a
  // fixture source without programmes.
  int32_t stop_at = 0, fixture = -1;
  bool wait = false;
  for (size_t i = 0; i < options.size(); ++i) {
    const bool has_value = i + 1 < options.size();
    if (options[i] == "--stop-at" && has_value && ParseId(options[i + 1], stop_at)) {
      // Steps over the value just read; the loop itself steps over the option.
      ++i;
    } else if (options[i] == "--fixture-programmes" && has_value && ParseId(options[i + 1], fixture) && fixture >= 0) {
      ++i;
    } else if (options[i] == "--fixture-wait") {
      wait = true;
    } else {
      return Usage();
    }
  }
  ComPtr<ITVLineup> lineup = FindLineup(id);
  // Declared outside the block that fills it, so that the fixture source stays in place until the
  // import below has finished.
  std::optional<solvan::tv::ScopedImportPluginSource> source;
  if (fixture >= 0) {
    // 1/24 of a day is one hour, so the first fixture programme starts an hour from now.
    solvan::tv::testing::TFixturePlan plan =
        solvan::tv::testing::TFixturePlan::Programmes(fixture, Now() + 1.0 / 24);
    // Waiting belongs to the fixture source; without --fixture-programmes the option has no
    // effect.
    if (wait)
      plan.before_answer = [] {
        // Flushed before blocking, so that another process can wait for this text, act while the
        // update is held, and then send a line.
        std::printf("fixture waiting\n");
        std::fflush(stdout);
        char line[16];
        // The text of the line does not matter. The end of standard input releases the update as
        // well, so a closed pipe does not hold it forever.
        if (!std::fgets(line, sizeof line, stdin)) return;
      };
    source.emplace(solvan::tv::testing::FixtureSource(std::move(plan)));
  }
  ComPtr<ISLImportProgress> progress = MakeCom<TPrintingProgress>(stop_at);
  std::string error;
  VARIANT_BOOL ok = VARIANT_FALSE;
  OleCheck(lineup->ImportListings(progress.get(), &error, &ok));
  // The second line is printed even when the error text is empty, so the answer always ends with
  // these two lines.
  std::printf("result %s\n%s\n", ok ? "true" : "false", error.c_str());
  return ok ? 0 : 1;
}

// Both answers give exit status 0; the printed word is what a caller has to read.
int InProgressCommand(int32_t id) {
  VARIANT_BOOL running = VARIANT_FALSE;
  OleCheck(FindLineup(id)->get_IsImportInProgress(&running));
  std::printf("%s\n", running ? "true" : "false");
  return 0;
}

// Saves a new or stored repeating schedule and prints what was planned. As in AddCommand, the
// tuner count and the id are taken out of the fields first, because the scheduler and the rule
// have to exist before any property can be set.
int SaveRSCommand(const std::vector<std::string>& args) {
  int32_t mode = 0, tuners = -1, id = 0;
  if (!ParseId(args[1], mode)) return Usage();
  std::vector<std::pair<std::string, std::string>> fields;
  for (size_t i = 2; i < args.size(); ++i) {
    std::string name, value;
    if (!SplitAssignment(args[i], name, value)) return Usage();
    if (name == "tuners") {
      if (!ParseId(value, tuners) || tuners < 0) return Usage();
    } else if (name == "id") {
      if (!ParseId(value, id)) return Usage();
    } else {
      fields.emplace_back(name, value);
    }
  }
  ComPtr<ITVScheduler> scheduler = OpenScheduler(args[0], tuners);
  ComPtr<ITVRepeatingSchedule> rule;
  // Id 0 stands for a new rule; any other id must name a stored one.
  if (id != 0) {
    OleCheck(scheduler->FindRepeatingSchedule(id, rule.put()));
    if (!rule) {
      std::fprintf(stderr, "No repeating schedule %d\n", id);
      return 1;
    }
  } else {
    OleCheck(scheduler->CreateRepeatingSchedule(rule.put()));
  }
  for (const auto& [name, value] : fields) {
    // Text fields are matched first, then the clock times, and what is left must be a whole
    // number. "type=daily" and "start=25:00" fail their own conditions, reach the number test and
    // end as usage errors before the rule is saved.
    int32_t n = 0;
    int h = 0, m = 0;
    if (name == "type" && (value == "time" || value == "search")) {
      OleCheck(rule->put_RSType(value == "time" ? TV_RS_TYPE_TIME : TV_RS_TYPE_SEARCH));
    } else if (name == "title") {
      OleCheck(rule->put_Title(value));
    } else if (name == "frequency") {
      OleCheck(rule->put_Frequency(value));
    } else if (name == "criteria") {
      OleCheck(rule->put_SearchCriteria(value));
    } else if (name == "folder") {
      OleCheck(rule->put_Folder(value));
    } else if (name == "quality") {
      OleCheck(rule->put_Quality(value));
    } else if (name == "created_by") {
      OleCheck(rule->put_CreatedBy(value));
    } else if ((name == "start" || name == "end") && std::sscanf(value.c_str(), "%d:%d", &h, &m) == 2 && h >= 0 &&
               h < 24 && m >= 0 && m < 60) {
      // Only the time of day is given, so it is placed on a fixed date: "20:30" becomes 1 January
      // 2000, 20:30.
      const DATE at = DateFromParts(2000, 1, 1, h, m);
      OleCheck(name == "start" ? rule->put_StartTime(at) : rule->put_EndTime(at));
    } else if (!ParseId(value, n)) {
      return Usage();
    } else if (name == "channel") {
      OleCheck(rule->put_ChannelID(n));
    } else if (name == "hard_before") {
      OleCheck(rule->put_HardPaddingBefore(n));
    } else if (name == "hard_after") {
      OleCheck(rule->put_HardPaddingAfter(n));
    } else if (name == "soft_before") {
      OleCheck(rule->put_SoftPaddingBefore(n));
    } else if (name == "soft_after") {
      OleCheck(rule->put_SoftPaddingAfter(n));
    } else if (name == "keep_until") {
      OleCheck(rule->put_KeepUntil(static_cast<TV_KEEP_UNTIL>(n)));
    } else if (name == "keep_at_most") {
      OleCheck(rule->put_KeepAtMost(n));
    } else if (name == "repeats") {
      OleCheck(rule->put_Repeats(static_cast<TV_REPEATS>(n)));
    } else if (name == "duplicates") {
      OleCheck(rule->put_Duplicates(static_cast<TV_DUPLICATES>(n)));
    } else {
      return Usage();
    }
  }
  ComPtr<ITVRepeatingScheduleResult> result;
  OleCheck(rule->Save(static_cast<TV_RS_SAVE_MODE>(mode), nullptr, result.put()));
  TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_OK;
  std::string description;
  OleCheck(result->get_Code(&code));
  OleCheck(result->get_Description(&description));
  // Read again after the save, so that a new rule prints the id it was given and not the 0 from
  // above.
  OleCheck(rule->get_ID(&id));
  std::printf("%d %s\nid %d\n", static_cast<int>(code), description.c_str(), id);
  ComPtr<ITVScheduleList> schedules;
  OleCheck(result->get_Schedules(schedules.put()));
  int32_t count = 0;
  OleCheck(schedules->get_Count(&count));
  // One index ties three things together: the planned schedule, its conflict type and its list of
  // conflicting schedules.
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVSchedule> schedule;
    TV_CONFLICT_TYPE type = TV_CONFLICT_NONE;
    ComPtr<ITVScheduleList> conflicts;
    OleCheck(schedules->get_Items(i, schedule.put()));
    OleCheck(result->get_ConflictTypes(i, &type));
    OleCheck(result->get_Conflicts(i, conflicts.put()));
    std::printf("%s %s\n", solvan::tv::ConflictTypeName(type).c_str(), LogLine(schedule.get()).c_str());
    int32_t n = 0;
    OleCheck(conflicts->get_Count(&n));
    for (int32_t j = 0; j < n; ++j) {
      ComPtr<ITVSchedule> other;
      OleCheck(conflicts->get_Items(j, other.put()));
      std::printf("  %s\n", LogLine(other.get()).c_str());
    }
  }
  // A conflict counts as success here, unlike in PrintResult: the lines above already show which
  // schedules clash.
  return code == TV_ADD_SCHEDULE_OK || code == TV_ADD_SCHEDULE_CONFLICT ? 0 : 1;
}

// The order of the ids on the command line is the order passed to the engine, so they are
// collected as they come.
int PrioritizeCommand(const std::vector<std::string>& args) {
  int32_t tuners = -1;
  std::vector<Variant> ids;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string name, value;
    int32_t id = 0;
    // A proper tuner count is taken out and skipped. "tuners=x" fails this test, is then tried as
    // an id, fails again and gives the usage error.
    if (SplitAssignment(args[i], name, value) && name == "tuners" && ParseId(value, tuners) && tuners >= 0) continue;
    if (!ParseId(args[i], id)) return Usage();
    ids.emplace_back(id);
  }
  ComPtr<ITVScheduler> scheduler = OpenScheduler(args[0], tuners);
  std::string error;
  ComPtr<ITVRSPrioritizeResult> results;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The ids travel as one variant that holds an array of variants.
  OleCheck(scheduler->PrioritizeRepeatingSchedules(Variant(SafeArray::OfVariants(std::move(ids))), &error,
                                                   results.put(), &ok));
  // On failure the error text takes the place of "prioritized", and the result lines of the single
  // rules follow in both cases.
  std::printf("%s\n", ok ? "prioritized" : error.c_str());
  int32_t count = 0;
  OleCheck(results->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVRepeatingScheduleResult> result;
    OleCheck(results->get_Items(i, result.put()));
    TV_ADD_SCHEDULE_RESULT code = TV_ADD_SCHEDULE_OK;
    std::string description;
    OleCheck(result->get_Code(&code));
    OleCheck(result->get_Description(&description));
    std::printf("%d %s\n", static_cast<int>(code), description.c_str());
  }
  return ok ? 0 : 1;
}

int MakeWebListingsCommand(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  solvan::tv::web::TWebListingsRecipe recipe;
  for (size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Usage();
    const std::string& option = args[i];
    int32_t n = 0;
    // Every option of this command takes a number, so the value is checked before the option's
    // name is looked at.
    if (!ReadNumber(args[i + 1].c_str(), n)) return Usage();
    if (option == "--channels")
      recipe.channels = n;
    else if (option == "--days")
      recipe.days = n;
    else if (option == "--seed")
      recipe.seed = static_cast<uint32_t>(n);
    else
      return Usage();
  }
  std::printf("%lld\n", static_cast<long long>(solvan::tv::web::MakeWebListingsArchive(args[0], recipe)));
  return 0;
}

// Holds the engine's library while a search runs.
class Library {
 public:
  // Taken in the constructor and given back in the destructor, so the release also happens when an
  // exception leaves the command.
  Library() { solvan::tv::AcquireTVTypeLibrary(); }
  ~Library() { solvan::tv::ReleaseTVTypeLibrary(); }
};

}  // namespace

// Chooses the command. Most conditions test the name, the number of arguments and, where one is
// needed, a numeric id together, so a mismatch in any of them falls through to the usage text at
// the end.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view command = argv[1];
  // Leaves out the program and the command name, so args[0] is the first argument of the command
  // itself, usually a file or an id.
  const std::vector<std::string> args(argv + 2, argv + argc);
  int32_t id = 0;
  try {
    if (command == "open" && args.size() == 1) return Open(args[0]);
    if (command == "make-listings") return MakeListingsCommand(args);
    if (command == "make-xmltv") return MakeXMLTVCommand(args);
    if (command == "search" && args.size() >= 2) {
      // The object lives in this block around the call. The command's own interface pointers are
      // gone by the time the library is released, on return as well as on an exception.
      Library library;
      return Search(args);
    }
    if (command == "custom" && args.size() == 2) {
      Library library;
      return Custom(args[0], args[1]);
    }
    if (command == "put-channel" && !args.empty()) {
      Library library;
      return PutChannel(args);
    }
    if (command == "put-program" && !args.empty()) {
      Library library;
      return PutProgram(args);
    }
    if (command == "add" && args.size() >= 3) {
      Library library;
      return AddCommand(args);
    }
    if (command == "schedules" && !args.empty()) {
      Library library;
      return SchedulesCommand(args);
    }
    // ParseId comes last in the condition, after the size check that makes args[1] valid.
    if (command == "delete" && args.size() >= 2 && args.size() <= 4 && ParseId(args[1], id)) {
      Library library;
      return DeleteCommand(args, id);
    }
    if (command == "reschedule" && (args.size() == 5 || args.size() == 6) && ParseId(args[1], id)) {
      Library library;
      return RescheduleCommand(args, id);
    }
    if (command == "save-rs" && args.size() >= 2) {
      Library library;
      return SaveRSCommand(args);
    }
    if (command == "prioritize" && args.size() >= 2) {
      Library library;
      return PrioritizeCommand(args);
    }
    // The lineup, import and in-progress commands take no Library object; they reach the engine
    // through Lineups.
    if (command == "lineups" && args.empty()) return ListLineups();
    if (command == "lineup-new" && args.size() >= 2) return NewLineup(args);
    if (command == "lineup-set" && args.size() >= 2 && ParseId(args[0], id))
      return SetLineup(id, std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "lineup-delete" && args.size() == 1 && ParseId(args[0], id)) return DeleteLineup(id);
    if (command == "import" && !args.empty() && ParseId(args[0], id))
      return ImportCommand(id, std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "in-progress" && args.size() == 1 && ParseId(args[0], id)) return InProgressCommand(id);
    if (command == "make-web-listings") return MakeWebListingsCommand(args);
  } catch (const std::exception& e) {
    // Errors go to standard error, so standard output carries just the command's answers.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return Usage();
}
