#pragma once
// The keys built into the program, by role. Only the passphrase is kept in
// plain text. The inner key is kept only as its Triple-DES ciphertext under the
// passphrase; the request block key and the two ticket keys are kept only as
// their Blowfish ciphertexts under the inner key. A plain key exists in memory
// only while it is used: callers wipe it (WipeText) when done.
//
// The values were made once with tools/key_material (make_key_material) and
// pasted into key_material.cpp; changing them makes every request block in the
// field unreadable.

#include <string>
#include <string_view>

namespace brevora {

// Decrypt3DES under the passphrase; empty (and logged) on failure.
std::string DecryptWithPassphrase(std::string_view base64);

// DecryptBlowfish under the inner key, which DecryptWithPassphrase obtains from
// its stored ciphertext for this call only; empty (and logged) on failure.
std::string DecryptWithInnerKey(std::string_view base64);

// The stored ciphertexts (for DecryptWithInnerKey).
std::string_view StoredBlockKey();           // request blocks of activation mails
std::string_view StoredOutgoingTicketKey();  // tickets we send to the activation service
std::string_view StoredIncomingTicketKey();  // tickets the activation service sends us

// The plain block key; empty (and logged) when it cannot be obtained.
std::string BlockKey();

}  // namespace brevora
