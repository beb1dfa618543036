#pragma once
// Tickets of the activation service: each call carries a fresh time-stamp
// token of the moment it was made (in UTC), with 12 random filler characters,
// under the outgoing ticket key; the service answers with tickets under the
// incoming ticket key. The keys are kept enciphered in the program and made
// plain only for the moment they are used.

#include <string>
#include <string_view>

#include "foundation/date_time.h"

namespace brevora {

inline constexpr int kTicketFillerCount = 12;

// The plain ticket keys (empty and logged when they cannot be obtained). The
// caller wipes them (WipeText) when done.
std::string OutgoingTicketKey();
std::string IncomingTicketKey();

// A ticket of the current moment under the outgoing key.
std::string MakeServiceTicket();
// The local moment in a ticket under the incoming key; 0 when it cannot be
// read.
TDateTime ReadTicketTime(std::string_view ticket);

// The same with any key and moment (the service emulator's side): a ticket of
// the UTC moment, and the UTC moment in a ticket (0 when unreadable).
std::string MakeTicket(std::string_view key, TDateTime utcMoment);
TDateTime ReadTicketUtc(std::string_view ticket, std::string_view key);

}  // namespace brevora
