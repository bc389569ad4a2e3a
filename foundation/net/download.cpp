/*
 * Downloads over HTTP, HTTPS or from a local file while the caller waits, and sends multipart
 * uploads in the caller's own thread. DownloadUrl keeps a Transfer on its stack, starts RunWorker
 * on it in a thread and waits on its condition variable. There libcurl's callbacks queue reports,
 * which the caller's thread passes to OnProgress. Cancel, a refusal by OnProgress and a timeout
 * all go through stop, which joins the worker before the Transfer goes away. Every easy handle
 * joins the process's share, so cookies set by one request serve the next and GetCookiesForUrl can
 * list them.
 */
#include "foundation/net/download.h"

#include <curl/curl.h>

#include "foundation/net/curl_share.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

using solvan::net::Base64Encode;
using solvan::net::BuildUploadBody;
using solvan::net::EscapeUrlForWire;
using solvan::net::GetDefaultAgent;

namespace {

using Clock = std::chrono::steady_clock;

// ---- process-wide state: libcurl, the shared cookie jar, the default agent ----

std::mutex g_agent_mutex;
// Never destroyed: a download that its owner left running may still start
// while the process ends and its static objects go. Made on first use (under
// g_agent_mutex), so that a plug-in that only uses the URL helpers leaves
// nothing behind when it is unloaded.
std::string& Agent() {
  static std::string& agent = *new std::string("Microsoft Internet Explorer");
  return agent;
}

// The process's one share (curl_share.h); asking for it also initialises libcurl.
CURLSH* TheShare() { return solvan::net::ProcessCurlShare(); }

// A date as days with a fraction, in local time: the Unix epoch maps to 25569.0 and each day adds
// 1, so noon on 2 January 1970 local time gives 25570.5. The zone offset is added by hand because
// time_t counts in UTC.
double NowDate() {
  using namespace std::chrono;
  auto now = system_clock::now();
  time_t t = system_clock::to_time_t(now);
  struct tm lt;
  localtime_r(&t, &lt);
  double ms = static_cast<double>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return 25569.0 + (static_cast<double>(t) + static_cast<double>(lt.tm_gmtoff) + ms / 1000.0) / 86400.0;
}

// Kilobytes for progress; beyond the range of an int they stay at its largest.
int RoundKB(int64_t bytes) {
  // In the default rounding mode halves go to the even number: 1536 bytes give 2, 2560 bytes also
  // give 2. The range is tested before the cast, since converting a double too large for an int is
  // undefined.
  const double kb = std::nearbyint(static_cast<double>(bytes) / 1024.0);
  if (kb >= static_cast<double>(INT_MAX)) return INT_MAX;
  return kb <= 0 ? 0 : static_cast<int>(kb);
}

// An announced length: digits only, else unknown (0); a length too large to
// hold is the largest one.
int64_t ContentLengthOf(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  // strtoll would also take a sign, so the first character is tested here: "-5" and "+5" give 0.
  // Text left after the digits, as in "12, 12", gives 0 as well.
  if (*text < '0' || *text > '9') return 0;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return 0;
  return value;  // strtoll answers LLONG_MAX on overflow
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes in a single pass and leaves a malformed or cut-off escape as it stands: "%41%2" becomes
// "A%2", and "%2541" becomes "%41", not "A". A plus sign is not turned into a blank.
std::string DecodeUrl(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

namespace {

std::string TrimWhitespace(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool IEquals(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The record shared by the waiting caller and the worker.
struct Transfer {
  const TDownloadRequest* req = nullptr;
  std::ostream* target = nullptr;

  std::mutex m;
  std::condition_variable cv;
  // Reports not yet seen by the caller: every change of state in order, and
  // within one state only the latest counts.
  struct Pending {
    int state, received_kb, length_kb;
  };
  std::deque<Pending> pending;
  int received_kb = 0;
  int length_kb = 0;
  // Raised under m by the cancel handle's wake function; the waiting caller sees it and does the
  // actual stopping.
  bool cancel_signal = false;
  bool done = false;
  Clock::time_point last_activity = Clock::now();
  std::string error;

  // Atomic because stop sets it, and the worker's loop and callbacks read it, without holding m.
  std::atomic<bool> abort{false};
  CURLM* multi = nullptr;

  // Worker-only.
  int status = 0;
  int64_t received = 0;
  bool headers_complete = false;
  // Marks a stop that was asked for, so RunWorker can tell the write error it causes in libcurl
  // from a real failure.
  bool stopped_after_headers = false;
  std::string status_error;
  std::vector<std::string> headers;
  TDownloadTiming timing;

  // Stamps activity and signals the caller; false once the caller stopped us.
  bool Report(int new_state, int kb, bool is_length) {
    // A false result makes the calling callback break off the transfer. The activity time stamped
    // here is what the caller's timeout is measured from.
    std::lock_guard<std::mutex> lk(m);
    if (abort) return false;
    last_activity = Clock::now();
    if (is_length)
      length_kb = kb;
    else if (new_state == dsReceiving)
      received_kb = kb;
    // Each entry carries both counters, so a receiving report also knows the length. If 1, 2 and 3
    // KB arrive before the caller wakes, one receiving entry with 3 is left; a change of state
    // adds a new entry.
    Pending p{new_state, received_kb, length_kb};
    if (!pending.empty() && pending.back().state == new_state)
      pending.back() = p;
    else
      pending.push_back(p);
    cv.notify_all();
    return true;
  }
};

// libcurl calls this once for each header line. Returning anything but len makes it fail the
// transfer with a write error, which is how this callback stops one on purpose.
size_t OnHeader(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t len = size * n;
  if (t->abort) return 0;
  std::string line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A bare CR inside a line is read as a blank, so no header splits into two lines.
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or an interim answer) starts over.
    t->headers.clear();
    t->headers.push_back(line);
    // The status is the three digits after the version; anything else is no answer.
    const size_t sp = line.find(' ');
    // Takes up to four characters so that the one after the digits can be checked: "HTTP/1.1 200
    // OK" gives "200 " and status 200, while "HTTP/1.1 2000" gives "2000" and status 0.
    const std::string code = sp == std::string::npos ? std::string() : line.substr(sp + 1, 4);
    const bool three_digits = code.size() >= 3 && std::isdigit(static_cast<unsigned char>(code[0])) &&
                              std::isdigit(static_cast<unsigned char>(code[1])) &&
                              std::isdigit(static_cast<unsigned char>(code[2])) &&
                              (code.size() == 3 || code[3] == ' ');
    t->status = three_digits ? std::atoi(code.substr(0, 3).c_str()) : 0;
    return len;
  }
  if (!line.empty()) {
    // Only the first ": " is replaced, so "Content-Length: 5" is kept as "Content-Length=5". The
    // searches for "location=" and "content-length=" below rely on this form.
    size_t colon = line.find(": ");
    if (colon != std::string::npos) line.replace(colon, 2, "=");
    t->headers.push_back(line);
    return len;
  }
  // The blank line ends one response's headers.
  if (t->status < 200) return len;
  // A redirect without a Location line is a final answer and goes on to the status check. Interim
  // answers and unreadable statuses have returned before this and leave headers_complete unset.
  if (t->status >= 300 && t->status < 400) {
    for (const auto& h : t->headers)
      if (strncasecmp(h.c_str(), "location=", 9) == 0) return len;  // the redirect is followed
  }
  t->headers_complete = true;
  // The message is stored because libcurl will only report a write error for the 0 returned here;
  // RunWorker looks at status_error first.
  if (!t->req->AcceptAnyStatus && t->status != 200) {
    t->status_error = "Failed to open file : " + std::to_string(t->status);
    return 0;
  }
  int64_t length = 0;
  // The loop does not stop at a match, so the last Content-Length line counts. Without one the
  // length stays 0, meaning unknown.
  for (const auto& h : t->headers)
    if (strncasecmp(h.c_str(), "content-length=", 15) == 0) length = ContentLengthOf(h.c_str() + 15);
  t->timing.ContentLength = length;
  if (!t->Report(dsLengthKnown, RoundKB(length), true)) return 0;
  if (t->req->HeadersOnly) {
    t->stopped_after_headers = true;
    return 0;
  }
  return len;
}

size_t OnBody(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t len = size * n;
  // Bytes that come before a final set of headers, such as a redirect's page, are reported as
  // taken but not written, so they neither reach the target nor count as received.
  if (t->abort || !t->headers_complete) return t->headers_complete ? 0 : len;
  if (t->received == 0 && len > 0) {
    t->timing.FirstData = NowDate();
    t->timing.FirstDataTick = Clock::now();
  }
  if (t->target) {
    t->target->write(data, static_cast<std::streamsize>(len));
    // A target that fails, for example on a full disk, ends the transfer; the caller gets it as
    // "Send request failed" with libcurl's write error number, 23.
    if (!*t->target) return 0;
  }
  t->received += static_cast<int64_t>(len);
  if (!t->Report(dsReceiving, RoundKB(t->received), false)) return 0;
  return len;
}

// libcurl calls this when the connection is ready and before the request goes out, again for the
// request after a redirect. Neither state touches the counters, so the 0 passed here does not
// reset them.
int OnPrereq(void* self, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(self);
  if (!t->Report(dsConnected, 0, false) || !t->Report(dsWaitingForResponse, 0, false)) return CURL_PREREQFUNC_ABORT;
  return CURL_PREREQFUNC_OK;
}

void CopyLocalFile(const std::string& path, std::ostream* target) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + path + "\"");
  if (target) *target << in.rdbuf();
}

// Turns libcurl's codes into a few fixed messages. Only the default case carries the number and
// libcurl's text, with the transfer's own error buffer preferred to the general wording.
[[noreturn]] void RaiseCurl(CURLcode rc, const char* errbuf) {
  const std::string msg = errbuf && *errbuf ? errbuf : curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      throw std::runtime_error("Connect failed");
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      throw std::runtime_error("Open Request failed");
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      throw std::runtime_error("Read file failed");
    default:
      throw std::runtime_error("Send request failed : (" + std::to_string(static_cast<int>(rc)) + ") , " + msg);
  }
}

// A test's own certificate authority (SOLVAN_TEST_CA_FILE, for a loopback
// https server) takes the place of the bundle file; the system's authorities
// stay trusted through the certificate folder. Verification stays on.
const char* TestCertificateFile() {
  const char* file = std::getenv("SOLVAN_TEST_CA_FILE");
  return file && *file ? file : nullptr;
}

// Settings common to downloads and uploads. libcurl copies the strings given to these options, so
// the temporaries may go at once. The caller owns the handle and must clean it up.
CURL* NewEasy(const std::string& url, const std::string& agent) {
  CURL* easy = curl_easy_init();
  if (!easy) throw std::runtime_error("InternetOpen failed");
  curl_easy_setopt(easy, CURLOPT_URL, EscapeUrlForWire(url).c_str());
  curl_easy_setopt(easy, CURLOPT_SHARE, TheShare());
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.empty() ? GetDefaultAgent().c_str() : agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Limits where a Location header may lead: a redirect to ftp, for instance, fails instead of
  // being followed.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // Keeps libcurl from using signals for its timeouts; they act on the whole process, while this
  // handle runs in a worker thread.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca_file = TestCertificateFile()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file);
  return easy;
}

// Runs in the worker thread. Failures leave as exceptions, which DownloadUrl's thread function
// stores for the caller; an abort simply returns, because the caller already knows why it stopped.
void RunWorker(Transfer& t) {
  const TDownloadRequest& req = *t.req;
  std::string host, path;
  int port = 0, scheme = 0;
  if (!CrackUrl(req.Url, host, path, port, scheme)) throw std::runtime_error("Open Request failed");
  // A local file bypasses libcurl and sends no reports, so status stays 0 and DownloadUrl returns
  // 0 for it.
  if (scheme == INTERNET_SCHEME_FILE) {
    CopyLocalFile(path, t.target);
    return;
  }
  if (scheme != INTERNET_SCHEME_HTTP && scheme != INTERNET_SCHEME_HTTPS) throw std::runtime_error("Open Request failed");
  if (!t.Report(dsConnecting, 0, false)) return;
  t.timing.ConnectStart = NowDate();

  // Starts out empty so that RaiseCurl can tell whether libcurl wrote a message. It must live as
  // long as the handle that points to it.
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* easy = NewEasy(req.Url, req.Agent);
  // libcurl does not copy this list, so it may be freed only when the transfer is over.
  struct curl_slist* extra = nullptr;
  if (req.Reload) {
    extra = curl_slist_append(extra, "Cache-Control: no-cache");
    extra = curl_slist_append(extra, "Pragma: no-cache");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, extra);
  }
  if (!req.UserName.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, req.UserName.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, req.Password.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  }
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnPrereq);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_multi_add_handle(t.multi, easy);

  CURLcode result = CURLE_OK;
  // curl_multi_perform does what it can without waiting, and curl_multi_poll then sleeps until a
  // socket is ready, a second has passed or stop calls curl_multi_wakeup. This lets an abort end
  // the wait early, which a blocking curl_easy_perform would not allow.
  int running = 1;
  while (!t.abort) {
    CURLMcode mc = curl_multi_perform(t.multi, &running);
    if (mc != CURLM_OK) {
      result = CURLE_SEND_ERROR;
      break;
    }
    if (!running) break;
    curl_multi_poll(t.multi, nullptr, 0, 1000, nullptr);
  }
  // The transfer's own result comes only through this queue, and must be read before the handle is
  // removed, which makes the message invalid.
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(t.multi, &queued))
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  curl_multi_remove_handle(t.multi, easy);
  curl_easy_cleanup(easy);
  curl_slist_free_all(extra);
  if (t.abort) return;

  // The order matters: a refused status and a stop after the headers both show up in result as a
  // write error, so they are sorted out before RaiseCurl sees it.
  if (!t.status_error.empty()) throw std::runtime_error(t.status_error);
  if (t.stopped_after_headers) result = CURLE_OK;
  if (result != CURLE_OK) RaiseCurl(result, errbuf);
  if (!t.headers_complete) throw std::runtime_error("Query info failed");
  t.timing.EndTime = NowDate();
  t.timing.EndTick = Clock::now();
  // An empty body is a failure, also with AcceptAnyStatus set; only a request for the headers
  // alone may end with nothing received.
  if (!req.HeadersOnly && t.received == 0) throw std::runtime_error("Failed to download file, it has zero length");
}

}  // namespace

