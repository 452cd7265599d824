/*
 * Checks the SHA-256, HMAC, random byte, UUID and constant-time comparison functions from the
 * caller's side. Digests are compared with fixed lower-case hex texts, so a change of algorithm or
 * of letter case fails. The file digest is held against the in-memory digest of the same bytes.
 * The tests share no state and may run in any order; the one that needs files makes and removes
 * its own directory.
 */
#include "common/hashing.h"

#include "common/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include <unistd.h>

namespace tovrin {
namespace {
namespace fs = std::filesystem;

// The lengths exercise the padding. 56 bytes plus the 9 that padding needs at least is 65, so a
// second 64-byte block is opened; 1000000 bytes fill exactly 15625 blocks, so the padding gets a
// block of its own.
TEST(HashingTest, Sha256KnownVectors) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Prints the length, since one input is a million characters.
    EXPECT_EQ(sha256_hex(c.input), c.hex) << "input of " << c.input.size() << " bytes";
  }
}

TEST(HashingTest, Sha256FileMatchesBytesAcrossBlockBoundaries) {
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("tovrin_hashing_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string big;
  // Counting lines make each stretch differ, so a piece skipped, repeated or swapped while reading
  // changes the digest. The size ends 17 bytes past 3 MiB, which leaves a partial last block.
  for (int i = 0; big.size() < 3 * 1024 * 1024 + 17; ++i) big += std::to_string(i) + '\n';
  write_file(dir / "big.log", big);
  write_file(dir / "abc.log", "abc");
  write_file(dir / "empty.log", "");
  EXPECT_EQ(sha256_file_hex(dir / "big.log"), sha256_hex(big));
  EXPECT_EQ(sha256_file_hex(dir / "abc.log"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_file_hex(dir / "empty.log"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A missing file must throw, or it would pass for an empty one with the digest above.
  EXPECT_THROW(sha256_file_hex(dir / "missing.log"), std::runtime_error);
  // A failed EXPECT does not leave the test, so a mismatch above still reaches this removal.
  fs::remove_all(dir);
}

// Keys of 20, 4 and 0 bytes are padded up to the 64-byte block, and the 131-byte key takes the
// other path.
TEST(HashingTest, HmacSha256KnownVectors) {
  struct Case {
    std::string key;
    std::string message;
    const char* hex;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hmac_sha256_hex(c.key, c.message), c.hex) << c.message;
  }
}

TEST(HashingTest, SecureRandomBytesHaveRequestedLengthAndDiffer) {
  EXPECT_EQ(secure_random_bytes(0), "");
  const std::string a = secure_random_bytes(32);
  const std::string b = secure_random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two honest draws of 256 bits practically cannot match, so equality means a repeating
  // generator.
  EXPECT_NE(a, b);
}

TEST(HashingTest, NewUuid4IsLowerCaseVersion4AndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid4();
    ASSERT_TRUE(is_uuid4(id)) << id;
    // Needed besides is_uuid4, which also accepts upper-case digits.
    for (char c : id) ASSERT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so 200 entries mean that no id came twice.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(HashingTest, UuidReadersValidateStrictly) {
  struct Case {
    const char* text;
    // Needs 4 at index 14 and 8, 9, a or b at index 19.
    bool version_4;    // is_uuid4
    // Needs only the 8-4-4-4-12 hex shape, in either case.
    bool any_version;  // is_uuid
    // The same shape without upper-case letters; the version does not matter.
    bool canonical;    // is_canonical_uuid
  };
  const Case cases[] = {
      {"3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6f", true, true, true},
      {"3F2B8C1E-9D4A-4B6F-AE2D-1A2B3C4D5E6F", true, true, false},     // upper-case
      {"3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5E6f", true, true, false},     // one upper-case digit
      {"3f2b8c1e-9d4a-4b6f-9e2d-1a2b3c4d5e6f", true, true, true},      // variant 9
      {"3f2b8c1e-9d4a-4b6f-be2d-1a2b3c4d5e6f", true, true, true},      // variant b
      {"3f2b8c1e-9d4a-1b6f-8e2d-1a2b3c4d5e6f", false, true, true},     // version 1
      {"3f2b8c1e-9d4a-5b6f-8e2d-1a2b3c4d5e6f", false, true, true},     // version 5
      {"3f2b8c1e-9d4a-4b6f-7e2d-1a2b3c4d5e6f", false, true, true},     // variant 7
      {"3f2b8c1e-9d4a-4b6f-ce2d-1a2b3c4d5e6f", false, true, true},     // variant c
      {"00000000-0000-0000-0000-000000000000", false, true, true},     // nil
      {"3f2b8c1e9d4a4b6f8e2d1a2b3c4d5e6f", false, false, false},       // no dashes
      {"3f2b8c1e-9d4a4-b6f-8e2d-1a2b3c4d5e6f", false, false, false},   // dash moved
      {"3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6", false, false, false},    // 35 characters
      {"3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6f0", false, false, false},  // 37 characters
      {"3f2b8c1g-9d4a-4b6f-8e2d-1a2b3c4d5e6f", false, false, false},   // non-hex
      {"{3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6}", false, false, false},  // braces
      {"urn:uuid:3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6f", false, false, false},
      {" 3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6", false, false, false},  // leading space
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_uuid4(c.text), c.version_4) << c.text;
    EXPECT_EQ(is_uuid(c.text), c.any_version) << c.text;
    EXPECT_EQ(is_canonical_uuid(c.text), c.canonical) << c.text;
  }
}

TEST(HashingTest, ConstantTimeEqualComparesWholeValues) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("secret-token", "secret-token"));
  // The difference sits in the last character, so a comparison that stops early would miss it.
  EXPECT_FALSE(constant_time_equal("secret-token", "secret-tokeN"));
  EXPECT_FALSE(constant_time_equal("secret", "secret-token"));
  EXPECT_FALSE(constant_time_equal("", "x"));
  // The explicit length 3 keeps the bytes after the NUL; built from the bare literals, both
  // strings below would be just "a" and compare equal.
  EXPECT_TRUE(constant_time_equal(std::string("a\0b", 3), std::string("a\0b", 3)));
  EXPECT_FALSE(constant_time_equal(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace tovrin
