/*
 * Makes and reads service tickets as time-stamp tokens with kTicketFillerCount filler characters.
 * MakeServiceTicket stamps the current moment, converted to UTC, under the outgoing key.
 * ReadTicketTime reads a ticket under the incoming key and returns local time.
 */
#include "service/service_ticket.h"

#include "foundation/time_stamp_token.h"
#include "request/key_material.h"
#include "request/request_cipher.h"

namespace brevora {

std::string OutgoingTicketKey() {
  return DecryptWithInnerKey(StoredOutgoingTicketKey());
}

std::string IncomingTicketKey() {
  return DecryptWithInnerKey(StoredIncomingTicketKey());
}

std::string MakeTicket(std::string_view key, TDateTime utcMoment) {
  return EncodeTimeStampToken(key, kTicketFillerCount, utcMoment);
}

TDateTime ReadTicketUtc(std::string_view ticket, std::string_view key) {
  return DecodeTimeStampToken(ticket, key, kTicketFillerCount);
}

std::string MakeServiceTicket() {
  std::string key = OutgoingTicketKey();
  std::string ticket = MakeTicket(key, LocalTimeToUtc(NowDateTime()));
  // The plain key is wiped as soon as the token is made.
  WipeText(key);
  return ticket;
}

TDateTime ReadTicketTime(std::string_view ticket) {
  std::string key = IncomingTicketKey();
  const TDateTime utc = ReadTicketUtc(ticket, key);
  WipeText(key);
  // 0 is passed through unchanged so that the unreadable result is not shifted by the zone
  // conversion.
  return utc == 0 ? 0 : UtcToLocalTime(utc);
}

}  // namespace brevora
