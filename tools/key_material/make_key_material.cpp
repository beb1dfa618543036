// make_key_material: makes a new set of built-in keys and prints them as the
// lines to paste into request/key_material.cpp. The keys are random letters
// and digits; every key but the passphrase is printed only as its ciphertext.
//
// Run by hand, once. New keys make every request block written under the old
// ones unreadable, so this is not run again for a product in the field.

#include <openssl/rand.h>

#include <iostream>
#include <stdexcept>
#include <string>

#include "request/request_cipher.h"

namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::string RandomKey(size_t length) {
  std::string key;
  while (key.size() < length) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1)
      throw std::runtime_error("no random numbers");
    // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
    if (byte < 248)
      key += kAlphabet[byte % kAlphabet.size()];
  }
  return key;
}

std::string Checked(std::string cipherText, std::string_view plain, std::string_view password,
                    bool tripleDes) {
  const std::string back = tripleDes ? brevora::Decrypt3DES(cipherText, password)
                                     : brevora::DecryptBlowfish(cipherText, password);
  if (cipherText.empty() || back != plain)
    throw std::runtime_error("a key does not decrypt back");
  return cipherText;
}

void PrintConstant(std::string_view name, std::string_view value, std::string_view comment) {
  std::cout << "// " << comment << "\n"
            << "constexpr std::string_view " << name << " =\n    \"" << value << "\";\n";
}

}  // namespace

int main() {
  try {
    const std::string passphrase = RandomKey(31);
    const std::string innerKey = RandomKey(40);
    const std::string blockKey = RandomKey(32);
    const std::string outgoingTicketKey = RandomKey(32);
    const std::string incomingTicketKey = RandomKey(32);

    PrintConstant("kPassphrase", passphrase, "Passphrase (plain).");
    PrintConstant("kInnerKey",
                  Checked(brevora::Encrypt3DES(innerKey, passphrase), innerKey, passphrase, true),
                  "Inner key: Triple DES under the passphrase.");
    PrintConstant("kBlockKey",
                  Checked(brevora::EncryptBlowfish(blockKey, innerKey), blockKey, innerKey, false),
                  "Request block key: Blowfish under the inner key.");
    PrintConstant("kOutgoingTicketKey",
                  Checked(brevora::EncryptBlowfish(outgoingTicketKey, innerKey), outgoingTicketKey,
                          innerKey, false),
                  "Ticket key, outgoing: Blowfish under the inner key.");
    PrintConstant("kIncomingTicketKey",
                  Checked(brevora::EncryptBlowfish(incomingTicketKey, innerKey), incomingTicketKey,
                          innerKey, false),
                  "Ticket key, incoming: Blowfish under the inner key.");
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "make_key_material: " << error.what() << "\n";
    return 1;
  }
}
