// The XMLTV import end to end: a generated guide (100 channels, 14 days,
// English, French and German texts; 200,000 programmes unless the first
// argument says otherwise) imported by a lineup's whole ImportListings into a
// fresh listings file, against a minimal importer of this file: libxml2's
// xmlReader, one SQLite transaction, prepared statements, and the same
// programmes, details, people, genre and search-word rows, ids kept in
// memory, into a file of the same creation script.
//
// Each run is a child process of its own, so that its peak RSS (the vacuum
// included) is its own. Prints both rates, their ratio, the update's passes
// and the peak RSS at the full size and a quarter of it, then the re-imports
// of the same guide and of the guide shifted by 30 minutes. Goals: at least
// 0.8 times the reference's programmes per second; peak RSS under 50 MB (the
// stop-time finder's keys aside: this guide has every stop time).
#include <libxml/xmlreader.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/path_utils.h"
#include "foundation/objects/intf_object.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/object/tv_object.h"
#include "tv/engine/system/tv_system.h"
#include "tv/engine/tvengine/make_xmltv.h"
#include "tv/engine/update/import_plugin.h"
#include "tv/engine/xmltv/xmltv_import.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;
using solvan::oleauto::Now;
using solvan::oleauto::Variant;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::LoadTypeLibFile;
using solvan::objects::OleCheck;
using solvan::objects::TSolvanIntfImpl;
using solvan::files::kInstallKeyPath;

// Handed to execve, so that each child run starts with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so an adjustment of the system time during a run does not distort the
// result.
double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// ---- The update, as a lineup runs it ----------------------------------------------

// Times the update's passes by the first report of each.
class TPassTimer final : public TSolvanIntfImpl<TSolvanIntfObject, ISLImportProgress> {
 public:
  // Keeps one entry per change of pass, recognised by the wording of the progress text. A changed
  // wording in the update would therefore merge two passes here without any error.
  TPassTimer() : TSolvanIntfImpl(IID_ISLImportProgress, true) {}
  HRESULT Progress(int32_t percent, const std::string& text, VARIANT_BOOL* go_on) override {
    return Safe(
        [&] {
          // Stays null for text that names no known pass; such a report changes nothing unless it
          // is the very first one, which counts as "purge".
          const char* pass = nullptr;
          if (text.rfind("Verifying", 0) == 0)
            pass = "count";
          else if (text.find("% complete.") != std::string::npos)
            pass = "import";
          else if (text.rfind("Refreshing repeating", 0) == 0)
            pass = "relocate+refresh";
          else if (text.rfind("Performing integrity", 0) == 0)
            pass = "integrity";
          else if (text.rfind("Optimizing", 0) == 0)
            pass = "vacuum";
          else if (text == "Finished")
            pass = "end";
          else if (passes.empty())
            pass = "purge";
          // Many reports arrive within one pass, so only one that differs from the latest entry is
          // stored, with the time it came in.
          if (pass && (passes.empty() || passes.back().first != pass)) passes.emplace_back(pass, Clock::now());
          (void)percent;
          *go_on = VARIANT_TRUE;
        },
        go_on);
  }
  // In order of arrival: the pass name and the time of its first report. RunUpdate reads it once
  // ImportListings has returned.
  std::vector<std::pair<std::string, Clock::time_point>> passes;
};

ComPtr<ITVLineups> Lineups() {
  solvan::tv::UseTVTypeLibraryFiles(SUITE_TYPELIB, TV_TYPELIB);
  ComPtr<ISolvanTVSystem> system = MakeCom<TSolvanTVSystem>();
  ComPtr<ITVLineups> lineups;
  OleCheck(system->GetLineups(lineups.put()));
  return lineups;
}

// Answers -1 when the query cannot be prepared or gives no row, which Report takes as "unknown"
// and does not print. Finalizing a null statement does nothing, so both outcomes can share the one
// call.
int64_t StoredProgrammes(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, "select count(*) from programs", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    n = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return n;
}

