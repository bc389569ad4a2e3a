// Zip archives for tests, benchmarks and the engine's test program, and
// reproducible web listings: the same recipe gives the same records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/oleauto/oleauto.h"

namespace solvan::tv::web {

struct TZipMember {
  std::string name;  // taken as it stands, "../x.txt" included
  std::string data;
  bool stored = false;  // else deflated
};

// Writes the members in order into a new archive at path; raises with the
// zip writer's text.
void WriteZipArchive(const std::string& path, const std::vector<TZipMember>& members);

struct TWebListingsRecipe {
  int32_t channels = 20;
  int32_t days = 2;
  uint32_t seed = 1;
  DATE first_day = 0;  // 0: 14 December 2026 (UTC)
};

// Listings text of a comment line, then each channel's programmes back to
// back (30 to 120 minutes) from midnight UTC of the first day; every field
// of a record is filled, 40 people and six genres included.
std::string MakeWebListingsText(const TWebListingsRecipe& recipe, int64_t* records = nullptr);
// The text as "listings.txt" in a new archive; answers the number of records.
int64_t MakeWebListingsArchive(const std::string& path, const TWebListingsRecipe& recipe);

}  // namespace solvan::tv::web
