// The usage log: plug-ins record usage events (a name and a few values) as
// lines of "inst/inst.dat" in the data folder, and once a day the user-interface
// instance sends the collected lines as one XML document to the usage service.
// "inst/ludt.dat" holds the packed local date-time of the last upload.
//
// Before sending, the upload moves the log aside to its own file
// ("inst/inst.upload") and deletes only that file once the service confirms,
// so events recorded while an upload runs go into a fresh log and are sent the
// next time. A batch whose upload failed stays in the upload file and goes out
// again, together with the newer lines, at the next daily start.
#pragma once

#include "foundation/text_utils.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ref_counted.h"
#include "interfaces/host.h"
#include "platform/oleauto/oleauto.h"

namespace solvan::system {

// The path under the usage service's host that receives the upload.
inline constexpr std::string_view kUsageUploadPath = "/solvan/uploadMetrics.php";
// The setting (a text value under the installation's key, HKEY_LOCAL_MACHINE)
// naming the usage service's host: "host", "host:port" or a URL with scheme
// and host. A bare host is reached over HTTPS.
inline constexpr std::string_view kUsageServerValue = "usage-server";

}  // namespace solvan::system

// ---- Comma text ----


// ---- Files ----

struct TUsageFiles {
  std::string Log;     // the usage log, "inst.dat"
  std::string Stamp;   // the upload stamp, "ludt.dat"
  std::string Upload;  // the batch being sent, "inst.upload"

  // The three files in `folder` (ending in "/").
  static TUsageFiles InFolder(const std::string& folder);
  // The three files in the data folder's "inst/" folder.
  static TUsageFiles InDataFolder();
};

// ---- Recording ----

namespace solvan::system {

// The usage line without its line end: the event name in lower case, one
// "name=value" field per value of the item in item order (name trimmed and in
// lower case, value text trimmed, Null and Empty giving an empty text), and
// "t=" with `unix_time`, joined as comma text. Raises when a value cannot be
// turned into text or the item fails.
std::string FormatUsageLine(const std::string& event_name, ISolvanItem* values, int64_t unix_time);
// Appends one line (with CR LF) to the log, creating its folder and the file
// when needed. Concurrent writers of this and other processes take turns; the
// upload moving the file aside sends no writer's line into the moved file after
// it was read. Raises on failure.
void AppendUsageLine(const std::string& log_file, const std::string& line);

}  // namespace solvan::system

// The usage-event object every system object hands out. It keeps no state but
// the log file it writes to; failures drop the event silently.
class TSolvanInstrumentation : public solvan::com::TRefCounted<ISolvanInstrumentation> {
 public:
  // Writes to the data folder's log.
  TSolvanInstrumentation();
  explicit TSolvanInstrumentation(std::string log_file);
  void RecordEvent(const std::string& event_name, ISolvanItem* values) override;

 private:
  std::string log_file_;
};

namespace solvan::system {

solvan::com::ComPtr<ISolvanInstrumentation> NewSolvanInstrumentation();

}  // namespace solvan::system

// ---- The daily upload ----

// Creates or overwrites the stamp with the packed form of `now` in decimal.
void WriteUploadStamp(const std::string& stamp_file, DATE now);
void WriteUploadStamp(const std::string& stamp_file);

namespace solvan::system {

// Decides whether an upload is due at `now`: false without any usage lines
// (neither log nor pending batch); false after writing the stamp when there is
// none yet; otherwise true unless the stamp's first line decodes to a time less
// than 23 hours away from now (either direction). A stamp that is empty, not a
// number or no valid packed date-time counts as due.
bool UsageUploadDue(const TUsageFiles& files, DATE now);

// The document sent: root "doc", one element per line named after its event
// with one attribute per "name=value" field; lines whose element or attributes
// cannot be made are passed over. UTF-8 with its XML declaration.
std::string BuildUsageDocument(const std::vector<std::string>& lines);
// True when the answer is an XML document whose root element's local name is
// "success" without regard to case.
bool IsUploadConfirmed(const std::string& answer);
// The upload address from the setting's value; empty when the value is empty.
std::string UsageUploadUrl(const std::string& server);

// One upload, synchronously: move the log into the pending batch, send the
// batch, and on confirmation write the stamp and delete the batch. An empty
// batch only writes the stamp. Answers true when confirmed or empty; false
// (files left as they are) on any failure.
bool RunUsageUpload(const TUsageFiles& files, const std::string& url);

}  // namespace solvan::system

// The upload on a thread of idle priority that ends by itself; the object
// only lets a caller wait for the end.
class TUploadThread {
 public:
  static std::shared_ptr<TUploadThread> Start(TUsageFiles files, std::string url);
  // Waits up to timeout_ms for the end; true when it has ended.
  bool WaitFor(int timeout_ms);
  // Whether the upload ended confirmed (valid after the end).
  bool Succeeded() const { return succeeded_; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> succeeded_{false};
};

// The check at the end of the user-interface instance's construction: starts
// the upload to the configured usage service when one is due. Answers the
// started upload, or null. Never raises.
std::shared_ptr<TUploadThread> CheckUsageUpload();
// The same for given files, address and time (an empty address starts nothing).
std::shared_ptr<TUploadThread> CheckUsageUpload(const TUsageFiles& files, const std::string& url, DATE now);