// The child side of an "--update" run: imports the guide in the given folder through lineup 1,
// which the parent saved beforehand, and prints its figures as lines for RunChild to parse. The
// clock covers ImportListings alone, not the setting up of the lineup or the count of rows
// afterwards.
int RunUpdate(const std::string& folder) {
  ComPtr<ITVLineup> lineup;
  OleCheck(Lineups()->GetLineup(1, lineup.put()));
  if (!lineup) throw std::runtime_error("no lineup");
  ComPtr<ISolvanItem> props;
  OleCheck(lineup->get_PluginProperties(props.put()));
  OleCheck(props->put_Values(Variant(std::string("dir")), Variant(folder)));
  ComPtr<TPassTimer> timer = MakeCom<TPassTimer>();
  std::string error;
  VARIANT_BOOL ok = VARIANT_FALSE;
  const Clock::time_point started = Clock::now();
  OleCheck(lineup->ImportListings(timer.get(), &error, &ok));
  const double total = Seconds(started);
  if (!ok) throw std::runtime_error("update failed: " + error);
  std::printf("total %.3f\n", total);
  // The rows stored, so that a fast run cannot hide a short import.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(solvan::tv::ListingsFileName(1).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    std::printf("stored %lld\n", static_cast<long long>(StoredProgrammes(db)));
  // Runs after a failed open too, since SQLite usually hands back a handle even then; closing a
  // null one does nothing.
  sqlite3_close(db);
  Clock::time_point from = started;
  std::string name = "start";
  // A pass lasts until the first report of the next one, so each duration is printed one step
  // late, under the previous name. With "purge" at 1.0 s and "count" at 1.5 s, the second step
  // prints "pass purge 0.500". The time before the first report is left out, and the last entry,
  // normally "end", only closes the one before it.
  for (const auto& [pass, at] : timer->passes) {
    if (name != "start") std::printf("pass %s %.3f\n", name.c_str(), std::chrono::duration<double>(at - from).count());
    name = pass;
    from = at;
  }
  return 0;
}

// ---- The reference importer -------------------------------------------------------