// ---- TCancelHandle ----

void TCancelHandle::Set() {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard<std::mutex> lk(m_);
    set_ = true;
    for (auto& [id, w] : waiters_) wake.push_back(w);
  }
  for (auto& w : wake) w();
}

// Clears only the flag. Subscribers stay, and a download that has already been signalled still
// ends as cancelled.
void TCancelHandle::Reset() {
  std::lock_guard<std::mutex> lk(m_);
  set_ = false;
}

bool TCancelHandle::IsSet() const {
  std::lock_guard<std::mutex> lk(m_);
  return set_;
}

int TCancelHandle::Subscribe(std::function<void()> wake) {
  bool already;
  int id;
  {
    std::lock_guard<std::mutex> lk(m_);
    // Adding the waiter and reading set_ under one lock leaves no gap: a Set that came before
    // shows in already, and a later one finds the waiter in the list. A download begun with a
    // handle already set is therefore cancelled too.
    id = next_++;
    waiters_.emplace_back(id, wake);
    already = set_;
  }
  if (already) wake();
  return id;
}

void TCancelHandle::Unsubscribe(int id) {
  std::lock_guard<std::mutex> lk(m_);
  std::erase_if(waiters_, [id](const auto& w) { return w.first == id; });
}

// ---- URLs ----

