// What follows the download of a web listings lineup: the zip archive the
// service sends is unpacked into the listings text, and each "|"-separated
// record of the text becomes a channel and a programme of the running
// listings update. Everything here comes from outside, so the archive is
// read with limits (no entry name ever forms a path; the inflated text is
// capped) and the records are read as untrusted text.
//
// Threading: runs on the thread of the listings update that made it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/tv.h"
#include "tv/engine/weblistings/web_listings_service.h"

namespace solvan::tv::web {

// A download at least this large that cannot be unpacked is no error reply.
inline constexpr uint64_t kErrorReplyLimit = 1048576;

// Whether a zip entry's name may be taken: not absolute (no leading "/" or
// "\", no drive letter) and no ".." between separators.
bool IsSafeEntryName(std::string_view name);

// Extracts the first safe entry whose name ends in ".txt" (any letter case)
// into the text stream. Raises "Text file not
// found inside listings archive" when there is none; raises with the zip
// reader's text on every other fault, and when the entry inflates past
// max_bytes (nothing past the cap is written).
void UnpackListingsArchive(const std::string& archive_path, std::ostream& text, uint64_t max_bytes);

class TWebListingsImport {
 public:
  // The ignored channels compare without regard to case.
  TWebListingsImport(solvan::com::ComPtr<ITVListingsImportSystem> system, std::vector<std::string> ignored_channels);

  // Unpacks the downloaded archive into the text file and imports its
  // records. False with the failure's text ("canceled" when the progress
  // sink asked to stop); what was saved before a failure stays saved.
  bool ImportArchive(const std::string& archive_path, const std::string& text_path, std::string& error_message);
  // Imports the records of an unpacked listings text.
  bool ImportText(const std::string& text_path, std::string& error_message);

  // Lowered by tests.
  uint64_t MaxTextBytes = kMaxListingsTextBytes;

 private:
  enum class TLineEnd { Next, Skipped, Failed };
  // The failure text of an archive that cannot be unpacked: the service's
  // error reply, a small unusable reply, or the unpacking fault.
  static std::string UnpackFailure(const std::string& archive_path, const std::string& fault);
  TLineEnd ImportLine(const std::string& line, std::string& error_message);
  bool IsIgnored(const std::string& external_id) const;
  void Log(const std::string& text);

  solvan::com::ComPtr<ITVListingsImportSystem> system_;
  solvan::com::ComPtr<ITVListings> listings_;
  solvan::com::ComPtr<ISolvanLog> log_;
  solvan::com::ComPtr<ISLImportProgress> progress_;
  std::vector<std::string> ignored_;  // case-folded
};

}  // namespace solvan::tv::web
