/*
 * Seals short texts with AES-256-GCM and opens them again. Both directions fetch the key from its
 * file through LoadOrMakeKey on every call, so threads share no key, only the atomic counter that
 * names temporary files. Protect fills one buffer with nonce, ciphertext and tag and writes it as
 * base64 behind the prefix; Unprotect takes the same layout apart and gives nullopt when a
 * prefixed text does not decode or verify. Trouble with the key file is thrown from either
 * direction.
 */
#include "platform/dataprotect/data_protect.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/registry/registry.h"

namespace solvan::dataprotect {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

[[noreturn]] void KeyError(const std::string& key_file, const std::string& reason) {
  throw std::runtime_error("Unable to use the data protection key \"" + key_file + "\" : " + reason);
}

// The key of the file, or false when there is no file.
bool ReadKey(const std::string& key_file, Key& key) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, which then
  // ends in KeyError.
  const int fd = ::open(key_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Only a missing file counts as "no key yet"; a key that exists but cannot be opened must not
    // lead to making another.
    if (errno == ENOENT) return false;
    KeyError(key_file, std::strerror(errno));
  }
  struct stat st;
  ssize_t n = -1;
  // Checked on the open descriptor, so it is the file being read that is measured. For another
  // size or kind of file n stays -1 and the call throws.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeySize))
    n = ::read(fd, key.data(), kKeySize);
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeySize)) KeyError(key_file, "not a key");
  return true;
}

// A new random key, put in place only when no other process made one first
// (a temporary file linked to the name), so every caller ends on one key.
Key LoadOrMakeKey(const std::string& key_file) {
  Key key;
  if (ReadKey(key_file, key)) return key;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(key_file).parent_path();
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    if (ec) KeyError(key_file, ec.message());
  }
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) KeyError(key_file, "no random bytes");
  static std::atomic<unsigned> counter{0};
  // Process id and counter keep the names of parallel makers apart, and O_EXCL below refuses a
  // name already taken.
  const std::string temp = key_file + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) KeyError(key_file, std::strerror(errno));
  int err = 0;
  // A short write need not set errno, hence EIO when it is zero.
  if (::write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) err = errno ? errno : EIO;
  // The bytes must be on disk before the final name points at them, or a crash could leave a key
  // file without its key.
  if (!err && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  // Unlike rename, link fails with EEXIST when the name is taken, so a key already in use is never
  // replaced.
  if (!err && ::link(temp.c_str(), key_file.c_str()) != 0) err = errno;
  ::unlink(temp.c_str());
  // Another maker was first: the random key made here is dropped and the other's is read over it.
  if (err == EEXIST) {
    if (!ReadKey(key_file, key)) KeyError(key_file, "removed while it was made");
  } else if (err) {
    KeyError(key_file, std::strerror(err));
  }
  return key;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string Base64(const std::vector<unsigned char>& bytes) {
  // Four characters for each started group of three: 28 bytes give 4 * (30 / 3) = 40.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Strict base64 (padded, no blanks); false for anything else.
bool FromBase64(std::string_view text, std::vector<unsigned char>& out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '=') {
      if (i < text.size() - 2) return false;
      ++pad;
    } else if ((!alnum && c != '+' && c != '/') || pad > 0) {
      return false;
    }
  }
  out.resize(text.size() / 4 * 3);
  // Padding is decoded as zero bytes, so "QQ==" gives 3 and the two pads are taken off to leave 1.
  // The scan above comes first because EVP_DecodeBlock itself passes over leading blanks.
  const int n = EVP_DecodeBlock(out.data(), Bytes(text), static_cast<int>(text.size()));
  if (n < 0) return false;
  out.resize(static_cast<size_t>(n) - pad);
  // The one spelling of those bytes: a last character whose unused low bits
  // are set would decode to the same bytes, so a changed text could pass.
  return Base64(out) == text;
}

}  // namespace

std::string UserKeyFile() { return solvan::registry::RegistryFolder() + "data-protection.key"; }

std::string Protect(std::string_view data) { return Protect(data, UserKeyFile()); }

std::optional<std::string> Unprotect(std::string_view text) { return Unprotect(text, UserKeyFile()); }

std::string Protect(std::string_view data, const std::string& key_file) {
  const Key key = LoadOrMakeKey(key_file);
  // Three bytes of data take 12 + 3 + 16 = 31 bytes, the ciphertext starting at offset 12 and the
  // tag at 15.
  std::vector<unsigned char> out(kNonceSize + data.size() + kTagSize);
  if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) throw std::runtime_error("No random bytes for a nonce");
  Cipher c(EVP_CIPHER_CTX_new());
  int n = 0;
  // GCM ciphertext is as long as its plaintext, which fixes the place of the tag. The tag can be
  // fetched only after the final step.
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(c.get(), out.data() + kNonceSize, &n, Bytes(data), static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), out.data() + kNonceSize + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + kNonceSize + data.size()) != 1)
    throw std::runtime_error("Unable to protect the data");
  return std::string(kProtectedPrefix) + Base64(out);
}

std::optional<std::string> Unprotect(std::string_view text, const std::string& key_file) {
  if (text.substr(0, kProtectedPrefix.size()) != kProtectedPrefix) return std::string(text);
  std::vector<unsigned char> bytes;
  // The minimum of 28 bytes keeps the subtraction for `size` from wrapping; exactly 28 is the
  // protected empty text.
  if (!FromBase64(text.substr(kProtectedPrefix.size()), bytes) || bytes.size() < kNonceSize + kTagSize)
    return std::nullopt;
  const Key key = LoadOrMakeKey(key_file);
  const size_t size = bytes.size() - kNonceSize - kTagSize;
  std::string out(size, '\0');
  unsigned char* plain = reinterpret_cast<unsigned char*>(out.data());
  Cipher c(EVP_CIPHER_CTX_new());
  int n = 0;
  // The final step compares the tag, so the tag must be set before it. Until it succeeds, `out`
  // holds unverified plaintext, which is why a failure returns nullopt and not `out`.
  if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes.data()) != 1 ||
      EVP_DecryptUpdate(c.get(), plain, &n, bytes.data() + kNonceSize, static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          bytes.data() + kNonceSize + size) != 1 ||
      EVP_DecryptFinal_ex(c.get(), plain + n, &n) != 1)
    return std::nullopt;
  return out;
}

}  // namespace solvan::dataprotect
