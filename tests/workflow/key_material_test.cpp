/*
 * Checks the stored key material. Each of the three stored keys must decrypt through the inner key
 * to a 32-character alphanumeric key, and no two of them may be equal. BlockKey must give the
 * decrypted block key, and that key must carry a text through Blowfish and back unchanged. Texts
 * not made under the expected keys must decrypt to the empty text and log the cipher's error.
 */
#include "request/key_material.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "request/request_cipher.h"
#include "request_fixtures.h"

namespace brevora {
namespace {

using test_support::CaughtRequestLog;

// True when every character is an ASCII digit or letter; the empty text also passes, which is why
// the size is checked separately.
bool IsAlnum(const std::string& text) {
  return text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
         std::string::npos;
}

TEST(KeyMaterialTest, EveryStoredKeyDecryptsThroughTheInnerKey) {
  CaughtRequestLog log;
  std::set<std::string> keys;
  for (std::string_view stored :
       {StoredBlockKey(), StoredOutgoingTicketKey(), StoredIncomingTicketKey()}) {
    const std::string key = DecryptWithInnerKey(stored);
    EXPECT_EQ(key.size(), 32u) << stored;
    EXPECT_TRUE(IsAlnum(key)) << stored;
    // A set keeps equal keys only once, so its size below is 3 only if all three decrypted keys
    // differ.
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 3u) << "the three keys differ";
  EXPECT_EQ(BlockKey(), DecryptWithInnerKey(StoredBlockKey()));
  EXPECT_TRUE(log.lines.empty()) << log.All();
}

TEST(KeyMaterialTest, TheBlockKeyWritesAndReadsBlocks) {
  const std::string key = BlockKey();
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(DecryptBlowfish(EncryptBlowfish("ARAuto_4#-#x", key), key), "ARAuto_4#-#x");
}

TEST(KeyMaterialTest, TextsUnderOtherKeysAreRefusedWithTheCipherError) {
  CaughtRequestLog log;
  EXPECT_EQ(DecryptWithPassphrase("bm73KICiv1K1UJA9ENXtvU=="), "");
  EXPECT_TRUE(log.Has("Error: Error dec native.3DES.2 Error: ")) << log.All();
  // Clearing drops the first error, so the next Has can match only a line that DecryptWithInnerKey
  // logged.
  log.lines.clear();
  EXPECT_EQ(DecryptWithInnerKey("%%%"), "");
  EXPECT_TRUE(log.Has("Error: Error dec native.Blowfish Error: ")) << log.All();
}

}  // namespace
}  // namespace brevora