class TStatement {
 public:
  // Owns one prepared statement for the life of the object. Preparing needs the tables to exist
  // already, and the statement must be finalized before its database is closed.
  TStatement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~TStatement() { sqlite3_finalize(s_); }
  TStatement& Text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may bind temporaries such as
    // the result of std::to_string. Parameters count from 1.
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Int(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  void Run() {
    if (sqlite3_step(s_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(s_)));
    // The reset lets the statement be bound and run again. It does not clear the bindings: a
    // parameter left unbound in the next round would silently keep the last row's value, so
    // callers bind them all each time.
    sqlite3_reset(s_);
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// One programme as gathered from its element, with times still as text until Save converts them.
// Fields that the guide does not give stay empty, zero or false.
struct TReferenceProgramme {
  std::string channel, start, stop, title, subtitle, long_desc, short_desc, key, tv_rating, movie_rating, type,
      advisories, language, country, premiere, air_date;
  int32_t year = 0, run_time = 0;
  bool repeat = false;
  std::vector<std::pair<std::string, std::string>> people;
  std::vector<std::string> genres;
};

// Reads a guide in one pass and writes each programme as soon as its element ends, so only the id
// maps grow with the file. Channels must stand before their programmes, because Save looks the
// channel up at once. The caller opens the transaction and commits it, and must destroy the
// importer before closing the database.
class TReferenceImporter {
 public:
  explicit TReferenceImporter(sqlite3* db)
      : db_(db),
        channel_(db, "insert into channels ( channel_id , external_id , number , short_name , long_name , frequency , "
                     "image_id , wanted ) values ( null , ? , ? , ? , ? , ? , ? , 1 )"),
        program_(db, "insert into programs ( id , channel_id , external_id , start_time , end_time , title , subtitle , "
                     "tv_rating , movie_rating , program_type , sort_title , search_title ) values ( null , ? , ? , ? , "
                     "? , ? , ? , ? , ? , ? , ? , ? )"),
        details_(db, "insert into program_details ( id , long_desc , short_desc , is_repeat , premiere_finale , "
                     "advisories , year , run_time , language , origin_country , original_air_date ) values ( ? , ? , ? , "
                     "? , ? , ? , ? , ? , ? , ? , ? )"),
        person_(db, "insert into people ( person_id , name , search_name ) values ( null , ? , ? )"),
        role_(db, "insert into roles ( role_id , role ) values ( null , ? )"),
        program_person_(db, "insert or ignore into program_people ( program_id , person_id , role_id , relevance ) "
                            "values ( ? , ? , ? , ? )"),
        genre_(db, "insert into genres ( genre_id , genre ) values ( null , ? )"),
        program_genre_(db, "insert or ignore into program_genres ( program_id , genre_id , relevance ) values ( ? , ? , ? )"),
        words_(db, "insert into program_words ( program_id , words ) values ( ? , ? )") {}

  // Answers the number of programme elements read, including those that Save drops, so it can
  // exceed the number of rows stored. Channel and Programme leave the reader on the end tag of
  // their element, and the loop goes on from there.
  int64_t Import(const std::string& file, const std::string& lang) {
    xmlTextReaderPtr reader = xmlReaderForFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
    if (!reader) throw std::runtime_error("cannot read " + file);
    int64_t count = 0;
    while (xmlTextReaderRead(reader) == 1) {
      if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
      const std::string name = Name(reader);
      if (name == "channel") {
        Channel(reader);
      } else if (name == "programme") {
        Programme(reader, lang);
        ++count;
      }
    }
    xmlFreeTextReader(reader);
    return count;
  }

 private:
  static std::string Name(xmlTextReaderPtr r) {
    const xmlChar* n = xmlTextReaderConstLocalName(r);
    return n ? reinterpret_cast<const char*>(n) : "";
  }
  static std::string Attribute(xmlTextReaderPtr r, const char* name) {
    // The reader allocates this copy and the caller must free it, unlike the name in Name(), which
    // stays the reader's own. A missing attribute reads as empty text.
    xmlChar* v = xmlTextReaderGetAttribute(r, reinterpret_cast<const xmlChar*>(name));
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
  }
  static std::string Text(xmlTextReaderPtr r) {
    // Collects the element's text without moving the reader, so the walk in Children can carry on
    // as if nothing had been read.
    xmlChar* v = xmlTextReaderReadString(r);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
  }
  // Visits the element's descendants: fn(name, reader) at each start tag.
  template <class Fn>
  static void Children(xmlTextReaderPtr r, Fn fn) {
    // An empty element has no end tag. Without this return the loop would run on into the
    // following siblings, looking for one.
    if (xmlTextReaderIsEmptyElement(r)) return;
    const int depth = xmlTextReaderDepth(r);
    while (xmlTextReaderRead(r) == 1) {
      const int type = xmlTextReaderNodeType(r);
      // The end tag reports the same depth as its start tag, so nested end tags are passed over.
      // Nested elements reach fn as well, which is how the "value" inside a "rating" is seen; fn
      // must not advance the reader itself.
      if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(r) == depth) return;
      if (type == XML_READER_TYPE_ELEMENT) fn(Name(r), r);
    }
  }

  void Channel(xmlTextReaderPtr r) {
    const std::string id = Attribute(r, "id");
    std::vector<std::string> names;
    std::string icon;
    Children(r, [&](const std::string& name, xmlTextReaderPtr c) {
      if (name == "display-name") names.push_back(Text(c));
      if (name == "icon") icon = Attribute(c, "src");
    });
    // Used when the first display name does not begin with a number: the channel then takes its
    // place in the file, counted from 1.
    int32_t number = static_cast<int32_t>(channels_.size()) + 1;
    std::string short_name = names.empty() ? id : names[0];
    const size_t blank = short_name.find(' ');
    // "12 ABC" gives number 12 and short name "ABC". A name without a blank, or one that does not
    // begin with a digit, is kept whole.
    if (blank != std::string::npos && std::isdigit(static_cast<unsigned char>(short_name[0]))) {
      number = std::atoi(short_name.c_str());
      short_name = short_name.substr(blank + 1);
    }
    channel_.Text(1, id).Int(2, number).Text(3, short_name).Text(4, names.size() > 1 ? names[1] : id)
        .Text(5, std::to_string(number)).Text(6, icon).Run();
    // Programmes name their channel by the guide's id, so the new row's id is kept under it. If an
    // id comes twice, later programmes go to the later row.
    channels_[id] = sqlite3_last_insert_rowid(db_);
  }

  // Uses the engine's own parser, so both importers read the guide's times alike and both pay for
  // the parsing.
  static DATE Time(const std::string& text) { return TXMLTVImport::ParseDateTime(text, ""); }

  void Programme(xmlTextReaderPtr r, const std::string& lang) {
    TReferenceProgramme p;
    p.channel = Attribute(r, "channel");
    p.start = Attribute(r, "start");
    p.stop = Attribute(r, "stop");
    // Carries the system from a "rating" to the "value" nested in it, because Children reports the
    // two as separate elements.
    std::string rating_system;
    Children(r, [&](const std::string& name, xmlTextReaderPtr c) {
      const std::string l = Attribute(c, "lang");
      // Text without a language suits every import, and an empty lang accepts all languages. Where
      // several titles qualify, the last one stands.
      const bool wanted = l.empty() || lang.empty() || l == lang;
      if (name == "title" && wanted) {
        p.title = Text(c);
      } else if (name == "sub-title" && wanted) {
        p.subtitle = Text(c);
      } else if (name == "desc" && wanted) {
        const std::string d = Text(c);
        // The first description fills both fields. A longer one moves the old long text to the
        // short field, and one shorter than the short text replaces that. Lengths of 50, 120 and
        // 30 end with 120 as the long text and 30 as the short one.
        if (p.long_desc.empty()) {
          p.long_desc = p.short_desc = d;
        } else if (p.long_desc.size() < d.size()) {
          p.short_desc = p.long_desc;
          p.long_desc = d;
        } else if (p.short_desc.size() > d.size()) {
          p.short_desc = d;
        }
      } else if (name == "category" && wanted) {
        p.genres.push_back(Text(c));
      } else if (name == "episode-num" && Attribute(c, "system") == "dd_progid") {
        p.key = Text(c);
        // The first two characters of the id are the programme type; "MV" later adds the word
        // "movie" to the search words.
        p.type = p.key.substr(0, 2);
      } else if (name == "rating") {
        rating_system = Attribute(c, "system");
      } else if (name == "value" && !rating_system.empty()) {
        const std::string v = Text(c);
        if (rating_system == "MPAA") {
          p.movie_rating = v;
          p.type = "MV";
        } else if (rating_system == "advisory") {
          p.advisories = p.advisories.empty() ? v : p.advisories + ", " + v;
        } else {
          p.tv_rating = v;
        }
        // Cleared once used, so that a later "value" belonging to something else is not taken for
        // a rating.
        rating_system.clear();
      } else if (name == "star-rating") {
        // A star rating has a "value" of its own; with no system set, that value is passed over.
        rating_system.clear();
      } else if (name == "length") {
        p.run_time = std::atoi(Text(c).c_str());
      } else if (name == "date") {
        const std::string d = Text(c);
        // "20261214" gives the year 2026 and is also kept as the air date, while "1999" gives only
        // the year.
        p.year = std::atoi(d.substr(0, 4).c_str());
        if (d.size() == 8) p.air_date = d;
      } else if (name == "language") {
        p.language = Text(c);
      } else if (name == "country") {
        p.country = Text(c);
      } else if (name == "previously-shown") {
        p.repeat = true;
      } else if (name == "premiere" && wanted) {
        p.premiere = "premiere";
      } else if (name == "director" || name == "actor" || name == "writer" || name == "adapter" ||
                 name == "producer" || name == "presenter" || name == "commentator" || name == "guest") {
        p.people.emplace_back(Text(c), CapitalizeFirst(name));
      }
    });
    Save(p);
  }

  // Finds the id of a person, role or genre, inserting its row on first sight. The map saves a
  // query for each reference, and it is complete only because the database begins empty.
  // Statements with two parameters need second on every call, as an old binding would otherwise
  // remain.
  int64_t IdOf(std::unordered_map<std::string, int64_t>& ids, TStatement& insert, const std::string& key,
               const std::string* second = nullptr) {
    const auto found = ids.find(key);
    if (found != ids.end()) return found->second;
    insert.Text(1, key);
    if (second) insert.Text(2, *second);
    insert.Run();
    return ids[key] = sqlite3_last_insert_rowid(db_);
  }

  void Save(const TReferenceProgramme& p) {
    const auto channel = channels_.find(p.channel);
    // A programme of an unknown channel or without a wanted title is dropped without an error; the
    // stored count printed at the end shows the difference.
    if (channel == channels_.end() || p.title.empty()) return;
    std::string search_title, sort_title;
    MakeSearchTitle(p.title, true, search_title, sort_title);
    program_.Int(1, channel->second).Text(2, p.key).Int(3, DateTimeToPacked(Time(p.start)))
        .Int(4, DateTimeToPacked(Time(p.stop))).Text(5, p.title).Text(6, p.subtitle).Text(7, p.tv_rating)
        .Text(8, p.movie_rating).Text(9, p.type).Text(10, sort_title).Text(11, search_title).Run();
    // Must be read before any other insert, because the inserts below change the connection's last
    // row id. The details, people, genres and words all hang on this one.
    const int64_t id = sqlite3_last_insert_rowid(db_);
    details_.Int(1, id).Text(2, p.long_desc).Text(3, p.short_desc).Int(4, p.repeat ? 1 : -1).Text(5, p.premiere)
        .Text(6, p.advisories).Int(7, p.year).Int(8, p.run_time).Text(9, p.language).Text(10, p.country)
        .Text(11, p.air_date).Run();
    std::string words = search_title + ' ' + p.subtitle + ' ' + p.long_desc + ' ' + p.premiere + ' ' + p.language +
                        ' ' + p.country + ' ';
    if (p.type == "MV") words += "movie ";
    // Relevance is the place in the guide, from 1: the first person listed gets 1, the second 2.
    // Genres start again from 1.
    int32_t position = 0;
    for (const auto& [name, role] : p.people) {
      std::string search_name, unused;
      MakeSearchTitle(name, false, search_name, unused);
      const int64_t person = IdOf(people_, person_, name, &search_name);
      // IdOf may insert a role while this statement is half bound, which is fine since it runs a
      // different statement.
      program_person_.Int(1, id).Int(2, person).Int(3, IdOf(roles_, role_, role)).Int(4, ++position).Run();
      words += name + ' ';
    }
    position = 0;
    for (const std::string& genre : p.genres) {
      program_genre_.Int(1, id).Int(2, IdOf(genres_, genre_, genre)).Int(3, ++position).Run();
      words += genre + ' ';
    }
    // The outer blanks give the first and the last word a blank on both sides too.
    words_.Int(1, id).Text(2, " " + solvan::tv::KeywordText(words) + " ").Run();
  }

  sqlite3* db_;
  TStatement channel_, program_, details_, person_, role_, program_person_, genre_, program_genre_, words_;
  std::unordered_map<std::string, int64_t> channels_, people_, roles_, genres_;
};

// The child side of a "--reference" run. The file is created from the script before the clock
// starts, so the time covers opening, the inserts and the commit, but not the creation of the
// tables.
int RunReference(const std::string& guide, const std::string& file) {
  fs::create_directories(fs::path(file).parent_path());
  solvan::tv::OpenListingsDatabase(file);  // the same creation script
  sqlite3* db = nullptr;
  const Clock::time_point started = Clock::now();
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + file);
  // One transaction without waits for the disk: SQLite would otherwise commit after each insert,
  // and that cost would swamp the parsing being compared.
  sqlite3_exec(db, "PRAGMA synchronous = OFF; begin transaction", nullptr, nullptr, nullptr);
  int64_t count = 0;
  {
    TReferenceImporter importer(db);
    count = importer.Import(guide, "en");
  }
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  const double total = Seconds(started);
  std::printf("total %.3f\nprogrammes %lld\nstored %lld\n", total, static_cast<long long>(count),
              static_cast<long long>(StoredProgrammes(db)));
  sqlite3_close(db);
  return 0;
}

// ---- The runs, each in a process of its own -------------------------------------------

struct TChildRun {
  double total = 0;
  long peak_kb = 0;
  double user = 0, system = 0;  // CPU seconds: steadier than the wall clock on a busy machine
  int64_t stored = -1;          // programme rows in the file afterwards
  std::vector<std::string> passes;
};

// Starts this program again with the given arguments, collects what it prints and answers its
// figures with the resources the system charged to it. Raises with the collected output when the
// child does not exit with 0.
TChildRun RunChild(const std::string& self, const std::vector<std::string>& args) {
  std::vector<std::string> argv{self};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  // The pointers lead into argv's strings, so argv must not change after this point.
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execve(self.c_str(), raw.data(), environ);
    // Reached only when execve fails. _exit leaves out the exit handlers and does not flush the
    // stdio buffer copied from the parent, whose text would otherwise land in the pipe.
    _exit(127);
  }
  // The parent's copy of the write end has to go, or the read loop would never see the end of the
  // output.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  // Reads to the end before waiting: a child blocked on a full pipe could not exit, and the wait
  // would never return.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, whereas getrusage would add up all children so far.
  // Linux gives the peak RSS in kilobytes.
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("run failed:\n" + out);
  TChildRun run;
  run.peak_kb = usage.ru_maxrss;
  run.user = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
  run.system = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  size_t at = 0;
  // The offsets 6, 5 and 7 are the lengths of the prefixes, so "pass import 12.345" is kept as
  // "import 12.345". Other lines, such as the reference's "programmes", are ignored.
  for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = out.substr(at, end - at);
    if (line.rfind("total ", 0) == 0) run.total = std::atof(line.c_str() + 6);
    if (line.rfind("pass ", 0) == 0) run.passes.push_back(line.substr(5));
    if (line.rfind("stored ", 0) == 0) run.stored = std::atoll(line.c_str() + 7);
  }
  return run;
}

