/*
 * Implements the fixed password-based CBC format of the header with OpenSSL's EVP interface. A
 * process-wide CipherSet, built once in a private library context, holds the Blowfish, Triple-DES
 * and SHA-256 implementations. Encrypt and Decrypt choose the cipher, derive the key by hashing,
 * run CBC with the iv stored in front of the data, and convert through strict Base64. They report
 * every problem by throwing. The public wrappers turn each exception into one log line and an
 * empty result, clearing the OpenSSL error queue so that later reasons are not mixed up.
 */
#include "request/request_cipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "request/request_log.h"

namespace brevora {

namespace {

constexpr int kBlockSize = 8;  // Blowfish and Triple DES alike
// Half of INT_MAX leaves room for the int lengths OpenSSL takes, including the iv, the padding and
// the Base64 growth of a third.
constexpr size_t kMaxTextSize = INT_MAX / 2;

// The ciphers of our own library context; built once, released at exit (or
// when a library holding this code is unloaded).
struct CipherSet {
  CipherSet() = default;
  CipherSet(CipherSet&& other) noexcept
      : context(std::exchange(other.context, nullptr)),
        defaultProvider(std::exchange(other.defaultProvider, nullptr)),
        legacyProvider(std::exchange(other.legacyProvider, nullptr)),
        blowfish(std::exchange(other.blowfish, nullptr)),
        tripleDes(std::exchange(other.tripleDes, nullptr)),
        sha256(std::exchange(other.sha256, nullptr)),
        blowfishProblem(std::move(other.blowfishProblem)) {}
  CipherSet(const CipherSet&) = delete;
  CipherSet& operator=(const CipherSet&) = delete;
  ~CipherSet() {
    EVP_CIPHER_free(blowfish);
    EVP_CIPHER_free(tripleDes);
    EVP_MD_free(sha256);
    if (legacyProvider)
      OSSL_PROVIDER_unload(legacyProvider);
    if (defaultProvider)
      OSSL_PROVIDER_unload(defaultProvider);
    OSSL_LIB_CTX_free(context);
  }

  OSSL_LIB_CTX* context = nullptr;
  OSSL_PROVIDER* defaultProvider = nullptr;
  OSSL_PROVIDER* legacyProvider = nullptr;
  EVP_CIPHER* blowfish = nullptr;
  EVP_CIPHER* tripleDes = nullptr;
  EVP_MD* sha256 = nullptr;
  // The first reason Blowfish is missing, kept for the error ChooseCipher throws.
  std::string blowfishProblem;
};

std::string OpenSslReason() {
  // Takes the most recent entry in the queue, then clears the whole queue so the next call starts
  // empty.
  const unsigned long code = ERR_peek_last_error();
  std::string reason;
  if (code != 0) {
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    reason = text;
  }
  ERR_clear_error();
  return reason.empty() ? "no reason given" : reason;
}

CipherSet LoadCiphers() {
  CipherSet set;
  set.context = OSSL_LIB_CTX_new();
  if (set.context) {
    // A context with a provider loaded explicitly gets no other one by itself.
    set.defaultProvider = OSSL_PROVIDER_load(set.context, "default");
    // Blowfish exists only in the legacy provider; without it the set still works for Triple DES.
    set.legacyProvider = OSSL_PROVIDER_load(set.context, "legacy");
    if (!set.legacyProvider)
      set.blowfishProblem =
          "the OpenSSL legacy provider can not be loaded (" + OpenSslReason() + ")";
    set.blowfish = EVP_CIPHER_fetch(set.context, "BF-CBC", nullptr);
    // Keeps the earlier, more specific reason when the provider itself failed to load.
    if (!set.blowfish && set.blowfishProblem.empty())
      set.blowfishProblem = "Blowfish is missing in OpenSSL (" + OpenSslReason() + ")";
    set.tripleDes = EVP_CIPHER_fetch(set.context, "DES-EDE3-CBC", nullptr);
    set.sha256 = EVP_MD_fetch(set.context, "SHA256", nullptr);
  }
  // Clears the errors left by a failed load so that a later OpenSslReason does not report them.
  ERR_clear_error();
  return set;
}

const CipherSet& Ciphers() {
  // Never rebuilt: a failed fetch stays null for the rest of the process.
  static const CipherSet set = LoadCiphers();  // initialised once, thread-safe
  return set;
}

struct Choice {
  const EVP_CIPHER* cipher;
  size_t keyLength;
};

Choice ChooseCipher(std::string_view name) {
  const CipherSet& set = Ciphers();
  if (name == kCipherBlowfish) {
    if (!set.blowfish)
      throw std::runtime_error("Blowfish is not available: " + set.blowfishProblem);
    // 16 and 24 are the byte lengths of the key this code derives; CheckKeyLength compares them
    // with the cipher's own.
    return {set.blowfish, 16};
  }
  if (name == kCipherTripleDES) {
    if (!set.tripleDes)
      throw std::runtime_error("Triple DES is not available in OpenSSL");
    return {set.tripleDes, 24};
  }
  throw std::runtime_error("unknown cipher \"" + std::string(name) + "\"");
}

// Key bytes that wipe themselves.
class DerivedKey {
 public:
  DerivedKey(std::string_view cipher, std::string_view password) {
    const CipherSet& set = Ciphers();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const unsigned char zero = 0;
    unsigned int length = 0;
    // Hashes the cipher name, a zero byte and the password. The zero byte keeps ("ab","c") and
    // ("a","bc") apart, and the name gives each cipher a different key for the same password. Init
    // reads only the first 16 or 24 of the 32 bytes.
    if (!set.sha256 || !md || !EVP_DigestInit_ex2(md.get(), set.sha256, nullptr) ||
        !EVP_DigestUpdate(md.get(), cipher.data(), cipher.size()) ||
        !EVP_DigestUpdate(md.get(), &zero, 1) ||
        !EVP_DigestUpdate(md.get(), password.data(), password.size()) ||
        !EVP_DigestFinal_ex(md.get(), fBytes.data(), &length) || length != fBytes.size())
      throw std::runtime_error("the key can not be derived (" + OpenSslReason() + ")");
  }
  // Overwrites the key bytes however the encryption or decryption ends, including when it throws.
  ~DerivedKey() { OPENSSL_cleanse(fBytes.data(), fBytes.size()); }
  DerivedKey(const DerivedKey&) = delete;
  DerivedKey& operator=(const DerivedKey&) = delete;
  const unsigned char* data() const { return fBytes.data(); }

