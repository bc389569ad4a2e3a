// The test drivers append one line per call to the file that the
// environment variable CHANGER_TEST_JOURNAL names.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline void Journal(const std::string& line) {
  const char* path = std::getenv("CHANGER_TEST_JOURNAL");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}
