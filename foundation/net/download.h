// HTTP download and upload over libcurl. A download runs on a worker thread
// while the caller waits with an inactivity time-out, a cancel handle and a
// progress callback; every failure is an exception with an English message.
// All downloads of a process share one cookie jar. Certificates are always
// checked; the environment variable SOLVAN_TEST_CA_FILE adds a test's own
// certificate authority to the system's (those of its certificate folder).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class EDownloadCanceled : public std::runtime_error {
 public:
  EDownloadCanceled() : std::runtime_error("canceled") {}
};

class EDownloadTimeout : public std::runtime_error {
 public:
  explicit EDownloadTimeout(int seconds)
      : std::runtime_error("Download timed out after " + std::to_string(seconds) + " seconds") {}
};

// Progress states.
enum TDownloadState : int {
  dsConnecting = 0,
  dsConnected = 1,
  dsWaitingForResponse = 2,
  dsLengthKnown = 3,
  dsReceiving = 4,
};

// Filled by a download: local date-times (DATE) and the announced length in
// bytes. The first data and the end also on the monotonic clock, for a
// duration that a change of the wall clock cannot make negative or huge.
struct TDownloadTiming {
  double ConnectStart = 0;
  double FirstData = 0;
  double EndTime = 0;
  int64_t ContentLength = 0;
  std::chrono::steady_clock::time_point FirstDataTick{};
  std::chrono::steady_clock::time_point EndTick{};
};

// Stops a running download from any thread, like a signalled event.
class TCancelHandle {
 public:
  void Set();
  void Reset();
  bool IsSet() const;

  // For the waiting download: called once when the handle is set.
  int Subscribe(std::function<void()> wake);
  void Unsubscribe(int id);

 private:
  mutable std::mutex m_;
  bool set_ = false;
  int next_ = 1;
  std::vector<std::pair<int, std::function<void()>>> waiters_;
};

// (state, received KB, length KB, in-out cancel)
using TDownloadProgress = std::function<void(int state, int received_kb, int length_kb, bool& cancel)>;

struct TDownloadRequest {
  std::string Url;
  int TimeoutMs = 10000;  // inactivity, not total time
  std::string UserName;
  std::string Password;
  TDownloadProgress OnProgress;
  bool Reload = false;  // always fetch from the server
  std::string Agent;    // empty: the process's default agent
  bool AcceptAnyStatus = false;
  std::vector<std::string>* Headers = nullptr;  // receives "Name=value" lines
  bool HeadersOnly = false;
  TDownloadTiming* Timing = nullptr;
  std::shared_ptr<TCancelHandle> Cancel;
};

// The scheme numbers of CrackUrl.
constexpr int INTERNET_SCHEME_HTTP = 3;
constexpr int INTERNET_SCHEME_HTTPS = 4;
constexpr int INTERNET_SCHEME_FILE = 5;

// Splits a URL into host, path (with its query) and port, decoding escapes for
// callers that read the parts; a part over 1024 characters comes back empty.
// Answers false for a text that is not a URL.
bool CrackUrl(const std::string& url, std::string& host, std::string& path, int& port, int& scheme);
// Percent decoding as CrackUrl does it: "%XX" becomes the byte, "+" stays, and
// a broken escape stays as written.
std::string DecodeUrl(const std::string& text);

namespace solvan::net {

// The URL as it goes on the wire: exactly as given, except characters that a
// URL may not hold (blanks, controls, non-ASCII bytes, quotes) are escaped.
std::string EscapeUrlForWire(const std::string& url);

// A value for a URL's query: every byte but letters, digits and "-._~" as
// "%XX", so that no value can add a parameter, a fragment or an escape.
std::string EncodeQueryValue(std::string_view value);

}  // namespace solvan::net

// Downloads into target (may be null with HeadersOnly); answers the HTTP status.
int DownloadUrl(const TDownloadRequest& request, std::ostream* target);
int DownloadUrl(const std::string& url, std::ostream& target, int timeout_ms);

// The sink of DownloadUrlWithProgress: (percent, text) → whether to go on.
using TProgressSink = std::function<bool(int percent, const std::string& text)>;
// Turns download progress into percent and text for a sink.
TDownloadProgress TProgressWrapper(TProgressSink sink);
int DownloadUrlWithProgress(const std::string& url, std::ostream& target, int timeout_ms, const std::string& user,
                            const std::string& password, TProgressSink sink, bool reload, bool accept_any,
                            const std::string& agent = "");

struct TUploadSettings {
  std::string FieldName = "userfile";
  std::string FileName;  // empty: a fixed name of 32 hexadecimal digits
  std::string ContentType = "application/octet-stream";
  bool Base64 = true;
};
namespace solvan::net {
// The multipart body exactly as it is sent; fields are "name=value" lines.
std::string BuildUploadBody(const std::string* file_bytes, const std::vector<std::string>& fields,
                            const TUploadSettings& settings);
}  // namespace solvan::net
// POSTs the file (may be null) and fields; answers the response text, trimmed.
std::string HttpUploadFile(const std::string& url, const std::string* file_bytes,
                           const std::vector<std::string>& fields, const TUploadSettings& settings = {});
extern const char kUploadBoundary[];

// A plain GET of the URL into text, with the inactivity time-out of DownloadUrl.
void HttpGetToStream(const std::string& url, std::string& out);

// The agent sent when a request names none; "Microsoft Internet Explorer" until set.
void SetDefaultAgent(const std::string& agent);
namespace solvan::net {

std::string GetDefaultAgent();

}  // namespace solvan::net


namespace solvan::net {

// Starts libcurl and the process's share, once; cheap afterwards. Call it on
// the main thread before handing downloads to a thread of one's own, so that
// libcurl's global start never races the end of the process.
void PrepareDownloads();

// The cookies the shared jar would send to the URL, as "name=value; name=value".
std::string GetCookiesForUrl(const std::string& url);

std::string Base64Encode(const std::string& bytes);

}  // namespace solvan::net
