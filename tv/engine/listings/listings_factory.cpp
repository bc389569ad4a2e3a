/*
 * Builds the COM listings object for one lineup's file, keeping the concrete class out of callers'
 * includes.
 */
#include "tv/engine/listings/listings_factory.h"

#include "tv/engine/search/tv_listings.h"

using solvan::com::ComPtr;
using solvan::com::MakeCom;

namespace solvan::tv {

ComPtr<ITVListings> CreateListings(const std::string& file_name, int32_t lineup_id) {
  return MakeCom<TTVListings>(file_name, lineup_id);
}

}  // namespace solvan::tv
