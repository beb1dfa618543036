// Tickets: made under the outgoing key in UTC, read under the incoming key
// back into local time.

#include "service/service_ticket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "foundation/clock.h"
#include "support/sandbox.h"
#include "workflow/request_cipher.h"

namespace brevora {
namespace {

constexpr double kMillisecond = 1.0 / 86400000;

// The local time zone set to a zone far from UTC for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    fEnv.emplace("TZ", zone);
    tzset();
  }
  ~ScopedTimeZone() {
    fEnv.reset();
    tzset();
  }

 private:
  std::optional<test_support::ScopedEnv> fEnv;
};

TEST(ServiceTicketTest, KeysAreObtainedAndDiffer) {
  std::string outgoing = OutgoingTicketKey();
  std::string incoming = IncomingTicketKey();
  EXPECT_GE(outgoing.size(), 16u);
  EXPECT_GE(incoming.size(), 16u);
  EXPECT_NE(outgoing, incoming);
  WipeText(outgoing);
  WipeText(incoming);
}

TEST(ServiceTicketTest, TicketHoldsTheMomentInUtcUnderTheOutgoingKey) {
  const TDateTime now = EncodeDate(2024, 3, 5) + EncodeTime(10, 11, 12, 345);
  ScopedClockSource clock([now] { return TimePointFromDateTime(now); });
  ScopedTimeZone zone("America/New_York");  // bias of 4 or 5 hours

  const std::string ticket = MakeServiceTicket();
  EXPECT_EQ(ticket.size(), 9u + kTicketFillerCount);
  EXPECT_EQ(
      ticket.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
      std::string::npos);
  const TDateTime utc = ReadTicketUtc(ticket, OutgoingTicketKey());
  EXPECT_NEAR(utc, LocalTimeToUtc(now), kMillisecond);
  EXPECT_GT(utc - now, 3.5 / 24);  // New York is behind UTC
  // It is not a ticket of the other direction.
  EXPECT_NE(ReadTicketUtc(ticket, IncomingTicketKey()), utc);
}

TEST(ServiceTicketTest, EveryTicketIsNew) {
  const TDateTime now = EncodeDate(2024, 3, 5) + EncodeTime(10, 0, 0, 0);
  ScopedClockSource clock([now] { return TimePointFromDateTime(now); });
  std::set<std::string> tickets;
  for (int i = 0; i < 20; ++i)
    tickets.insert(MakeServiceTicket());
  EXPECT_EQ(tickets.size(), 20u);
}

TEST(ServiceTicketTest, ServiceTicketReadsBackInLocalTime) {
  ScopedTimeZone zone("Asia/Kolkata");  // a bias that is no whole hour
  ASSERT_EQ(TimeZoneBiasMinutes(), -330) << "the time-zone database is installed (tzdata)";
  const TDateTime local = EncodeDate(2024, 3, 5) + EncodeTime(10, 11, 12, 0);
  const std::string ticket = MakeTicket(IncomingTicketKey(), LocalTimeToUtc(local));
  EXPECT_NEAR(ReadTicketTime(ticket), local, kMillisecond);
}

TEST(ServiceTicketTest, UnreadableTicketsGiveTheZeroDate) {
  for (const char* ticket : {"", "garbage!", "abc"})
    EXPECT_EQ(ReadTicketTime(ticket), 0) << ticket;
}

}  // namespace
}  // namespace brevora
