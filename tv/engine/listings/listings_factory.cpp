#include "tv/engine/listings/listings_factory.h"

#include "platform/com/com_error.h"
#include "tv/engine/db/listings_database.h"

namespace solvan::tv {

ComPtr<ITVListings> CreateListings(const std::string& file_name, int32_t) {
  // The file is made or upgraded as the listings object's construction does;
  // the object itself does not exist in this build yet.
  OpenListingsDatabase(file_name);
  throw ComError(E_NOTIMPL, "TTVListings is not available in this build");
}

}  // namespace solvan::tv
