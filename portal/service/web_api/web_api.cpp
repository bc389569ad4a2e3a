/*
 * Builds request addresses from the portal host kept in the registry, fetches them as text and
 * reduces the replies to tokens, error dictionaries, version data or result codes. Sign-in takes
 * two calls in order: RequestPasswordToken yields the token that TokenLogin then sends.
 * CheckVersion chains address, fetch, error reader and version reader, and reads the version data
 * only when the error reader found nothing. FetchText, ParseReply and the token reply readers
 * report failure by raising; the functions that call them for a requester catch this and return
 * false, an empty result or a preset outcome. CheckUrlOrRaise works apart from the fetches and
 * shares only the portal address with them.
 */
#include "portal/service/web_api/web_api.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/net/download.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "foundation/xml/xml_without_namespaces.h"

using solvan::com::ComPtr;
using solvan::files::kInstallKeyPath;
using solvan::oleauto::Variant;
using solvan::portal::AddressWithoutQuery;
using solvan::portal::EncodeQueryValue;
using solvan::portal::GetPortalAddress;
using solvan::portal::TLatestVersion;
using solvan::portal::TPortalAddress;
using solvan::portal::TVersionCheck;
using solvan::registry::RegRoot;
using solvan::text::Trim;

namespace {

// The length test comes first, so a text shorter than the prefix never matches; strncasecmp is
// bounded by the prefix length because a string_view need not end in a NUL.
bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.data(), prefix.size()) == 0;
}

// Reads the portal address anew for each URL, so a changed registry value takes effect with the
// next address built. The path must bring its leading "/", and the query must arrive already
// encoded and without "?".
std::string PortalUrl(std::string_view path, const std::string& query) {
  const TPortalAddress portal = GetPortalAddress();
  std::string url = portal.Scheme + "://" + portal.Authority + std::string(path);
  if (!query.empty()) url += "?" + query;
  return url;
}

// The failure text of a fetch with the request's query, and its form on the
// wire, taken out: the query may carry a password or a token.
std::string WithoutQueryOf(std::string text, const std::string& url) {
  const size_t q = url.find('?');
  if (q == std::string::npos) return text;
  for (const std::string& secret : {url.substr(q), solvan::net::EscapeUrlForWire(url.substr(q))}) {
    // The search resumes at the same position because the erase moved the following text there; a
    // repeated query is therefore found as well.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) text.erase(at, secret.size());
  }
  return text;
}

// Outside text (a reply, the download layer's failure) with each non-empty
// secret replaced, as written and percent-encoded.
std::string Hide(std::string text, std::initializer_list<std::string> secrets) {
  for (const std::string& secret : secrets) {
    // An empty string is found at every position, so searching for it would never come to an end.
    if (secret.empty()) continue;
    for (const std::string& form : {secret, EncodeQueryValue(secret)}) {
      for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at))
        text.replace(at, form.size(), "*");
    }
  }
  return text;
}

// A failed download leaves by exception, which discards whatever had reached the buffer; callers
// see either a complete body or the exception.
std::string FetchText(const std::string& url, int timeout_ms) {
  std::ostringstream body;
  DownloadUrl(url, body, timeout_ms);
  return body.str();
}

