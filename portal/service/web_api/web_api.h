// The calls through which the portal deliverables talk to the portal's web
// services (sign-in tokens, the service directory, page stamps, the version
// check), the readers of their replies, and the URL check that every generic
// download passes.
//
// Threading: the functions keep no state of their own (the portal address is
// read from the registry at each call) and may run on any thread; each web
// call blocks its caller until the reply is complete, the request fails or
// nothing arrived for the time-out. None of them raises except CheckUrlOrRaise.
//
// No trace line and no failure text holds a password or a token: quoted
// addresses lose their query.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/objects/item.h"

namespace solvan::portal {

// The installation key's value naming the portal: "host" or "host:port",
// reached over https, or "http://host[:port]" for plain http.
inline constexpr std::string_view kPortalHostValue = "portal-host";
inline constexpr std::string_view kPartnerCode = "kqtd";

struct TPortalAddress {
  std::string Scheme;     // "https" or "http"
  std::string Authority;  // host or host:port; empty when no portal is set
  std::string Host;       // the host name alone: the portal domain of CheckUrl
};

// The portal as the registry names it now.
TPortalAddress GetPortalAddress();

// The addresses of the calls, each query value percent-encoded.
std::string PasswordTokenUrl(const std::string& portal_id, const std::string& password);
std::string TokenLoginUrl(const std::string& token);
std::string ServiceDirectoryUrl();
std::string PageStampUrl(const std::string& space_id);
std::string VersionCheckUrl(const std::string& v1, const std::string& v2, const std::string& v3);
std::string BandwidthTestUrl();

// The address as failure texts and traces quote it: without query and fragment.
std::string AddressWithoutQuery(const std::string& url);
// Percent-encodes everything but letters, digits and "-._~".
std::string EncodeQueryValue(std::string_view value);

struct TLatestVersion {
  std::string DownloadUrl;
  std::string InfoUrl;
  std::string Version;  // "v1.v2.v3.0", empty without a Latest element
  std::string Note;
};

struct TVersionCheck {
  int Outcome = 2;  // 0 up to date, 1 newer version offered, 2 check failed, 3 errors
  std::string Note;
  std::string InfoUrl;
  bool PageFetched = false;
};

// The readers of the token replies; they raise the failure texts of the calls
// (the password hidden in the quoted status line).
std::string TokenFromReply(const std::string& reply, const std::string& password);
void CheckLoginReply(const std::string& reply);

// The version check of the base service for the host's version text.
TVersionCheck CheckVersion(const std::string& app_version);

}  // namespace solvan::portal

bool RequestPasswordToken(const std::string& portal_id, const std::string& password, std::string& token,
                          int timeout_ms);
bool TokenLogin(const std::string& token, int timeout_ms);
// The reply body into `out` (status 200 only).
bool FetchToStream(const std::string& url, std::string& out, int timeout_ms);
std::optional<std::string> FetchToMemoryStream(const std::string& url, int timeout_ms);
std::optional<std::string> FetchServiceDirectory(int timeout_ms);

// Portal error code -> description of any portal reply, namespaces dropped.
solvan::com::ComPtr<TDictionary> ReadPortalErrors(const std::string& reply);
std::string ExtractBeaconUrl(const std::string& reply);
solvan::portal::TLatestVersion ParseLatestVersion(const std::string& reply);
int CompareVersions(const std::string& a, const std::string& b);
std::string GetDomAttributeDef(xmlNodePtr node, const std::string& name, const std::string& def);

// Raised inside the URL check; its message is the code in decimal.
class ECheckUrlException : public std::runtime_error {
 public:
  explicit ECheckUrlException(int code) : std::runtime_error(std::to_string(code)), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// 0 when the URL may be fetched for a requester; otherwise the reason: 1 blank,
// 2 scheme, 3 port, 4 numeric host malformed or private, 5 outside the portal
// domain, 6 host blank or with bad characters, 7 path blank, -1 other.
int CheckUrl(const std::string& url);
void CheckUrlOrRaise(const std::string& url);