// The rate is reckoned from the number of programmes generated, not from the rows stored, which
// are printed below it for comparison. 200,000 programmes in 8 s make 25,000 per second.
void Report(const char* what, int64_t programmes, const TChildRun& run) {
  std::printf("%-34s %8lld programmes %8.2f s %9.0f programmes/s  peak RSS %6.1f MB  CPU %.2f s (user %.2f)\n",
              what, static_cast<long long>(programmes), run.total, run.total > 0 ? programmes / run.total : 0.0,
              run.peak_kb / 1024.0, run.user + run.system, run.user);
  if (run.stored >= 0) std::printf("    %lld programmes stored\n", static_cast<long long>(run.stored));
  for (const std::string& pass : run.passes) std::printf("    %s s\n", pass.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The child modes come first, before the test registry is created: a child that fell through
    // would try to run a benchmark of its own.
    if (argc == 4 && std::strcmp(argv[1], "--update") == 0) return RunUpdate(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--reference") == 0) return RunReference(argv[2], argv[3]);
    const int64_t full = argc > 1 ? std::atoll(argv[1]) : 200000;
    // atoll answers 0 for text that is no number, so a mistyped argument ends here too.
    if (full <= 0) {
      std::fprintf(stderr, "usage: xmltv_import_bench [PROGRAMMES]\n");
      return 2;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    ScopedTestRegistry registry;
    const std::string root = registry.folder();
    RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
    key.SetString("library", root + "library/");
    key.SetString("data", root + "data/");
    for (const char* file : {SUITE_TYPELIB, TV_TYPELIB}) RegisterTypeLib(LoadTypeLibFile(file).get(), file);

    // Tomorrow onwards, so that no programme is in the past.
    const DATE first_day = static_cast<double>(static_cast<int64_t>(Now())) + 1;
    ComPtr<ITVLineup> lineup;
    OleCheck(Lineups()->NewLineup(lineup.put()));
    OleCheck(lineup->put_Name("Bench"));
    OleCheck(lineup->put_PluginID(std::string(solvan::tv::kXMLTVListingsPluginID)));
    ComPtr<ISolvanItem> props;
    OleCheck(lineup->get_PluginProperties(props.put()));
    for (const auto& [name, value] : std::map<std::string, std::string>{
             {"mode", "I"}, {"after-import", "nothing"}, {"lang", "en"}, {"dir", root}})
      OleCheck(props->put_Values(Variant(name), Variant(value)));
    std::string error;
    VARIANT_BOOL saved = VARIANT_FALSE;
    OleCheck(lineup->Save(&error, &saved));
    if (!saved) throw std::runtime_error("lineup: " + error);
    lineup = nullptr;

    // The file of lineup 1, the one that RunUpdate imports into.
    const std::string listings = root + "data/tv/listings.1.dat";
    for (const int64_t size : {full / 4, full}) {
      solvan::tv::TXMLTVRecipe recipe;
      recipe.channels = 100;
      recipe.days = 14;
      recipe.seed = 7;
      recipe.first_day = first_day;
      recipe.programmes = static_cast<int32_t>(size);
      recipe.languages = {"en", "fr", "de"};
      const std::string guides = root + "guides/", shifted = root + "shifted/";
      fs::create_directories(guides);
      fs::create_directories(shifted);
      const Clock::time_point made = Clock::now();
      const int64_t count = solvan::tv::MakeXMLTVFile(guides + "guide.xml", recipe);
      std::printf("\nguide of %lld programmes, %.0f MB, written in %.1f s\n", static_cast<long long>(count),
                  static_cast<double>(fs::file_size(guides + "guide.xml")) / (1 << 20), Seconds(made));
      // A DATE counts days, so 30 minutes are 30/1440, about 0.0208. The seed and the rest of the
      // recipe stay the same, which leaves only the times different.
      recipe.first_day += 30.0 / (24 * 60);
      solvan::tv::MakeXMLTVFile(shifted + "guide.xml", recipe);

      // Both targets must be fresh for the comparison: the second round would otherwise find the
      // rows of the first. The listings file is left in place after the update, because the two
      // re-imports below need its rows.
      fs::remove_all(root + "reference");
      const TChildRun reference = RunChild(self, {"--reference", guides + "guide.xml", root + "reference/listings.dat"});
      fs::remove(listings);
      // The "-" is not read; it only brings the argument count to the 4 that main expects of a
      // child.
      const TChildRun update = RunChild(self, {"--update", guides, "-"});
      Report("reference (xmlReader + sqlite3)", count, reference);
      Report("ImportListings into a fresh file", count, update);
      // Both runs take the same guide, so the ratio of the rates is the inverse ratio of the
      // times: 10 s for the reference and 12.5 s for the update give 0.80.
      if (update.total > 0 && reference.total > 0)
        std::printf("rate ratio (update / reference): %.2f (goal >= 0.8), by CPU time %.2f\n",
                    reference.total / update.total,
                    (reference.user + reference.system) / (update.user + update.system));
      Report("re-import of the same guide", count, RunChild(self, {"--update", guides, "-"}));
      Report("re-import shifted by 30 minutes", count, RunChild(self, {"--update", shifted, "-"}));
      fs::remove_all(guides);
      fs::remove_all(shifted);
    }
    return 0;
  } catch (const std::exception& e) {
    // In a child the message goes straight to the shared standard error, since only standard
    // output is piped, and the 1 below makes RunChild raise in the parent.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