 private:
  std::array<unsigned char, 32> fBytes{};
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext NewCipherContext() {
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!context)
    throw std::runtime_error("out of memory");
  return context;
}

void CheckKeyLength(const Choice& choice) {
  // Init reads exactly keyLength bytes of the derived key and 8 bytes of iv, so a cipher with
  // other sizes is refused instead of being silently misused.
  if (static_cast<size_t>(EVP_CIPHER_get_key_length(choice.cipher)) != choice.keyLength ||
      EVP_CIPHER_get_iv_length(choice.cipher) != kBlockSize)
    throw std::runtime_error("unexpected key or block size of the cipher");
}

std::string EncodeBase64(const std::vector<unsigned char>& bytes) {
  // EVP_EncodeBlock writes 4 characters for each started 3 bytes plus a closing nul, hence the
  // extra character; the resize drops the nul. Example: 16 bytes give 24 characters.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(length < 0 ? 0 : static_cast<size_t>(length));
  return text;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

std::vector<unsigned char> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0)
    throw std::runtime_error("the text is not Base64 (its length is not a multiple of 4)");
  size_t padding = 0;
  // At most two "=" can end a Base64 text; counting them lets the check below skip them and lets
  // the resize remove the bytes they stand for.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
    ++padding;
  // Rejects every character outside the alphabet, line breaks and blanks included, before OpenSSL
  // sees the text.
  for (size_t i = 0; i + padding < text.size(); ++i) {
    if (!IsBase64Char(text[i]))
      throw std::runtime_error("the text is not Base64 (character " + std::to_string(i + 1) + ")");
  }
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 1);
  const int length =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (length < 0 || static_cast<size_t>(length) < padding)
    throw std::runtime_error("the text is not Base64");
  // EVP_DecodeBlock counts the padding as zero bytes. Example: "QQ==" decodes to 3 bytes, minus 2
  // padding gives 1.
  bytes.resize(static_cast<size_t>(length) - padding);
  return bytes;
}

