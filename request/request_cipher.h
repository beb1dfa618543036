#pragma once
// Password-based encryption of short texts in CBC mode: the request blocks of
// activation mails, the built-in key material and the tickets all use it.
//
// The format, fixed for good (every stored ciphertext and every request block
// in the field depends on it):
//   cipher  "native.Blowfish": Blowfish-CBC with a 16-byte key;
//           "native.3DES.2":   Triple-DES-CBC (EDE, three keys) with a 24-byte key;
//   key     the first 16 or 24 bytes of SHA-256(cipher name, one zero byte, password);
//           the passwords are machine-made keys of at least 31 random letters
//           and digits, so one hash suffices and reading a mail stays cheap;
//   iv      8 fresh random bytes per message (both ciphers have 64-bit blocks);
//   data    the plaintext bytes with PKCS#7 padding (1 to 8 bytes), encrypted;
//   text    Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of iv || data.
// Decryption accepts exactly that: Base64 without any other character, at least
// two blocks after decoding, a whole number of blocks, and valid padding.
//
// Blowfish comes from OpenSSL's legacy provider, which is loaded once, into a
// library context of our own, the first time a cipher is used.

#include <string>
#include <string_view>

namespace brevora {

inline constexpr std::string_view kCipherBlowfish = "native.Blowfish";
inline constexpr std::string_view kCipherTripleDES = "native.3DES.2";

// The Base64 ciphertext of plaintext; empty, with the error line
// "Error enc " + cipher and the cause, when the cipher name is unknown or the
// cipher is not available.
std::string EncryptText(std::string_view plaintext, std::string_view password,
                        std::string_view cipher);

// The plaintext of a text EncryptText made. Any failure (unknown cipher, not
// Base64, wrong length, wrong padding) logs the error line "Error dec " + cipher
// with the cause and gives the empty text. A wrong password that still yields
// valid padding gives unreadable text, without an error.
std::string DecryptText(std::string_view base64, std::string_view password,
                        std::string_view cipher);

std::string EncryptBlowfish(std::string_view plaintext, std::string_view password);
std::string DecryptBlowfish(std::string_view base64, std::string_view password);
std::string Encrypt3DES(std::string_view plaintext, std::string_view password);
std::string Decrypt3DES(std::string_view base64, std::string_view password);

// Overwrites the text's characters before emptying it (for plain keys).
void WipeText(std::string& text);

}  // namespace brevora