// Lines of a reply; "\r\n" counts as one break.
std::vector<std::string> ReplyLines(const std::string& reply) {
  std::vector<std::string> lines;
  std::istringstream in(reply);
  for (std::string line; std::getline(in, line);) {
    // getline splits at "\n" only and leaves the "\r" in place. "0\r\nabc\r\n" thus gives "0" and
    // "abc", with no empty line at the end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string LineAt(const std::vector<std::string>& lines, size_t i) { return i < lines.size() ? lines[i] : ""; }

// -1 when the text is not a number.
long long StatusOf(const std::string& line) {
  const std::string t = Trim(line);
  if (t.empty()) return -1;
  // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
  // otherwise turn a good number into -1.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  // The whole text must be the number: "0" gives 0, while "0 OK" stops at the space and gives -1.
  return (*end != '\0' || errno == ERANGE) ? -1 : v;
}

// ---- XML of the replies ----

struct DocFree {
  // libxml2 allocates the tree, so it has to be released with xmlFreeDoc rather than delete.
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Replies come over the network: no network access, no entity expansion, no
// DTD read; whitespace-only text is dropped.
DocPtr ParseReply(const std::string& reply) {
  DocPtr doc(xmlReadMemory(reply.data(), static_cast<int>(reply.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // Raising here spares the readers a null check; their catch blocks turn a malformed reply into
  // an empty result.
  if (!doc) throw std::runtime_error("The reply is not a well-formed XML document");
  return doc;
}

// The nodes of an XPath expression, in document order.
std::vector<xmlNodePtr> Select(xmlDoc* doc, const char* path) {
  // The returned pointers belong to the document and are valid only while it lives. The context
  // and the result object are freed on return, which leaves the document's nodes untouched.
  std::vector<xmlNodePtr> nodes;
  std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> ctx(xmlXPathNewContext(doc), xmlXPathFreeContext);
  if (!ctx) return nodes;
  std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path), ctx.get()), xmlXPathFreeObject);
  // An expression that fails to evaluate, or whose result is not a node set, counts as no match.
  if (!result || !result->nodesetval) return nodes;
  for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(result->nodesetval->nodeTab[i]);
  return nodes;
}

std::string ContentOf(xmlNodePtr node) {
  // Works for elements, attributes and text nodes alike. libxml2 hands back an allocated copy,
  // which is freed here once it has been copied into the string.
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

// A missing node and an empty one both give "", so callers cannot tell them apart.
std::string FirstText(xmlDoc* doc, const char* path) {
  const auto nodes = Select(doc, path);
  return nodes.empty() ? std::string() : ContentOf(nodes[0]);
}

std::string DocumentText(xmlDoc* doc) {
  xmlChar* text = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &text, &size);
  // The dump is copied by its reported size, and the buffer libxml2 allocated is the caller's to
  // free.
  std::string out = text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : "";
  xmlFree(text);
  return out;
}

// The texts of ErrorList/Error/Code and .../Desc below `node`, in document
// order; elements without text give none.
void CollectErrorTexts(IXMLNode* node, std::vector<std::string>& codes, std::vector<std::string>& descs) {
  for (const auto& child : node->GetChildElements()) {
    // The test looks at the parent and child together, and the recursion repeats it at each level,
    // so an ErrorList is found at any depth, the root included.
    if (node->GetNodeName() == "ErrorList" && child->GetNodeName() == "Error") {
      for (const auto& part : child->GetChildElements()) {
        const std::string text = part->GetText();
        if (text.empty()) continue;
        if (part->GetNodeName() == "Code") codes.push_back(text);
        if (part->GetNodeName() == "Desc") descs.push_back(text);
      }
    }
    CollectErrorTexts(child.get(), codes, descs);
  }
}

// StatusOf gives -1 both for a non-number and for a written "-1"; the second test separates them.
// "beta" and "" become 0, "-1" stays -1, and other negative numbers become 0.
long long FieldValue(const std::string& field) {
  const long long v = StatusOf(field);
  return v < 0 && Trim(field) != "-1" ? 0 : v;
}

// The fields of a version text: up to four, split at ".".
std::vector<long long> VersionFields(const std::string& version) {
  const std::string s = Trim(version);
  std::vector<long long> fields;
  size_t pos = 0;
  // Four fields are always returned, missing ones as 0. For "1.2" the passes read "1" and "2",
  // then find the position at the end of the text and add 0 twice. CompareVersions relies on this
  // equal length when it indexes both lists together.
  for (int i = 0; i < 4; ++i) {
    if (pos < s.size() && s[pos] == '.') ++pos;
    const size_t end = std::min(s.find('.', pos), s.size());
    fields.push_back(FieldValue(s.substr(pos, end - pos)));
    pos = end;
  }
  return fields;
}

// An empty host would also count as numeric, so the caller has to refuse it beforehand.
bool IsNumericHost(const std::string& host) { return host.find_first_not_of("0123456789.") == std::string::npos; }

// The four bytes of a numeric host; a part with a leading zero is refused,
// since the resolver would read it as octal.
bool ParseIPv4(const std::string& host, unsigned char (&bytes)[4]) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (true) {
    const size_t dot = host.find('.', pos);
    // Empty parts are kept, so "1..2.3" splits into four parts and is refused for the empty one,
    // and "1.2.3.4." gives five.
    parts.push_back(host.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos));
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  if (parts.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    const std::string& p = parts[static_cast<size_t>(i)];
    // The limit of three digits keeps atoi far from overflow. A lone "0" is accepted, while "010"
    // is refused.
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
    const int v = std::atoi(p.c_str());
    if (v > 255) return false;
    bytes[i] = static_cast<unsigned char>(v);
  }
  return true;
}

// This machine, the local network, link-local and multicast or reserved.
bool IsPrivateAddress(const unsigned char (&b)[4]) {
  // The mask keeps the upper four bits of the second byte, so 172.16 to 172.31 match: 31 & 0xF0 is
  // 16, but 32 & 0xF0 is 32.
  return b[0] == 0 || b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
         (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) || b[0] >= 224;
}

// Never returns, and the URL check counts on that: the lines after a Raise assume that the
// condition it tested no longer holds.
void Raise(int code) { throw ECheckUrlException(code); }

}  // namespace

// ---- Addresses ----

TPortalAddress solvan::portal::GetPortalAddress() {
  std::string value = Trim(ReadRegistryText(RegRoot::LocalMachine, kInstallKeyPath, kPortalHostValue, ""));
  TPortalAddress portal{"https", "", ""};
  if (StartsWithNoCase(value, "http://")) {
    portal.Scheme = "http";
    value.erase(0, 7);
  } else if (StartsWithNoCase(value, "https://")) {
    value.erase(0, 8);
  }
  portal.Authority = value.substr(0, value.find('/'));
  portal.Host = portal.Authority.substr(0, portal.Authority.rfind(':'));
  return portal;
}

std::string solvan::portal::EncodeQueryValue(std::string_view value) { return solvan::net::EncodeQueryValue(value); }

std::string solvan::portal::AddressWithoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// The password travels in the query, so this address must not be traced or quoted whole;
// RequestPasswordToken strips it from its failure texts.
std::string solvan::portal::PasswordTokenUrl(const std::string& portal_id, const std::string& password) {
  return PortalUrl("/config/pwtoken_get", "src=" + EncodeQueryValue(kPartnerCode) + "&ts=" +
                                              std::to_string(UnixTimeNow()) + "&login=" + EncodeQueryValue(portal_id) +
                                              "&passwd=" + EncodeQueryValue(password));
}

std::string solvan::portal::TokenLoginUrl(const std::string& token) {
  return PortalUrl("/config/pwtoken_login", "src=" + EncodeQueryValue(kPartnerCode) +
                                                "&ts=" + std::to_string(UnixTimeNow()) +
                                                "&token=" + EncodeQueryValue(token));
}

std::string solvan::portal::ServiceDirectoryUrl() {
  return PortalUrl("/listServices", "partner=" + EncodeQueryValue(kPartnerCode));
}

std::string solvan::portal::PageStampUrl(const std::string& space_id) {
  return PortalUrl("/ws/misc/V1/getAd", "product=hearthtv&spaceid=" + EncodeQueryValue(space_id));
}

std::string solvan::portal::VersionCheckUrl(const std::string& v1, const std::string& v2, const std::string& v3) {
  return PortalUrl("/ws/misc/V1/getLatest", "product=hearthtv&v1=" + EncodeQueryValue(v1) +
                                                "&v2=" + EncodeQueryValue(v2) + "&v3=" + EncodeQueryValue(v3));
}

std::string solvan::portal::BandwidthTestUrl() { return PortalUrl("/rate/rate-256k.html", ""); }

// ---- Token calls ----

std::string solvan::portal::TokenFromReply(const std::string& reply, const std::string& password) {
  const auto lines = ReplyLines(reply);
  if (StatusOf(LineAt(lines, 0)) != 0)
    throw std::runtime_error(
        Format("Failed to get token, response was \"%s\"", {Hide(LineAt(lines, 0), {password})}));
  const std::string token = LineAt(lines, 1);
  if (token.empty()) throw std::runtime_error("Token is blank");
  return token;
}

// The failure text quotes the entire reply and this function hides nothing itself, so a caller has
// to mask the token before passing the reply in.
void solvan::portal::CheckLoginReply(const std::string& reply) {
  const auto lines = ReplyLines(reply);
  if (StatusOf(LineAt(lines, 0)) != 0)
    throw std::runtime_error(Format("Failed to login, response was \"%s\" : %s ", {LineAt(lines, 0), reply}));
}

bool RequestPasswordToken(const std::string& portal_id, const std::string& password, std::string& token,
                          int timeout_ms) {
  // Cleared first and assigned only after the reply was accepted, so the token is empty whenever
  // the result is false.
  token.clear();
  std::string reply;
  try {
    const std::string url = solvan::portal::PasswordTokenUrl(portal_id, password);
    try {
      reply = FetchText(url, timeout_ms);
    } catch (const std::exception& e) {
      // The inner catch adds the address to a download failure, and the outer one traces it and
      // returns false. The query is taken out before the password is hidden: masking first would
      // alter the query in the text, and the search for the original would miss it.
      throw std::runtime_error(Format("Failed to get token from \"%s\" : %s",
                                      {AddressWithoutQuery(url), Hide(WithoutQueryOf(e.what(), url), {password})}));
    }
    token = solvan::portal::TokenFromReply(reply, password);
    return true;
  } catch (const std::exception& e) {
    DebugTraceFmt("ORVEL BASE : get token failed : %s", {e.what()});
    return false;
  }
}

bool TokenLogin(const std::string& token, int timeout_ms) {
  try {
    const std::string url = solvan::portal::TokenLoginUrl(token);
    std::string reply;
    try {
      reply = FetchText(url, timeout_ms);
    } catch (const std::exception& e) {
      throw std::runtime_error(
          Format("Failed to login from \"%s\" : %s",
                 {AddressWithoutQuery(url), Hide(WithoutQueryOf(e.what(), url), {token})}));
    }
    // The reply is masked before the check because CheckLoginReply quotes all of it, and the outer
    // catch writes that message to the trace.
    solvan::portal::CheckLoginReply(Hide(reply, {token}));
    return true;
  } catch (const std::exception& e) {
    DebugTraceFmt("ORVEL BASE : login failed : %s", {e.what()});
    return false;
  }
}

// ---- Fetches ----

bool FetchToStream(const std::string& url, std::string& out, int timeout_ms) {
  // The old content goes at once, so a failed fetch cannot leave an earlier body behind.
  out.clear();
  try {
    out = FetchText(url, timeout_ms);
    return true;
  } catch (const std::exception& e) {
    out.clear();
    DebugTraceFmt("ORVEL BASE : failed to get XML from \"%s\" : %s",
                  {AddressWithoutQuery(url), WithoutQueryOf(e.what(), url)});
    return false;
  }
}

// Keeps a failed fetch apart from an empty reply: the first gives nullopt, the second an empty
// string.
std::optional<std::string> FetchToMemoryStream(const std::string& url, int timeout_ms) {
  std::string body;
  if (!FetchToStream(url, body, timeout_ms)) return std::nullopt;
  return body;
}

std::optional<std::string> FetchServiceDirectory(int timeout_ms) {
  return FetchToMemoryStream(solvan::portal::ServiceDirectoryUrl(), timeout_ms);
}

// ---- Readers ----

ComPtr<TDictionary> ReadPortalErrors(const std::string& reply) {
  ComPtr<TDictionary> errors = TDictionary::CreateCounted();
  try {
    ComPtr<IXMLDocument> doc = LoadXMLWithoutNamespaces(reply);
    ComPtr<IXMLNode> root = doc->GetDocumentElement();
    std::vector<std::string> codes, descs;
    CollectErrorTexts(root.get(), codes, descs);
    // Codes and descriptions are paired by position, and LineAt supplies "" for a code beyond the
    // last description. An exception while loading or collecting leaves the dictionary as it is,
    // so an empty one means either no error codes or a reply that could not be read.
    for (size_t i = 0; i < codes.size(); ++i) errors->SetValue(Trim(codes[i]), Variant(LineAt(descs, i)));
  } catch (const std::exception&) {
  }
  return errors;
}

std::string ExtractBeaconUrl(const std::string& reply) {
  try {
    DocPtr doc = ParseReply(reply);
    DebugTrace("ORVEL BASE : PAGE STAMP RESULT : " + StripChars(DocumentText(doc.get()), ""));
    // Returns "" when the attribute is missing as well as when the reply does not parse.
    return DecodeUrl(FirstText(doc.get(), "/AdProduct/AdList/Ad/@beacon"));
  } catch (const std::exception&) {
    return "";
  }
}

TLatestVersion ParseLatestVersion(const std::string& reply) {
  TLatestVersion latest;
  try {
    DocPtr doc = ParseReply(reply);
    const auto nodes = Select(doc.get(), "/Product/Latest");
    // Without a Latest element each field stays empty. CompareVersions reads an empty version as
    // 0.0.0.0.
    if (nodes.empty()) return latest;
    latest.Version = Format("%s.%s.%s.0", {GetDomAttributeDef(nodes[0], "v1", "0"),
                                           GetDomAttributeDef(nodes[0], "v2", "0"),
                                           GetDomAttributeDef(nodes[0], "v3", "0")});
    latest.DownloadUrl = DecodeUrl(FirstText(doc.get(), "/Product/Latest/DownloadUrl/text()"));
    latest.InfoUrl = DecodeUrl(FirstText(doc.get(), "/Product/Latest/MoreUrl/text()"));
    latest.Note = FirstText(doc.get(), "/Product/Latest/Note/text()");
  } catch (const std::exception&) {
  }
  return latest;
}

std::string GetDomAttributeDef(xmlNodePtr node, const std::string& name, const std::string& def) {
  // xmlGetProp applies to elements only, so a null pointer or another kind of node gives the
  // default at once.
  if (!node || node->type != XML_ELEMENT_NODE) return def;
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name.c_str()));
  std::string out = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  // An attribute that is present but empty is treated like a missing one.
  return out.empty() ? def : out;
}

