// Per-user protection of small secrets (sign-in tokens) kept in files that
// other programs of the user also read: AES-256-GCM with a fresh 96-bit nonce
// for every value and the user's own 32-byte key, kept in a file of mode 0600
// beside the registry files and made on first use.
//
// The protected text is kProtectedPrefix followed by base64 of nonce,
// ciphertext and tag. Texts without the prefix are not protected: Unprotect
// gives them back as they are. Any thread may call these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace solvan::dataprotect {

inline constexpr std::string_view kProtectedPrefix = "SP1:";

// The user's key file: "data-protection.key" in the registry folder.
std::string UserKeyFile();

// The protected text of `data`. Raises std::runtime_error when the key can
// be neither read nor made.
std::string Protect(std::string_view data);
// The data of a protected text; a text without the prefix itself; nullopt for
// a text with the prefix that does not verify with the user's key (made
// anew when it is missing), which is no token.
std::optional<std::string> Unprotect(std::string_view text);

// The same with the key in another file.
std::string Protect(std::string_view data, const std::string& key_file);
std::optional<std::string> Unprotect(std::string_view text, const std::string& key_file);

}  // namespace solvan::dataprotect
