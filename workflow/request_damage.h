#pragma once
// What makes a decoded request block unfit to be answered: a block is only
// trusted as far as its fields look like what the requester's program writes.
// The requester's address must be exactly one plain address, so that a block
// can never make the relay mail anyone else (a list, a group, a second line
// of headers); every text field must be UTF-8 without control characters
// (tab aside), so that a bit flipped in transit never reaches the service or
// a mail header. Such a request is damaged: it is kept in the quarantine for
// a person and never answered.

#include <string>
#include <string_view>

namespace brevora {

class TActivationParams;

// The longest address a mail path can carry (RFC 5321: 256 octets for the
// path, less the angle brackets).
inline constexpr size_t kMaxAddressLength = 254;

// Empty when text is exactly one address "local@domain" (no name, no group,
// no comment, no list), else why it is not.
std::string RequesterAddressDamage(std::string_view text);

// Empty when the request may be answered, else what is wrong with it, naming
// the field.
std::string RequestDamage(const TActivationParams& request);

}  // namespace brevora
