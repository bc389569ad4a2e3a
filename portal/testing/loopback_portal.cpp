#include "portal/testing/loopback_portal.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace solvan::portal::testing {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using CertPtr = std::unique_ptr<X509, void (*)(X509*)>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("Test certificate: ") + what);
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Check(key != nullptr, "key");
  return key;
}

// The value is in OpenSSL's configuration syntax. "hash" is computed from the certificate's public
// key, so the key must be set before this is called.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this object still has to be freed here.
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by the issuer (itself when null).
CertPtr NewCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  CertPtr cert(X509_new(), X509_free);
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour back keeps the certificate valid for a clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365 * 20);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // A self-signed certificate takes its issuer name from itself, so its subject must be filled in
  // before this point.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (!issuer) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    // Clients match an IP address against IP entries and a host name against DNS entries, so both
    // are needed to connect either way.
    AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // The signature covers the fields and extensions above, so signing comes last. X509_sign returns
  // the signature's size, or 0 on failure.
  Check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
  return cert;
}

// Writes the certificate when there is one, otherwise the private key, unencrypted. The file is
// closed before the result is checked, so a throw does not leak it.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "file");
  const bool ok = cert ? PEM_write_X509(f, cert) == 1
                       : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  Check(ok, "PEM");
}

// The authority's key stays in memory: only its certificate is written, for clients to trust,
// beside the server's certificate and key.
void MakeCertificates(const solvan::testing::TempFolder& folder) {
  KeyPtr ca_key = NewKey(), server_key = NewKey();
  CertPtr ca = NewCert(ca_key.get(), "Loopback portal test authority", nullptr, nullptr, 1);
  CertPtr server = NewCert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2);
  WritePem(folder.File("ca.pem"), ca.get(), nullptr);
  WritePem(folder.File("server.pem"), server.get(), nullptr);
  WritePem(folder.File("server.key"), nullptr, server_key.get());
}

// Sleeps in short steps, so a closing portal need not wait for a slow answer.
bool Pause(std::chrono::microseconds pause, const std::atomic<bool>& closing) {
  // A fixed deadline keeps oversleeping in one step from adding up over many. A 50 ms pause sleeps
  // about 20, 20 and 10 ms; true means it ran its full length, false that the portal is closing.
  const auto until = std::chrono::steady_clock::now() + pause;
  while (!closing) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
  return false;
}

void Answer(const TFixture& f, httplib::Response& res, std::shared_ptr<std::atomic<bool>> closing) {
  // The result is not used: a closing portal shortens the delay, and the answer still goes on.
  if (f.DelayMs > 0) Pause(std::chrono::milliseconds(f.DelayMs), *closing);
  res.status = f.Status;
  for (const std::string& cookie : f.SetCookies) res.headers.emplace("Set-Cookie", cookie);
  if (f.BytesPerSecond <= 0 && !f.NoContentLength) {
    res.set_content(f.Body, f.ContentType);
    return;
  }
  // A chunk is a tenth of a second's worth: 20000 bytes per second gives 2000 bytes. The minimum
  // of 1 keeps rates below 10 from producing empty chunks that never advance.
  const size_t chunk = f.BytesPerSecond > 0 ? std::max<size_t>(1, static_cast<size_t>(f.BytesPerSecond) / 10) : f.Body.size();
  // The server calls the content provider after the handler has returned and its fixture is gone,
  // so the lambdas share ownership of a copy.
  const auto body = std::make_shared<std::string>(f.Body);
  const int rate = f.BytesPerSecond;
  // A client that has gone, or a closing portal, ends the answer.
  auto write = [body, chunk, rate, closing](size_t offset, httplib::DataSink& sink) {
    if (offset >= body->size()) return true;
    const size_t n = std::min(chunk, body->size() - offset);
    // The pause comes before the write, so the last chunk is paced too: 2000 bytes at 20000 per
    // second wait 100000 microseconds. The product is 64-bit because 3000 bytes would already
    // exceed a 32-bit int.
    if (rate > 0 && !Pause(std::chrono::microseconds(1000000LL * static_cast<long long>(n) / rate), *closing))
      return false;
    return sink.write(body->data() + offset, n);
  };
  if (f.NoContentLength) {
    res.set_content_provider(f.ContentType, [body, write](size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) {
        // With no length known to the server, done() is what marks the end of the body.
        sink.done();
        return true;
      }
      return write(offset, sink);
    });
  } else {
    res.set_content_provider(body->size(), f.ContentType,
                             [write](size_t offset, size_t, httplib::DataSink& sink) { return write(offset, sink); });
  }
}

}  // namespace

