// tvengine: works on a lineup's listings file from the command line.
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
//
// The searches need the engine's type library registered (the registry of
// SOLVAN_REGISTRY). Exit status 0 on success, 1 with the error on standard
// error, 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "tv/engine/db/listings_database.h"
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
      "       tvengine custom FILE QUERY\n",
      stderr);
  return 2;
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
  ComPtr<ITVListings> listings(new TTVListings(args[0], 0));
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
  ComPtr<ITVListings> listings(new TTVListings(file_name, 0));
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
  if (argc < 3) return Usage();
  const std::string_view command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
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
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return Usage();
}