int CompareVersions(const std::string& a, const std::string& b) {
  if (Trim(a) == Trim(b)) return 0;
  const auto fa = VersionFields(a), fb = VersionFields(b);
  for (size_t i = 0; i < fa.size(); ++i) {
    if (fa[i] > fb[i]) return 1;
    if (fa[i] < fb[i]) return -1;
  }
  return 0;
}

// ---- Version check ----

TVersionCheck solvan::portal::CheckVersion(const std::string& app_version) {
  // Outcome starts at 2, so a failed fetch, or an exception before the reply has been judged,
  // already reports a failed check.
  TVersionCheck check;
  try {
    std::string v[3];
    size_t pos = 0;
    for (std::string& field : v) {
      const size_t dot = app_version.find('.', pos);
      if (dot == std::string::npos) break;
      field = Trim(app_version.substr(pos, dot - pos));
      pos = dot + 1;
    }
    const std::string url = VersionCheckUrl(v[0], v[1], v[2]);
    DebugTraceFmt("ORVEL BASE : Doing version check : v1=%s : v2=%s : v3=%s : %s",
                  {v[0], v[1], v[2], AddressWithoutQuery(url)});
    std::string reply;
    check.PageFetched = FetchToStream(url, reply, 5000);
    if (!check.PageFetched) {
      DebugTrace("ORVEL BASE : Failed to perform version check, working offline");
      return check;
    }
    DebugTrace("ORVEL BASE : Version check result : " + StripChars(reply, ""));
    ComPtr<TDictionary> errors = ReadPortalErrors(reply);
    // Errors are looked for first; the version data is read only when there are none.
    if (errors->Count() == 0) {
      check.Outcome = 0;
      DebugTrace("ORVEL BASE : Version check is OK");
      const TLatestVersion latest = ParseLatestVersion(reply);
      // Handed over even when no newer version is found, whereas Note is filled only for an offer
      // or an error.
      check.InfoUrl = latest.InfoUrl;
      DebugTraceFmt("ORVEL BASE : This version is \"%s\" : latest version is \"%s\"", {app_version, latest.Version});
      if (CompareVersions(latest.Version, app_version) > 0) {
        DebugTraceFmt("ORVEL BASE : New version available : %s : %s : %s",
                      {latest.DownloadUrl, latest.InfoUrl, latest.Note});
        check.Note = latest.Note;
        check.Outcome = 1;
      }
    } else {
      check.Outcome = 3;
      const std::string code = errors->GetName(0);
      // Only the first error reaches the caller; its code goes to the trace and its description
      // into Note.
      check.Note = solvan::oleauto::VariantToString(errors->GetValueAt(0));
      DebugTraceFmt("ORVEL BASE : Version check returned errors : %s : %s", {code, check.Note});
    }
  } catch (const std::exception& e) {
    DebugTraceFmt("ORVEL BASE : Failed to perform version check : %s", {e.what()});
  }
  return check;
}

