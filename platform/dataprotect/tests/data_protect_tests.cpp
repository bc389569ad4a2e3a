/*
 * Checks the round trip of protected texts and the life of the key file. Each test holds a
 * ScopedTestRegistry first, so the calls without a key path work on a key inside its folder; keys
 * of "other users" and broken keys live in temporary folders of their own.
 */
#include "platform/dataprotect/data_protect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/registry/testing.h"
#include "testing/temp_folder.h"

using solvan::dataprotect::kProtectedPrefix;
using solvan::dataprotect::Protect;
using solvan::dataprotect::Unprotect;
using solvan::dataprotect::UserKeyFile;
using solvan::registry::ScopedTestRegistry;

namespace {

// True when some run of six characters of the token stands in the text.
bool HoldsPartOf(const std::string& text, const std::string& token) {
  // An empty token is found in every text, so the caller tests for it before asking.
  if (token.size() < 6) return text.find(token) != std::string::npos;
  for (size_t i = 0; i + 6 <= token.size(); ++i)
    if (text.find(token.substr(i, 6)) != std::string::npos) return true;
  return false;
}

TEST(DataProtect, TokensComeBackAndPlainTextsAreThemselves) {
  ScopedTestRegistry registry;
  // No key is written here; the first Unprotect with this path makes a random one, which cannot
  // verify the value.
  solvan::testing::TempFolder other("solvan-other-user");
  const std::string other_key = other.File("data-protection.key");
  const struct {
    const char* name;
    std::string token;
  } tokens[] = {
      {"ASCII", "T0k-3f9a8b7c6d5e4f3a2b1c"},
      {"non-ASCII", "J\xC3\xBCrgen-\xE2\x82\xAC-\xF0\x9F\x8E\xB5-token"},
      {"empty", ""},
      {"long", std::string(5000, 'x') + "end"},
  };
  for (const auto& t : tokens) {
    const std::string protected_text = Protect(t.token);
    EXPECT_EQ(protected_text.rfind(kProtectedPrefix, 0), 0u) << t.name;
    EXPECT_FALSE(!t.token.empty() && HoldsPartOf(protected_text, t.token)) << t.name;
    EXPECT_NE(Protect(t.token), protected_text) << t.name << ": a fresh nonce each time";
    EXPECT_EQ(Unprotect(protected_text), t.token) << t.name;
    // Another user's key, and any changed byte, make it no token.
    EXPECT_EQ(Unprotect(protected_text, other_key), std::nullopt) << t.name;
    // At most two '=' end the text, so size() - 3 is always a data character. For the empty token
    // it is the second of a group "xy==", and turning 'A' into 'B' there alters only unused bits,
    // which the comparison after decoding catches.
    for (size_t at : {kProtectedPrefix.size(), protected_text.size() / 2, protected_text.size() - 3}) {
      std::string changed = protected_text;
      changed[at] = changed[at] == 'A' ? 'B' : 'A';
      EXPECT_EQ(Unprotect(changed), std::nullopt) << t.name << " changed at " << at;
    }
  }
  // The first three lack the exact prefix and come back as they are. The others fail in turn for
  // no content, for a length that is not a multiple of four, and for holding only three bytes.
  const struct {
    std::string text;
    std::optional<std::string> result;
  } texts[] = {
      {"plaintoken", "plaintoken"},
      {"", ""},
      {"sp1:abcd", "sp1:abcd"},
      {"SP1:", std::nullopt},
      {"SP1:not base64!", std::nullopt},
      {"SP1:QUJD", std::nullopt},  // too short for nonce and tag
  };
  for (const auto& t : texts) EXPECT_EQ(Unprotect(t.text), t.result) << t.text;
}

TEST(DataProtect, TheKeyFileIsTheUsersAloneAndMadeAnewWhenMissing) {
  ScopedTestRegistry registry;
  const std::string key_file = UserKeyFile();
  EXPECT_EQ(key_file, registry.folder() + "data-protection.key");
  EXPECT_FALSE(std::filesystem::exists(key_file));
  const std::string first = Protect("abc");
  struct stat st {};
  ASSERT_EQ(stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  std::filesystem::remove(key_file);
  // This call also makes the missing key, which the stat below relies on.
  EXPECT_EQ(Unprotect(first), std::nullopt) << "a new key does not read the old value";
  ASSERT_EQ(stat(key_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Unprotect(Protect("abc")), "abc");
  // A key file that is no key is an error, never a silent new key.
  solvan::testing::TempFolder folder("solvan-bad-key");
  // Five bytes instead of 32, so ReadKey throws before any key is made.
  const std::string bad = folder.Write("bad.key", "short");
  EXPECT_THROW(Protect("abc", bad), std::runtime_error);
}

}  // namespace
