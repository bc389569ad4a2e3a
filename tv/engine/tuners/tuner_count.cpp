/*
 * Works out how many tuners a lineup may use. The configuration file is reduced to a list of
 * groups, the lineups database to a list of ids, and a pure function combines the two. Both
 * readers turn any standard exception into an empty list, which the counting rule then treats as
 * an ordinary case. Nothing is cached, so each count reads both files again.
 */
#include "tv/engine/tuners/tuner_count.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>

#include "foundation/db/db.h"
#include "foundation/install_folders.h"
#include "foundation/text_utils.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/tuners/tuner_config.h"

using solvan::com::ComPtr;
using solvan::text::Trim;

namespace solvan::tv {

namespace {

// The whole trimmed text must be one number: " 7 " gives 7, while "7a", "+7", an empty text and a
// value beyond 32 bits give none.
std::optional<int32_t> IntegerOf(const std::string& text) {
  const std::string trimmed = Trim(text);
  int32_t value = 0;
  const char* end = trimmed.data() + trimmed.size();
  auto [ptr, ec] = std::from_chars(trimmed.data(), end, value);
  if (trimmed.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The lineup ids of the database; none when it is missing or unreadable.
std::vector<int32_t> ReadLineupIds(const std::string& lineups_file) {
  std::vector<int32_t> ids;
  try {
    std::error_code ec;
    // Opening a missing file would make an empty one.
    if (!std::filesystem::exists(lineups_file, ec)) return ids;
    ComPtr<IDB> db = TSQLiteDatabase::Create(lineups_file);
    for (ComPtr<IDBTable> rows = db->GetTable("select id from lineups"); !rows->Eof(); rows->Next())
      if (std::optional<int32_t> id = IntegerOf(rows->Field(0) ? rows->Field(0) : "")) ids.push_back(*id);
  } catch (const std::exception&) {
    // Drops ids read before the failure, so a half-read table counts as no lineups instead of as a
    // shorter list.
    ids.clear();
  }
  return ids;
}

}  // namespace

std::string GetTunerConfigFileName() { return GetTunerConfigFileName(GetDataFolder()); }

// Joins without a separator, so the folder must end in one.
std::string GetTunerConfigFileName(const std::string& data_folder) {
  return data_folder + "tuner-configuration.xml";
}

std::vector<TTunerGroup> ReadTunerGroups(const std::string& config_file) {
  std::vector<TTunerGroup> groups;
  try {
    ComPtr<IXMLTunerconfigType> config = LoadTunerconfig(config_file);
    for (int32_t i = 0; i < config->GetCount(); ++i) {
      ComPtr<IXMLGroupType> group = config->Get_Group(i);
      TTunerGroup g;
      try {
        // When this raises, Lineup keeps its empty default.
        g.Lineup = group->Get_Lineup();
      } catch (const std::exception&) {
        // A group naming no lineup still counts its tuners.
      }
      g.Tuners = group->GetCount();
      groups.push_back(g);
    }
  } catch (const std::exception&) {
    groups.clear();
  }
  return groups;
}

int32_t CountLineupTuners(const std::vector<TTunerGroup>& groups, int32_t lineup_id,
                          const std::vector<int32_t>& existing_lineups) {
  // One match anywhere switches the rule for all groups. With groups {1: 2 tuners} and {2: 1
  // tuner} and lineup 1 existing, lineup 2 gets 1 and lineup 3 gets 0.
  const bool names_existing = std::any_of(groups.begin(), groups.end(), [&](const TTunerGroup& g) {
    return g.Lineup && std::find(existing_lineups.begin(), existing_lineups.end(), *g.Lineup) != existing_lineups.end();
  });
  int32_t count = 0;
  for (const TTunerGroup& g : groups)
    if (!names_existing || g.Lineup == lineup_id) count += g.Tuners;
  return count;
}

int32_t CountLineupTuners(int32_t lineup_id) {
  return CountLineupTuners(ReadTunerGroups(GetTunerConfigFileName()), lineup_id, ReadLineupIds(LineupsFileName()));
}

}  // namespace solvan::tv
