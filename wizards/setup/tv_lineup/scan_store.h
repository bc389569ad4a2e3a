// Where an automatic scan's channels go: rows of the new lineup's listings
// database and sections of the scan's INI record.
//
// Threading: the caller's; the database belongs to it for the call.
#pragma once

#include <string>

#include "foundation/db/db.h"
#include "tv/tuner/library/graph/stv_channel_scanner.h"

namespace solvan::wizards {

// One row per found channel, in one transaction (rolled back and raised
// again on a failure), names and captions without control characters; then
// the INI file's sections "<number>" with "freq", "name" and "long-name" in
// one write, whose failure is ignored.
void StoreFoundChannels(IDB& db, const solvan::tv::graph::TSTVChannelScanner& scanner, const std::string& ini_file);

}  // namespace solvan::wizards