std::string Encrypt(std::string_view plaintext, std::string_view password,
                    std::string_view cipher) {
  const Choice choice = ChooseCipher(cipher);
  CheckKeyLength(choice);
  if (plaintext.size() > kMaxTextSize)
    throw std::runtime_error("the text is too long");
  const DerivedKey key(cipher, password);
  // Holds the random iv, the plaintext and at most one block of padding. Example: 5 plaintext
  // bytes give 8 iv plus 8 encrypted bytes, 16 in all.
  std::vector<unsigned char> bytes(kBlockSize + plaintext.size() + kBlockSize);
  if (RAND_bytes(bytes.data(), kBlockSize) != 1)
    throw std::runtime_error("no random numbers (" + OpenSslReason() + ")");
  CipherContext context = NewCipherContext();
  int written = 0;
  int last = 0;
  // The first 8 buffer bytes serve as the iv and stay in front of the ciphertext, so Decrypt can
  // read them back from there.
  if (!EVP_EncryptInit_ex2(context.get(), choice.cipher, key.data(), bytes.data(), nullptr) ||
      !EVP_EncryptUpdate(context.get(), bytes.data() + kBlockSize, &written,
                         reinterpret_cast<const unsigned char*>(plaintext.data()),
                         static_cast<int>(plaintext.size())) ||
      !EVP_EncryptFinal_ex(context.get(), bytes.data() + kBlockSize + written, &last))
    throw std::runtime_error("encryption failed (" + OpenSslReason() + ")");
  bytes.resize(kBlockSize + static_cast<size_t>(written) + static_cast<size_t>(last));
  return EncodeBase64(bytes);
}

std::string Decrypt(std::string_view base64, std::string_view password, std::string_view cipher) {
  const Choice choice = ChooseCipher(cipher);
  CheckKeyLength(choice);
  if (base64.size() > kMaxTextSize)
    throw std::runtime_error("the text is too long");
  const std::vector<unsigned char> bytes = DecodeBase64(base64);
  // Padding always adds at least one block, so even an empty plaintext gives the iv plus one
  // block, 16 bytes, 24 Base64 characters.
  if (bytes.size() < 2 * kBlockSize || bytes.size() % kBlockSize != 0)
    throw std::runtime_error("the ciphertext has a wrong length (" + std::to_string(bytes.size()) +
                             " bytes)");
  const DerivedKey key(cipher, password);
  CipherContext context = NewCipherContext();
  std::vector<unsigned char> plain(bytes.size());
  int written = 0;
  int last = 0;
  // The iv is read from the first block; only the blocks after it are decrypted.
  if (!EVP_DecryptInit_ex2(context.get(), choice.cipher, key.data(), bytes.data(), nullptr) ||
      !EVP_DecryptUpdate(context.get(), plain.data(), &written, bytes.data() + kBlockSize,
                         static_cast<int>(bytes.size() - kBlockSize)))
    throw std::runtime_error("decryption failed (" + OpenSslReason() + ")");
  // A failed final step means the last block's padding is invalid. The partly decrypted bytes are
  // overwritten before throwing.
  if (!EVP_DecryptFinal_ex(context.get(), plain.data() + written, &last)) {
    ERR_clear_error();
    OPENSSL_cleanse(plain.data(), plain.size());
    throw std::runtime_error("wrong padding (a wrong key or a damaged text)");
  }
  std::string text(reinterpret_cast<const char*>(plain.data()),
                   static_cast<size_t>(written) + static_cast<size_t>(last));
  // The buffer is overwritten once the plaintext has been copied out; the returned text is the
  // caller's to wipe.
  OPENSSL_cleanse(plain.data(), plain.size());
  return text;
}

}  // namespace

std::string EncryptText(std::string_view plaintext, std::string_view password,
                        std::string_view cipher) {
  try {
    return Encrypt(plaintext, password, cipher);
  } catch (const std::exception& error) {
    // Empties the error queue so that a later OpenSslReason does not report this failure again.
    ERR_clear_error();
    requestlog::Error("Error enc " + std::string(cipher), error);
    return {};
  }
}

std::string DecryptText(std::string_view base64, std::string_view password,
                        std::string_view cipher) {
  try {
    // An empty plaintext also gives the empty text, so the empty result alone does not tell
    // failure from success.
    return Decrypt(base64, password, cipher);
  } catch (const std::exception& error) {
    ERR_clear_error();
    requestlog::Error("Error dec " + std::string(cipher), error);
    return {};
  }
}

std::string EncryptBlowfish(std::string_view plaintext, std::string_view password) {
  return EncryptText(plaintext, password, kCipherBlowfish);
}
std::string DecryptBlowfish(std::string_view base64, std::string_view password) {
  return DecryptText(base64, password, kCipherBlowfish);
}
std::string Encrypt3DES(std::string_view plaintext, std::string_view password) {
  return EncryptText(plaintext, password, kCipherTripleDES);
}
std::string Decrypt3DES(std::string_view base64, std::string_view password) {
  return DecryptText(base64, password, kCipherTripleDES);
}

void WipeText(std::string& text) {
  // clear keeps the buffer, so its characters are overwritten first.
  if (!text.empty())
    OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace brevora
