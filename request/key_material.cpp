#include "request/key_material.h"

#include "request/request_cipher.h"

namespace brevora {

namespace {
// Made once with tools/key_material (see key_material.h).
// Passphrase (plain).
constexpr std::string_view kPassphrase = "Y5YdvEmWKah13Mptqqn20mDdgsYdgSI";
// Inner key: Triple DES under the passphrase.
constexpr std::string_view kInnerKey =
    "b/0frx5YkIbVwxYyQKSyGlM85Ycx/LjBeXNcu9IrLxfGpjZScJ0dP/1kqQSbVrsmTNe0l4jFuT0=";
// Request block key: Blowfish under the inner key.
constexpr std::string_view kBlockKey =
    "Y0RTKIQ8l0OVZNvLkIyzHKYIge0y2MSkwbJgdU8y4ELFq0s0JQXaDXtocnB8sk8b";
// Ticket key, outgoing: Blowfish under the inner key.
constexpr std::string_view kOutgoingTicketKey =
    "+uqDgqgGiD+JPCiJNzfe5OSUTgm6HRbsoacm7zLou1mtiyPGjsRQEqAJcfBO6d6+";
// Ticket key, incoming: Blowfish under the inner key.
constexpr std::string_view kIncomingTicketKey =
    "mMnbqBKvdCwl2r0eFQj0d0Z5XmCf8OrLBvGv9HyMzu0KkKjkLgiVWrZOIrvXgT0o";
}  // namespace

std::string DecryptWithPassphrase(std::string_view base64) {
  return Decrypt3DES(base64, kPassphrase);
}

std::string DecryptWithInnerKey(std::string_view base64) {
  std::string innerKey = DecryptWithPassphrase(kInnerKey);
  if (innerKey.empty())
    return {};
  std::string plain = DecryptBlowfish(base64, innerKey);
  WipeText(innerKey);
  return plain;
}

std::string_view StoredBlockKey() {
  return kBlockKey;
}
std::string_view StoredOutgoingTicketKey() {
  return kOutgoingTicketKey;
}
std::string_view StoredIncomingTicketKey() {
  return kIncomingTicketKey;
}

std::string BlockKey() {
  return DecryptWithInnerKey(kBlockKey);
}

}  // namespace brevora
