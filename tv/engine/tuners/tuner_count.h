// How many tuners one lineup's recordings may use, from the tuner
// configuration file that the setup wizard writes: "tuner-config" holds
// "group" elements, each naming a lineup in "lineup" and holding its "tuner"
// elements. The lineups and each lineup's scheduler count through here, so
// that they always agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace solvan::tv {

struct TTunerGroup {
  std::optional<int32_t> Lineup;  // none when "lineup" is missing or no integer
  int32_t Tuners = 0;
};

// The data folder's "tuner-configuration.xml".
std::string GetTunerConfigFileName();
std::string GetTunerConfigFileName(const std::string& data_folder);

// The groups in document order; none when the file is missing, is not
// well-formed or has another root element. Never raises.
std::vector<TTunerGroup> ReadTunerGroups(const std::string& config_file);

// The tuners of the groups naming the lineup when any group names one of the
// existing lineups; else the tuners of every group (a configuration written
// before its lineups, or for lineups since deleted, serves them all).
int32_t CountLineupTuners(const std::vector<TTunerGroup>& groups, int32_t lineup_id,
                          const std::vector<int32_t>& existing_lineups);

// The same over the data folder's configuration, the existing lineups being
// those of the library folder's lineups database (none when it cannot be
// read). Never raises.
int32_t CountLineupTuners(int32_t lineup_id);

}  // namespace solvan::tv
