// The listings database of a lineup: one SQLite file holding its channels,
// channel lists, programmes with details, genres and people, the keyword
// index, recordings, the log of recorded programmes and a few parameters.
//
// Several processes open one file at once (the user interface, the service,
// the wizards, the listings import). Opening therefore creates or upgrades
// the schema one version step at a time, each step one immediate transaction
// that reads the version again first: a killed or concurrent opener finds
// either the old version or the new one, never half of a step.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/db/db.h"

namespace solvan::tv {

// The schema version that this build creates and upgrades to.
inline constexpr int32_t kListingsSchemaVersion = 3;

// The lineup's listings file: the data folder's "tv/listings.<lineup id>.dat".
// Every caller builds the name here.
std::string ListingsFileName(int32_t lineup_id);
// The same below another data folder (ending in "/").
std::string ListingsFileName(const std::string& data_folder, int32_t lineup_id);

// The lineups database: the library folder's "tv/lineups.dat".
std::string LineupsFileName();
std::string LineupsFileName(const std::string& library_folder);

// Opens the file, creating its folder and a fresh database when they are
// missing and upgrading an older schema, puts the file in write-ahead logging
// (its log and index lie beside it as "-wal" and "-shm"), then applies the
// connection settings (cache, synchronous writes, temporary tables in memory)
// and switches nested transactions on. Raises std::runtime_error with one of
//   Failed to create TV listings database in "<folder>" : <reason>
//   Failed to create TV listings database "<file>" : <reason>
//   Failed to open TV listings database "<file>" : <reason>
// While another connection holds the write lock, opening waits for it (up to
// half a minute), so that openers of one file all succeed.
solvan::com::ComPtr<IDB> OpenListingsDatabase(const std::string& file_name);

// The "schema-version" parameter as stored; -1 when the row is missing.
int32_t ReadListingsSchemaVersion(IDB& db);

// Adds the indexes that files made by earlier builds lack (a no-op on a
// current file). It writes, so it runs inside the caller's write transaction:
// the listings update calls it before its first change.
void AddMissingListingsIndexes(IDB& db);

}  // namespace solvan::tv