// ---- URL check ----

void CheckUrlOrRaise(const std::string& raw_url) {
  const std::string url = Trim(raw_url);
  if (url.empty()) Raise(1);
  std::string host, cracked_path;
  // Should CrackUrl leave the scheme unset, -1 matches neither HTTP nor HTTPS and ends as code 2.
  int port = 0, scheme = -1;
  const bool cracked = CrackUrl(url, host, cracked_path, port, scheme);
  // The path and the port as written: CrackUrl gives "/" for a missing path
  // and refuses a port out of range.
  const size_t sep = url.find("://");
  if (sep == std::string::npos) Raise(2);
  std::string rest = url.substr(sep + 3);
  rest.resize(std::min(rest.find('#'), rest.size()));
  const size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
  std::string authority = rest.substr(0, authority_end);
  std::string path = rest.substr(authority_end);
  path = Trim(path.substr(0, path.find('?')));
  // Drops user information up to the last "@". This authority only serves to find the reason when
  // CrackUrl failed; the later tests use the host that CrackUrl returned.
  authority = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  host = Trim(host);
  if (path.empty()) Raise(7);
  if (!cracked) {
    const size_t colon = authority.rfind(':');
    if (Trim(authority.substr(0, colon)).empty()) Raise(6);
    if (scheme != INTERNET_SCHEME_HTTP && scheme != INTERNET_SCHEME_HTTPS) Raise(2);
    // With the host present and the scheme accepted, a colon points to the port. In a bracketed
    // host the colons may belong to the address itself, so that case falls through to -1.
    if (colon != std::string::npos && authority.find(']') == std::string::npos) Raise(3);
    Raise(-1);
  }
  if (host.empty()) Raise(6);
  if (scheme != INTERNET_SCHEME_HTTP && scheme != INTERNET_SCHEME_HTTPS) Raise(2);
  if (port <= 0 || port > 65535) Raise(3);
  const TPortalAddress portal = GetPortalAddress();
  if (!IsNumericHost(host)) {
    const std::string& domain = portal.Host;
    // Accepts the domain itself or a name ending in "." plus the domain, ignoring case. With the
    // domain "p.example" (9 characters), "a.p.example" (11) has its dot at index 11 - 9 - 1 = 1
    // and passes, while "ap.example" does not. The length test keeps that index in range and
    // requires a character before the dot. With no portal set, each named host is refused.
    const bool inside = !domain.empty() && (strcasecmp(host.c_str(), domain.c_str()) == 0 ||
                                            (host.size() > domain.size() + 1 &&
                                             host[host.size() - domain.size() - 1] == '.' &&
                                             strcasecmp(host.c_str() + host.size() - domain.size(), domain.c_str()) == 0));
    if (!inside) Raise(5);
    for (unsigned char c : host)
      if (!std::isalnum(c) && c != '-' && c != '.') Raise(6);
    return;
  }
  unsigned char bytes[4];
  if (!ParseIPv4(host, bytes)) Raise(4);
  // A private address passes only when it is exactly the configured portal host, so a portal set
  // up by a local numeric address stays reachable.
  if (IsPrivateAddress(bytes) && host != portal.Host) Raise(4);
}

// Turns the exception into its code, and any other exception, such as one from the registry read,
// into -1, so nothing is raised to the caller.
int CheckUrl(const std::string& url) {
  try {
    CheckUrlOrRaise(url);
    return 0;
  } catch (const ECheckUrlException& e) {
    return e.Code();
  } catch (...) {
    return -1;
  }
}
