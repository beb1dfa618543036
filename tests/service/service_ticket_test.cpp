// Tickets: made under the outgoing key in UTC, read under the incoming key
// back into local time.

#include "service/service_ticket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "request/request_cipher.h"
#include "support/sandbox.h"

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

// Tickets made once under the built-in keys (tests/fixtures/key_material): the
// activation service reads and writes tickets with its own copy of the keys,
// so a changed key or token step must fail here.
TEST(ServiceTicketTest, TicketsKeptFromEarlierRunsReadToTheirMoments) {
  const auto path =
      std::filesystem::path(BREVORA_TEST_SOURCE_DIR) / "fixtures" / "key_material" / "tickets.txt";
  std::ifstream file(path);
  ASSERT_TRUE(file.is_open()) << path;
  ScopedTimeZone zone("Asia/Kolkata");
  std::set<std::string> directions;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    char direction[16] = {};
    char ticket[64] = {};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%15s %63s %d-%d-%d %d:%d:%d.%d", direction, ticket, &year,
                          &month, &day, &hour, &minute, &second, &millisecond),
              9)
        << line;
    SCOPED_TRACE(line);
    directions.insert(direction);
    const TDateTime utc =
        EncodeDate(year, month, day) + EncodeTime(hour, minute, second, millisecond);
    if (std::string_view(direction) == "outgoing") {
      EXPECT_NEAR(ReadTicketUtc(ticket, OutgoingTicketKey()), utc, kMillisecond / 2);
    } else {
      EXPECT_NEAR(ReadTicketUtc(ticket, IncomingTicketKey()), utc, kMillisecond / 2);
      EXPECT_NEAR(ReadTicketTime(ticket), utc + 5.5 / 24, kMillisecond / 2) << "in local time";
    }
  }
  EXPECT_EQ(directions, (std::set<std::string>{"incoming", "outgoing"}));
}

TEST(ServiceTicketTest, UnreadableTicketsGiveTheZeroDate) {
  for (const char* ticket : {"", "garbage!", "abc"})
    EXPECT_EQ(ReadTicketTime(ticket), 0) << ticket;
}

}  // namespace
}  // namespace brevora