bool CrackUrl(const std::string& url, std::string& host, std::string& path, int& port, int& scheme) {
  // The results are cleared first, so a failure leaves no values of an earlier call behind. An
  // unknown scheme is not a failure here: it comes back as -1, and the download and upload code
  // refuse it.
  host.clear();
  path.clear();
  port = 0;
  scheme = -1;
  size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  std::string s = url.substr(0, colon);
  if (IEquals(s, "http")) {
    scheme = INTERNET_SCHEME_HTTP;
    port = 80;
  } else if (IEquals(s, "https")) {
    scheme = INTERNET_SCHEME_HTTPS;
    port = 443;
  } else if (IEquals(s, "file")) {
    scheme = INTERNET_SCHEME_FILE;
  } else {
    scheme = -1;
  }
  std::string rest = url.substr(colon + 3);
  size_t hash = rest.find('#');
  if (hash != std::string::npos) rest.resize(hash);
  size_t slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  std::string p = slash == std::string::npos ? "/" : rest.substr(slash);
  if (!p.empty() && p[0] == '?') p = "/" + p;
  // A user name and password before the last @ are dropped, not returned.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::string h = authority;
  // An IPv6 address has colons of its own, so the port is looked for only after the closing
  // bracket: "[::1]:8080" gives host "[::1]" and port 8080.
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    h = authority.substr(0, close + 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') {
      port = std::atoi(authority.c_str() + close + 2);
    }
  } else {
    size_t pc = authority.rfind(':');
    if (pc != std::string::npos) {
      std::string digits = authority.substr(pc + 1);
      // Five digits at most keep atoi within range; 65536 to 99999 still pass here and are refused
      // by the range check below.
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5)
        return false;
      port = std::atoi(digits.c_str());
      h = authority.substr(0, pc);
    }
  }
  if (port < 0 || port > 65535) return false;
  host = DecodeUrl(h);
  path = DecodeUrl(p);
  // An over-long host is emptied and so refused, except for a file URL. An over-long path comes
  // back empty while the call still succeeds.
  if (host.size() > 1024) host.clear();
  if (path.size() > 1024) path.clear();
  if (scheme != INTERNET_SCHEME_FILE && host.empty()) return false;
  return true;
}

