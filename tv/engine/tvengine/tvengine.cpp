// tvengine: works on a lineup's listings file from the command line.
//
//   tvengine open FILE   creates or upgrades the file, prints its schema version
//
// Exit status 0 on success, 1 with the error on standard error, 2 for a bad
// command line.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "tv/engine/db/listings_database.h"

namespace {

int Usage() {
  std::fputs("usage: tvengine open FILE\n", stderr);
  return 2;
}

int Open(const std::string& file_name) {
  ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(file_name);
  std::printf("%d\n", solvan::tv::ReadListingsSchemaVersion(*db));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view command = argv[1];
  try {
    if (command == "open" && argc == 3) return Open(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return Usage();
}
