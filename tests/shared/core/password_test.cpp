/*
 * Checks the password routines: Hash makes a salted argon2 string that never contains the plain
 * text, Verify chooses how to compare from the form of the stored value (a hash, an older clear
 * value, or nothing), and NeedsRehash marks which stored values should be replaced by a hash.
 */
#include "shared/core/password.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::password {
namespace {

// Records a failed Hash as a test failure but still returns the output, which may then be empty,
// so the calling test carries on.
std::string MustHash(std::string_view plain) {
  std::string h;
  Status st = Hash(plain, &h);
  EXPECT_TRUE(st.ok()) << st.ToString();
  return h;
}

TEST(PasswordTest, HashIsSaltedAndNeverHoldsThePassword) {
  const std::string a = MustHash("Tosho2024");
  const std::string b = MustHash("Tosho2024");
  EXPECT_TRUE(IsHash(a));
  EXPECT_EQ(a.rfind("$argon2", 0), 0u);
  // Two hashes of one password differ, so comparing stored hashes for equality cannot match
  // passwords; matching has to go through Verify.
  EXPECT_NE(a, b) << "two hashes of one password must differ (salt)";
  EXPECT_EQ(a.find("Tosho2024"), std::string::npos);
  EXPECT_FALSE(NeedsRehash(a));
}

TEST(PasswordTest, VerifyByFormOfStoredValue) {
  const std::string hashed = MustHash("Tosho2024");
  const std::string hashed_jp = MustHash("図書館ｶﾅ");
  // An empty stored value admits only an empty entry, and a value that starts like a hash but does
  // not parse admits nothing, not even its own text.
  struct Case {
    const char* what;
    std::string stored;
    std::string typed;
    bool admitted;
  } cases[] = {
      {"hash, right", hashed, "Tosho2024", true},
      {"hash, other case", hashed, "tosho2024", false},
      {"hash, trailing blank", hashed, "Tosho2024 ", false},
      {"hash, empty entry", hashed, "", false},
      {"hash, Japanese", hashed_jp, "図書館ｶﾅ", true},
      {"hash, Japanese other width", hashed_jp, "図書館カナ", false},
      {"old clear, right", "Secret", "Secret", true},
      {"old clear, case", "Secret", "secret", false},
      {"old clear, prefix", "Secret", "Secre", false},
      {"old clear, empty entry", "Secret", "", false},
      {"none set, empty entry", "", "", true},
      {"none set, anything else", "", "x", false},
      {"broken hash", "$argon2id$garbage", "garbage", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Verify(c.stored, c.typed), c.admitted) << c.what;
  }
}

TEST(PasswordTest, TakeoverOfClearValue) {
  EXPECT_TRUE(NeedsRehash("Secret"));
  EXPECT_FALSE(NeedsRehash(""));
  // A clear value beginning with the hash prefix is taken for a (broken) hash: only an
  // administrator who chose "$argon2..." as a password would meet this.
  EXPECT_FALSE(NeedsRehash("$argon2"));
  const std::string taken_over = MustHash("Secret");
  EXPECT_TRUE(Verify(taken_over, "Secret"));
  EXPECT_FALSE(Verify(taken_over, "secret"));
}

}  // namespace
}  // namespace kv::password
