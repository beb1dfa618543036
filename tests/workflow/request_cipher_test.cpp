/*
 * Checks the text cipher from the outside. EncryptText and DecryptText must round-trip each
 * plaintext under both named ciphers, and each message must get a fresh initialisation vector.
 * Fixed ciphertexts pin the key derivation and the byte layout. Every failure must yield the empty
 * text and exactly one logged error line. A CaughtRequestLog is made inside each loop pass or
 * test, so the lines it holds belong to that one call.
 */
#include "request/request_cipher.h"

#include <gtest/gtest.h>

#include <string>

#include "request_fixtures.h"

namespace brevora {
namespace {

using test_support::CaughtRequestLog;

constexpr std::string_view kPassword = "Layout-Key-0123456789abcdefghij";

// Base64 length of iv || padded ciphertext for a plaintext of n bytes.
size_t CipherTextLength(size_t n) {
  // The output is an 8-byte IV and then the plaintext padded to the next multiple of 8, and a
  // length that is already a multiple of 8 still gains a whole block: n = 0 or 7 gives 16 bytes, n
  // = 8 gives 24, and n = 1000 gives 1016.
  const size_t bytes = 8 + (n / 8 + 1) * 8;
  // Base64 turns each started group of 3 bytes into 4 characters, so 16 bytes give 24 characters,
  // 24 give 32 and 1016 give 1356.
  return 4 * ((bytes + 2) / 3);
}

TEST(RequestCipherTest, EncryptedTextsDecryptBackWithBothCiphers) {
  // The lengths 0, 1, 7, 8 and 9 lie on both sides of the 8-byte block boundary.
  const std::string plaintexts[] = {"",
                                    "x",
                                    "1234567",
                                    "12345678",
                                    "123456789",
                                    "ARAuto_4#-#Grüße & <more>#-#",
                                    std::string(1000, 'z')};
  for (std::string_view cipher : {kCipherBlowfish, kCipherTripleDES}) {
    for (const std::string& plain : plaintexts) {
      CaughtRequestLog log;
      const std::string encrypted = EncryptText(plain, kPassword, cipher);
      EXPECT_EQ(encrypted.size(), CipherTextLength(plain.size())) << cipher << " " << plain.size();
      EXPECT_EQ(encrypted.find_first_of("\r\n"), std::string::npos);
      EXPECT_EQ(DecryptText(encrypted, kPassword, cipher), plain) << cipher << " " << plain;
      // A successful encryption and decryption logs nothing.
      EXPECT_TRUE(log.lines.empty()) << log.All();
    }
  }
}

TEST(RequestCipherTest, EveryMessageGetsItsOwnInitialisationVector) {
  const std::string first = EncryptBlowfish("same text", kPassword);
  const std::string second = EncryptBlowfish("same text", kPassword);
  EXPECT_NE(first, second);
  // Eight IV bytes are 64 bits, which fill the first 10 Base64 characters (60 bits) and part of
  // the eleventh.
  EXPECT_NE(first.substr(0, 11), second.substr(0, 11));  // the IV is the first 8 bytes
}

// Made with the openssl command line from the layout in request_cipher.h
// (key = SHA-256(cipher name, zero byte, password) cut to 16 or 24 bytes, a
// given IV): they fail when the derivation or the layout changes, which would
// make every stored key and every request block in the field unreadable.
TEST(RequestCipherTest, TheLayoutStaysAsDocumented) {
  EXPECT_EQ(DecryptBlowfish("AQGJKSYYSro71tNrid4fO8lvJrao++dXwxK9ZU4+GDRroJrGix0R8c==", kPassword),
            "ARAuto_4#-#Grüße & more");
  EXPECT_EQ(Decrypt3DES("CAdCMPMAOcI94968Fxy94I0dIDZiIjJBoExSLXu8SXs6weneKHJPIb==", kPassword),
            "ARAuto_4#-#Grüße & more");
}

TEST(RequestCipherTest, DecryptionFailuresAreLoggedAndGiveTheEmptyText) {
  const std::string good = EncryptBlowfish("some plaintext", kPassword);
  struct Case {
    const char* name;
    std::string text;
    std::string_view cipher;
    const char* cause;
  };
  // The "wrong password" row decrypts the Blowfish text of the layout test with Triple DES
  // instead, so the key derived with the cipher name differs and the padding check fails. The byte
  // counts in the causes are decoded lengths: 12 characters with one '=' give 8 bytes, only an IV,
  // and 28 characters with one '=' give 20 bytes, which is no whole number of blocks.
  const Case cases[] = {
      {"empty", "", kCipherBlowfish, "wrong length (0 bytes)"},
      {"not a multiple of 4", good.substr(1), kCipherBlowfish, "not Base64"},
      {"foreign character", "AAAA!AAAAAAAAAAAAAAAAAAA", kCipherBlowfish, "not Base64"},
      {"blank inside", good.substr(0, 8) + " " + good.substr(9), kCipherBlowfish, "not Base64"},
      {"percent break left", good.substr(0, 10) + "%0D%0A" + good.substr(10), kCipherBlowfish,
       "not Base64"},
      {"padding inside", "AA==AAAAAAAAAAAAAAAAAAAA", kCipherBlowfish, "not Base64"},
      {"one block only", "AAAAAAAAAAA=", kCipherBlowfish, "wrong length (8 bytes)"},
      {"no whole blocks", "AAAAAAAAAAAAAAAAAAAAAAAAAAA=", kCipherBlowfish,
       "wrong length (20 bytes)"},
      {"wrong password", "AQGJKSYYSro71tNrid4fO8lvJrao++dXwxK9ZU4+GDRroJrGix0R8c==",
       kCipherTripleDES, "wrong padding"},
      {"unknown cipher", good, "native.AES", "unknown cipher \"native.AES\""},
  };
  for (const Case& c : cases) {
    CaughtRequestLog log;
    EXPECT_EQ(DecryptText(c.text, kPassword, c.cipher), "") << c.name;
    ASSERT_EQ(log.lines.size(), 1u) << c.name << "\n" << log.All();
    // Each failure line begins with the level name, then "Error dec", the cipher name and a second
    // "Error: ". rfind at position 0 tests only this prefix, and the cause may appear anywhere
    // after it.
    const std::string expected = "Error: Error dec " + std::string(c.cipher) + " Error: ";
    EXPECT_EQ(log.lines[0].rfind(expected, 0), 0u) << c.name << ": " << log.lines[0];
    EXPECT_NE(log.lines[0].find(c.cause), std::string::npos) << c.name << ": " << log.lines[0];
  }
}

TEST(RequestCipherTest, AnUnknownCipherEncryptsNothing) {
  CaughtRequestLog log;
  // Encryption fails the same way, with the empty text and one log line. Here the line is compared
  // whole and has "enc" in place of "dec".
  EXPECT_EQ(EncryptText("text", kPassword, "native.Blowfish2"), "");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "Error: Error enc native.Blowfish2 Error: unknown cipher \"native.Blowfish2\"");
}

TEST(RequestCipherTest, WipeTextEmptiesTheText) {
  std::string key = "secret key material";
  WipeText(key);
  EXPECT_TRUE(key.empty());
}

}  // namespace
}  // namespace brevora
