// The one way from a lineup to its listings object.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/tv.h"

namespace solvan::tv {

// A new listings object over the file (TTVListings creation): the folder and
// the file are made when missing, an existing file is opened and upgraded.
// Raises the listings database's own failure texts.
solvan::com::ComPtr<ITVListings> CreateListings(const std::string& file_name, int32_t lineup_id);

}  // namespace solvan::tv
