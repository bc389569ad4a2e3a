// tvengine: works on the TV engine's files from the command line.
//
//   tvengine open FILE   creates or upgrades the file, prints its schema version
//   tvengine make-listings FILE [--channels N] [--days D] [--seed S]
//            [--start YYYY-MM-DD] [--minutes MIN-MAX]
//                        fills a new file with reproducible listings, prints
//                        the number of programmes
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
#include <string>
#include <string_view>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/system/tv_system.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/search/tv_listings.h"
#include "tv/engine/tvengine/make_listings.h"

namespace {

int Usage() {
  std::fputs(
      "usage: tvengine open FILE\n"
      "       tvengine make-listings FILE [--channels N] [--days D] [--seed S] [--start YYYY-MM-DD] "
      "[--minutes MIN-MAX]\n"
      "       tvengine search FILE title|timeslice|start|keywords|type|key|person|recorded ARGS...\n"
      "       tvengine custom FILE QUERY\n"
      "       tvengine lineups\n"
      "       tvengine lineup-new NAME PLUGIN-ID [prop=value...]\n"
      "       tvengine lineup-set ID field=value...\n"
      "       tvengine lineup-delete ID\n",
      stderr);
  return 2;
}

bool ParseId(std::string_view text, int32_t& id) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  return ec == std::errc() && ptr == text.data() + text.size();
}

bool SplitAssignment(std::string_view arg, std::string& name, std::string& value) {
  const size_t eq = arg.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  name = arg.substr(0, eq);
  value = arg.substr(eq + 1);
  return true;
}

std::string DateText(DATE d) { return d == 0 ? "0" : DateToText(d); }

DATE DateOf(const std::string& text) { return text == "0" ? 0 : TextToDate(text); }

ComPtr<ITVLineups> Lineups() {
  solvan::tv::UseTVTypeLibraryFiles(SOLVAN_SUITE_TYPELIB, SOLVAN_TV_TYPELIB);
  ComPtr<ISolvanTVSystem> system = MakeCom<TSolvanTVSystem>();
  ComPtr<ITVLineups> lineups;
  OleCheck(system->GetLineups(lineups.put()));
  return lineups;
}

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

void SetProperty(ITVLineup* lineup, const std::string& name, const std::string& value) {
  ComPtr<ISolvanItem> props;
  OleCheck(lineup->get_PluginProperties(props.put()));
  OleCheck(props->put_Values(Variant(name), Variant(value)));
}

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
  int32_t id = 0;
  OleCheck(lineup->get_ID(&id));
  std::printf("%d\n", id);
  return 0;
}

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
  if (!lineup) {
    std::fprintf(stderr, "No lineup %d\n", id);
    return 1;
  }
  for (const auto& [field, value] : fields) {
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
      SetProperty(lineup.get(), field.substr(5), value);
    } else {
      return Usage();
    }
  }
  if (const int status = SaveLineup(lineup.get())) return status;
  std::printf("saved\n");
  return 0;
}

int DeleteLineup(int32_t id) {
  ComPtr<ITVLineups> lineups = Lineups();
  VARIANT_BOOL deleted = VARIANT_FALSE;
  OleCheck(lineups->DeleteLineup(id, &deleted));
  std::printf("%s\n", deleted ? "deleted" : "not deleted");
  return deleted ? 0 : 1;
}

int Open(const std::string& file_name) {
  ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(file_name);
  std::printf("%d\n", solvan::tv::ReadListingsSchemaVersion(*db));
  return 0;
}

bool ReadNumber(const char* text, int32_t& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < 0 || v > 1000000) return false;
  value = static_cast<int32_t>(v);
  return true;
}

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
      int a = 0, b = 0;
      if (std::sscanf(value, "%d-%d", &a, &b) != 2) return Usage();
      recipe.min_minutes = a;
      recipe.max_minutes = b;
    } else {
      return Usage();
    }
  }
  std::printf("%lld\n", static_cast<long long>(solvan::tv::MakeListings(args[0], recipe)));
  return 0;
}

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

DATE Time(const std::string& text) { return TextToDate(text); }

int Search(const std::vector<std::string>& args) {
  ComPtr<ITVListings> listings = MakeCom<TTVListings>(args[0], 0);
  const std::string& kind = args[1];
  const size_t n = args.size() - 2;
  ComPtr<ITVProgramList> list;
  if (kind == "title" && n == 1) {
    OleCheck(listings->SearchByTitle(args[2], 0, 0, 0, list.put()));
  } else if (kind == "timeslice" && n == 2) {
    OleCheck(listings->SearchByTimeSlice(Time(args[2]), Time(args[3]), 0, 0, list.put()));
  } else if (kind == "start" && n == 2) {
    OleCheck(listings->SearchByStartTime(Time(args[2]), Time(args[3]), 0, 0, list.put()));
  } else if (kind == "keywords" && n == 2) {
    const int type = args[2] == "any" ? 1 : args[2] == "all" ? 2 : args[2] == "exact" ? 3 : 0;
    if (!type) return Usage();
    OleCheck(listings->SearchByKeywords(args[3], static_cast<TV_KWD_SEARCH_TYPE>(type), 0, 0, 0, list.put()));
  } else if (kind == "type" && n == 1) {
    OleCheck(listings->SearchByProgramType(args[2], 0, 0, 0, 0, list.put()));
  } else if (kind == "key" && n == 1) {
    OleCheck(listings->SearchByEqualityKey(args[2], 0, 0, 0, list.put()));
  } else if (kind == "person" && n == 1) {
    int32_t person = 0;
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

int Custom(const std::string& file_name, const std::string& query) {
  ComPtr<ITVListings> listings = MakeCom<TTVListings>(file_name, 0);
  ComPtr<ITVProgramList> list;
  std::string error;
  OleCheck(listings->CustomSearch(query, &error, list.put()));
  PrintPrograms(list.get());
  return 0;
}

// Holds the engine's library while a search runs.
class Library {
 public:
  Library() { solvan::tv::AcquireTVTypeLibrary(); }
  ~Library() { solvan::tv::ReleaseTVTypeLibrary(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  int32_t id = 0;
  try {
    if (command == "open" && args.size() == 1) return Open(args[0]);
    if (command == "make-listings") return MakeListingsCommand(args);
    if (command == "search" && args.size() >= 2) {
      Library library;
      return Search(args);
    }
    if (command == "custom" && args.size() == 2) {
      Library library;
      return Custom(args[0], args[1]);
    }
    if (command == "lineups" && args.empty()) return ListLineups();
    if (command == "lineup-new" && args.size() >= 2) return NewLineup(args);
    if (command == "lineup-set" && args.size() >= 2 && ParseId(args[0], id))
      return SetLineup(id, std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "lineup-delete" && args.size() == 1 && ParseId(args[0], id)) return DeleteLineup(id);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return Usage();
}