int TLoopbackPortal::RefusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  Check(fd >= 0, "socket");
  // Zeroing leaves the port at 0, which makes bind pick a free one; getsockname then reads it back
  // while the socket is still open.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  Check(ok, "port");
  return ntohs(a.sin_port);
}

TLoopbackPortal::TLoopbackPortal(bool https) {
  if (https) {
    MakeCertificates(folder_);
    server_ = std::make_unique<httplib::SSLServer>(folder_.File("server.pem").c_str(),
                                                   folder_.File("server.key").c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // An SSLServer is invalid when it could not load the certificate or key, so the files are
  // written before it is created.
  Check(server_->is_valid(), "server");
  const auto answer = [this](const httplib::Request& req, httplib::Response& res) {
    // The target still holds the query as sent: "/a?x=1%202" is logged and looked up with the
    // query "x=1%202", not decoded.
    const size_t q = req.target.find('?');
    TLoggedRequest logged{req.method,
                          req.path,
                          q == std::string::npos ? "" : req.target.substr(q + 1),
                          req.get_header_value("User-Agent"),
                          req.get_header_value("Cookie"),
                          req.get_header_value("Cache-Control"),
                          req.get_header_value("Pragma"),
                          {}};
    for (const auto& [name, part] : req.files)
      logged.Parts.push_back({part.name, part.filename, part.content_type, part.content});
    {
      // The lock must end before Find, which takes the same non-recursive mutex. Logging comes
      // before the lookup, so requests answered 404 are logged too.
      std::lock_guard<std::mutex> lk(m_);
      log_.push_back(logged);
    }
    // A private copy, so a Set during a slow answer does not change that answer.
    TFixture fixture;
    if (!Find(logged.Path, logged.Query, fixture)) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    Answer(fixture, res, closing_);
  };
  server_->Get(".*", answer);
  server_->Post(".*", answer);
  port_ = server_->bind_to_any_port("127.0.0.1");
  // Checked before the thread starts, because an exception thrown with a joinable thread member
  // would terminate the process.
  Check(port_ > 0, "port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is raised before stop: the listening thread waits for its workers before it ends, so a
// worker in a long pause would hold up the join.
TLoopbackPortal::~TLoopbackPortal() {
  *closing_ = true;
  server_->stop();
  thread_.join();
}

// Replacing in place keeps keys unique and an entry's position, which matters when several
// prefixes match in Find.
void TLoopbackPortal::Set(const std::string& path_and_query, TFixture fixture) {
  std::lock_guard<std::mutex> lk(m_);
  for (Entry& e : fixtures_) {
    if (e.Key == path_and_query) {
      e.Fixture = std::move(fixture);
      return;
    }
  }
  fixtures_.push_back({path_and_query, std::move(fixture)});
}

// An exact "path?query" wins at once, then the bare path, then a prefix. Among matching prefixes
// the last in the list wins, not the longest. The pointers are valid only under the lock, so the
// fixture is copied out before returning.
bool TLoopbackPortal::Find(const std::string& path, const std::string& query, TFixture& out) const {
  std::lock_guard<std::mutex> lk(m_);
  const Entry* by_path = nullptr;
  const Entry* by_prefix = nullptr;
  for (const Entry& e : fixtures_) {
    if (!query.empty() && e.Key == path + "?" + query) {
      out = e.Fixture;
      return true;
    }
    if (e.Key == path) by_path = &e;
    if (!e.Key.empty() && e.Key.back() == '*' && path.compare(0, e.Key.size() - 1, e.Key, 0, e.Key.size() - 1) == 0)
      by_prefix = &e;
  }
  if (!by_path) by_path = by_prefix;
  if (!by_path) return false;
  out = by_path->Fixture;
  return true;
}

std::vector<TLoggedRequest> TLoopbackPortal::Log() const {
  std::lock_guard<std::mutex> lk(m_);
  return log_;
}

void TLoopbackPortal::ClearLog() {
  std::lock_guard<std::mutex> lk(m_);
  log_.clear();
}

}  // namespace solvan::portal::testing