// For a single value, not a whole URL: delimiters are escaped too, so "a b&c" becomes "a%20b%26c".
// The bytes are read as unsigned, since isalnum and the index into kHex must not get negative
// numbers.
std::string solvan::net::EncodeQueryValue(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// For a whole URL: delimiters and existing percent signs stay, so escapes are not doubled and "a
// b%20c" becomes "a%20b%20c". Bytes from 0x7F up are escaped one by one, as UTF-8 text needs.
std::string solvan::net::EscapeUrlForWire(const std::string& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// ---- DownloadUrl ----

int DownloadUrl(const TDownloadRequest& request, std::ostream* target) {
  // Comes first because curl_multi_init needs libcurl to be initialised.
  TheShare();
  Transfer t;
  t.req = &request;
  t.target = target;
  t.multi = curl_multi_init();
  if (!t.multi) throw std::runtime_error("InternetOpen failed");

  int cancel_id = 0;
  if (request.Cancel) {
    cancel_id = request.Cancel->Subscribe([&t] {
      std::lock_guard<std::mutex> lk(t.m);
      t.cancel_signal = true;
      t.cv.notify_all();
    });
  }

  std::thread worker([&t] {
    // An exception that left a thread function would end the process. Its text is stored instead
    // and thrown again in the caller's thread; after an abort it is ignored, because the caller
    // has its own exception to throw.
    try {
      RunWorker(t);
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lk(t.m);
      if (!t.abort) t.error = e.what();
    }
    std::lock_guard<std::mutex> lk(t.m);
    t.done = true;
    t.cv.notify_all();
  });

  // Stopping aborts the worker's blocking wait and waits for it without limit.
  auto stop = [&] {
    // The flag is set before the wakeup, so the worker finds it when the poll returns; a wakeup
    // that comes between two polls ends the next one. Calling stop twice does no harm, since
    // joinable is false after the first join.
    t.abort = true;
    curl_multi_wakeup(t.multi);
    if (worker.joinable()) worker.join();
  };
  // Runs on every way out, including an exception thrown by OnProgress. The worker is stopped
  // first because it still uses multi, timing and headers; only then are they released or copied,
  // so Timing and Headers are filled after a failure too. Declared after worker, it is destroyed
  // earlier, and a std::thread destroyed while still joinable would end the process.
  struct Cleanup {
    std::function<void()> f;
    ~Cleanup() { f(); }
  } cleanup{[&] {
    stop();
    if (request.Cancel) request.Cancel->Unsubscribe(cancel_id);
    curl_multi_cleanup(t.multi);
    if (request.Timing) *request.Timing = t.timing;
    if (request.Headers) *request.Headers = t.headers;
  }};

  // Limits the time without activity, not the whole download. With zero or less, the first wait
  // that finds nothing to do ends in a timeout.
  const auto timeout = std::chrono::milliseconds(std::max(0, request.TimeoutMs));
  for (;;) {
    std::unique_lock<std::mutex> lk(t.m);
    bool woke = t.cv.wait_for(lk, timeout, [&] { return t.done || t.cancel_signal || !t.pending.empty(); });
    if (t.cancel_signal) {
      lk.unlock();
      stop();
      throw EDownloadCanceled();
    }
    // Reports still pending go out before the end, so the caller sees the last one.
    if (!t.pending.empty()) {
      Transfer::Pending p = t.pending.front();
      t.pending.pop_front();
      // Without a callback the queue is still emptied, or the wait would never sleep again.
      if (!request.OnProgress) continue;
      // The lock is released for the callback, so the worker can go on reporting meanwhile, and
      // the callback may itself set the cancel handle, whose wake function takes the same lock.
      lk.unlock();
      bool cancel = false;
      request.OnProgress(p.state, p.received_kb, p.length_kb, cancel);
      if (cancel) {
        stop();
        throw EDownloadCanceled();
      }
      continue;
    }
    if (t.done) break;
    if (!woke) {
      // Idle time is cut to whole seconds. With 1500 ms the first silent wait ends at 1 second,
      // and 1000 is below 1500; the second ends at about 3 seconds, and the exception carries 3.
      auto idle = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t.last_activity).count();
      if (idle * 1000 >= request.TimeoutMs) {
        lk.unlock();
        stop();
        throw EDownloadTimeout(static_cast<int>(idle));
      }
    }
  }
  // After the join nothing else writes to the transfer, so error and status are read without the
  // lock.
  worker.join();
  if (!t.error.empty()) throw std::runtime_error(t.error);
  return t.status;
}

int DownloadUrl(const std::string& url, std::ostream& target, int timeout_ms) {
  TDownloadRequest r;
  r.Url = url;
  r.TimeoutMs = timeout_ms;
  return DownloadUrl(r, &target);
}

TDownloadProgress TProgressWrapper(TProgressSink sink) {
  return [sink](int state, int received_kb, int length_kb, bool& cancel) {
    int percent = 0;
    std::string text;
    switch (state) {
      case dsConnecting:
        text = "Connecting...";
        break;
      case dsConnected:
        text = "Connected";
        break;
      case dsWaitingForResponse:
        text = "Waiting for response...";
        break;
      default:
        // Serves both the length and the receiving states. 512 of 2048 KB give 25 percent and "512
        // / 2048 KB"; with an unknown length the percentage stays 0, which also avoids dividing by
        // zero.
        if (length_kb > 0) {
          percent = static_cast<int>(static_cast<double>(received_kb) / length_kb * 100.0);
          text = std::to_string(received_kb) + " / " + std::to_string(length_kb) + " KB";
        } else {
          text = std::to_string(received_kb) + " KB";
        }
    }
    if (!sink(percent, text)) cancel = true;
  };
}

int DownloadUrlWithProgress(const std::string& url, std::ostream& target, int timeout_ms, const std::string& user,
                            const std::string& password, TProgressSink sink, bool reload, bool accept_any,
                            const std::string& agent) {
  TDownloadRequest r;
  r.Url = url;
  r.TimeoutMs = timeout_ms;
  r.UserName = user;
  r.Password = password;
  // An empty sink must leave OnProgress unset: wrapped, it would throw when the first report
  // called it.
  if (sink) r.OnProgress = TProgressWrapper(std::move(sink));
  r.Reload = reload;
  r.AcceptAnyStatus = accept_any;
  r.Agent = agent;
  return DownloadUrl(r, &target);
}

// ---- upload ----

const char kUploadBoundary[] = "7B3E9A15C04D4F2B8E6A1D9C5F2B7A30";
static const char kDefaultUploadName[] = "4A9C2E7F1B3D5A6C8E0F2B4D6A8C0E1F";

// Each three bytes make four characters, and a rest of one or two is padded with "=": "A" gives
// "QQ==" and "AB" gives "QUI=". The casts to uint8_t keep a negative char from spreading its sign
// bits over the other bytes.
std::string solvan::net::Base64Encode(const std::string& in) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += k[v & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8);
    out += k[v >> 18];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string solvan::net::BuildUploadBody(const std::string* file_bytes, const std::vector<std::string>& fields,
                            const TUploadSettings& settings) {
  const std::string B = kUploadBoundary;
  std::string body;
  // A null pointer means no file part at all, while an empty string still sends a part without
  // content.
  if (file_bytes) {
    body += "--" + B + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + settings.FieldName + "\"; filename=\"" +
            (settings.FileName.empty() ? std::string(kDefaultUploadName) : settings.FileName) + "\"\r\n";
    body += "Content-Type: " + settings.ContentType + "\r\n";
    if (settings.Base64) body += "Content-Transfer-Encoding: base64\r\n";
    body += "\r\n";
    body += settings.Base64 ? Base64Encode(*file_bytes) : *file_bytes;
    body += "\r\n--" + B + "--\r\n";
  }
  for (const auto& line : fields) {
    // Only the first "=" separates, so "q=a=b" is field "q" with value "a=b". Lines with a blank
    // name or value are left out; otherwise the value keeps its outer blanks.
    size_t eq = line.find('=');
    std::string name = TrimWhitespace(eq == std::string::npos ? line : line.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (name.empty() || TrimWhitespace(value).empty()) continue;
    body += "--" + B + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    // Field values are encoded whatever settings.Base64 says; that setting governs the file part
    // alone.
    body += Base64Encode(value);
    body += "\r\n--" + B + "--\r\n";
  }
  return body;
}

static size_t AppendText(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

std::string HttpUploadFile(const std::string& url, const std::string* file_bytes,
                           const std::vector<std::string>& fields, const TUploadSettings& settings) {
  TheShare();
  std::string host, path;
  int port = 0, scheme = 0;
  if (!CrackUrl(url, host, path, port, scheme) ||
      (scheme != INTERNET_SCHEME_HTTP && scheme != INTERNET_SCHEME_HTTPS))
    throw std::runtime_error("Open Request failed");
  const std::string body = BuildUploadBody(file_bytes, fields, settings);
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* easy = NewEasy(url, "");
  struct curl_slist* headers =
      curl_slist_append(nullptr, (std::string("Content-Type: multipart/form-data; boundary=") + kUploadBoundary).c_str());
  // A header given without a value tells libcurl to leave out its own Expect header.
  headers = curl_slist_append(headers, "Expect:");
  std::string response;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // libcurl keeps only a pointer to the body, so it must outlive the transfer. The size is given
  // separately because file bytes may contain zeros, at which a C string would end.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendText);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(easy);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  // An upload has its own wording for a broken answer, so these codes are caught before RaiseCurl.
  // The HTTP status is not examined: the page of a 404 is returned as text like any other answer.
  if (rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE) throw std::runtime_error("Failed to read");
  if (rc != CURLE_OK) RaiseCurl(rc, errbuf);
  return TrimWhitespace(response);
}

// ---- plain GET ----

void HttpGetToStream(const std::string& url, std::string& out) {
  std::ostringstream buf;
  TDownloadRequest r;
  r.Url = url;
  r.TimeoutMs = 30000;
  // On failure the caller still gets whatever had arrived, and then the original exception.
  try {
    DownloadUrl(r, &buf);
  } catch (...) {
    out = buf.str();
    throw;
  }
  out = buf.str();
}

// ---- agent and cookies ----

void SetDefaultAgent(const std::string& agent) {
  // Takes effect for handles made afterwards; a transfer already set up keeps the agent it was
  // given.
  std::lock_guard<std::mutex> lk(g_agent_mutex);
  Agent() = agent;
}

// Returns a copy made under the lock, so a later SetDefaultAgent cannot change the text while a
// caller uses it.
std::string solvan::net::GetDefaultAgent() {
  std::lock_guard<std::mutex> lk(g_agent_mutex);
  return Agent();
}

void solvan::net::PrepareDownloads() { TheShare(); }

std::string solvan::net::GetCookiesForUrl(const std::string& url) {
  std::string host, path;
  int port = 0, scheme = 0;
  if (!CrackUrl(url, host, path, port, scheme)) return "";
  TheShare();
  // This handle makes no request; joining the share is enough for it to see the cookies of every
  // transfer. The list it returns belongs to this function, hence the free at the end.
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_SHARE, TheShare());
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  struct curl_slist* list = nullptr;
  curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list);
  std::string result;
  const time_t now = time(nullptr);
  for (auto* c = list; c; c = c->next) {
    // domain, subdomains, path, secure, expiry, name, value
    std::vector<std::string> f;
    std::string line = c->data;
    size_t start = 0;
    for (;;) {
      size_t tab = line.find('\t', start);
      f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (f.size() < 7) continue;
    std::string domain = f[0];
    // libcurl marks HttpOnly cookies with this ten-character prefix on the domain; taking it off
    // lets them match and be returned like the others.
    if (domain.rfind("#HttpOnly_", 0) == 0) domain = domain.substr(10);
    bool subdomains = f[1] == "TRUE";
    if (!domain.empty() && domain[0] == '.') {
      domain = domain.substr(1);
      subdomains = true;
    }
    bool host_ok = strcasecmp(host.c_str(), domain.c_str()) == 0 ||
                   (subdomains && host.size() > domain.size() &&
                    strcasecmp(host.c_str() + host.size() - domain.size(), domain.c_str()) == 0 &&
                    host[host.size() - domain.size() - 1] == '.');
    if (!host_ok) continue;
    if (path.rfind(f[2], 0) != 0) continue;
    if (f[3] == "TRUE" && scheme != INTERNET_SCHEME_HTTPS) continue;
    long long expiry = std::atoll(f[4].c_str());
    // An expiry of 0 marks a session cookie, which has no end date and is kept.
    if (expiry != 0 && expiry < now) continue;
    if (!result.empty()) result += "; ";
    result += f[5] + "=" + f[6];
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);
  return result;
}
