/*
 * Fetches a lineup's listings over HTTP into a temporary archive and hands that to the importer.
 * Import reads the lineup's properties first, since the request is built from them, then streams
 * the reply through the size cap into the file, and lets TWebListingsImport unpack and read it.
 * Failures of the temporary file and of the download come back as false with error_message filled.
 */
#include "tv/engine/weblistings/web_listings_wizard.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "foundation/install_folders.h"
#include "foundation/net/multi_downloader.h"
#include "foundation/objects/intf_object.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "tv/engine/weblistings/web_listings_import.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToString;
using solvan::objects::OleCheck;
using solvan::text::SplitCommaText;

namespace {

std::string WebListingsProperty(ISolvanItem& properties, const char* name) {
  Variant value;
  OleCheck(properties.get_Values(Variant(std::string(name)), &value));
  // An empty or null property reads as empty text and does not reach the conversion.
  return value.IsEmpty() || value.IsNull() ? std::string() : VariantToString(value);
}

// False when the sink asks to stop.
bool ReportWebListingsProgress(ISLImportProgress& progress, int32_t percent, const std::string& text) {
  // Starts as true, so a sink that leaves the answer alone lets the import go on.
  VARIANT_BOOL go_on = VARIANT_TRUE;
  OleCheck(progress.Progress(percent, text, &go_on));
  return go_on != VARIANT_FALSE;
}

}  // namespace

namespace solvan::tv::web {

std::string WebListingsRequest(std::string_view headend_id, std::string_view device_id, std::string_view country) {
  // Encoding keeps each value inside its own parameter: a headend id of "A&B" goes out as "A%26B"
  // instead of starting a new one.
  return "/V0_1/tribune?mode=schedule&provider=" + EncodeQueryValue(headend_id) +
         "&device=" + EncodeQueryValue(device_id) + "&country=" + EncodeQueryValue(country);
}

}  // namespace solvan::tv::web

TTribuneListingsWizard::TTribuneListingsWizard()
    : MaxTextBytes(solvan::tv::web::kMaxListingsTextBytes), MaxDownloadBytes(solvan::tv::web::kMaxListingsTextBytes) {}

bool TTribuneListingsWizard::Import(ISolvanItem& properties, ITVListingsImportSystem& system,
                                    std::string& error_message) {
  using namespace solvan::tv::web;
  ComPtr<ISolvanLog> log;
  OleCheck(system.get_Log(log.put()));
  ComPtr<ISLImportProgress> progress;
  OleCheck(system.get_Progress(progress.put()));
  OleCheck(log->Write("Starting import"));

  Country = WebListingsProperty(properties, "country");
  HeadendID = WebListingsProperty(properties, "headend-id");
  DeviceID = WebListingsProperty(properties, "device-id");
  IgnoredChannels = SplitCommaText(WebListingsProperty(properties, "ignored-channels"));

  const std::string stem = solvan::tv::ImportTemporaryFileStem(system);
  const std::string archive_path = stem + ".mlz";
  const std::string text_path = stem + ".mlt";

  std::error_code ec;
  // symlink_status looks at the link itself, so a leftover link, even a dangling one, is removed
  // rather than written through.
  if (std::filesystem::exists(std::filesystem::symlink_status(archive_path, ec)) &&
      !std::filesystem::remove(archive_path, ec)) {
    error_message = Format("Failed to delete existing temporary file \"%s\"", {archive_path});
    return false;
  }
  {
    // Cleared so that the message below cannot report an older error; if opening leaves it at
    // zero, EIO is reported instead.
    errno = 0;
    std::ofstream archive(archive_path, std::ios::binary | std::ios::trunc);
    if (!archive) {
      error_message = Format("Failed to create temporary file \"%s\" to download listings : %s",
                             {archive_path, std::strerror(errno ? errno : EIO)});
      return false;
    }

    const std::string request = WebListingsRequest(HeadendID, DeviceID, Country);
    ReportWebListingsProgress(*progress, 0, "Downloading listings. This could take several minutes.");
    try {
      const std::string host = WebListingsHost();
      // The status is not looked at: an error page is caught when it does
      // not unpack.
      DownloadCapped(archive, MaxDownloadBytes, [&](std::ostream& target) {
        DownloadUrlWithProgress("http://" + host + request, target, TimeoutMs, "", "", progress.get(), false, true,
                                std::string(kWebListingsClientID));
      });
      // Closing flushes the last buffered bytes, so a full disk may show only now. The check must
      // follow the close and come before the archive is read.
      archive.close();
      if (archive.fail()) throw std::runtime_error(Format("Failed to write \"%s\"", {archive_path}));
    } catch (const std::exception& e) {
      // The bare text "canceled" is kept as it is, the same answer as a stop after the download
      // gives; other errors are wrapped in the longer message.
      error_message = std::string(e.what()) == "canceled"
                          ? std::string("canceled")
                          : Format("Failed to download updated listings, please try again later : %s", {e.what()});
      return false;
    }
  }

  OleCheck(log->Write("Downloaded listings to " + archive_path));
  if (!ReportWebListingsProgress(*progress, 0, "Download completed, unpacking...")) {
    error_message = "canceled";
    return false;
  }
  // The download cap limits only the compressed bytes, so the importer gets a limit of its own for
  // the inflated text.
  TWebListingsImport import(ComPtr<ITVListingsImportSystem>(&system), IgnoredChannels);
  import.MaxTextBytes = MaxTextBytes;
  return import.ImportArchive(archive_path, text_path, error_message);
}
