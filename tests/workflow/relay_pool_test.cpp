// The relay's pool decides which due rule starts when: never more runs than
// workers, never more than the limit against one mail server, never two
// runs of one rule, and in the order the rules were queued otherwise.

#include "workflow/relay_pool.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace brevora {
namespace {

// Starts what the pool lets start now, in its order.
std::vector<std::string> StartAll(RelayPool& pool) {
  std::vector<std::string> started;
  // NextToStart gives nullopt once a limit or an empty queue allows no further start, which ends
  // the loop; each rule it gives counts as busy from then on.
  while (const auto rule = pool.NextToStart())
    started.push_back(*rule);
  return started;
}

// One table row: the pool's limits, what is queued in order as rule and host, and the rules
// expected to start at once.
struct PoolCase {
  const char* name;
  size_t workers;
  size_t perHost;
  std::vector<std::pair<std::string, std::string>> queued;  // rule, host
  std::vector<std::string> firstStarted;
};

class RelayPoolCases : public ::testing::TestWithParam<PoolCase> {};

TEST_P(RelayPoolCases, StartsWhatTheLimitsAllow) {
  const PoolCase& c = GetParam();
  RelayPool pool(c.workers, c.perHost);
  std::set<std::string> rules;
  for (const auto& [rule, host] : c.queued) {
    pool.Add(rule, host);
    rules.insert(rule);
  }
  EXPECT_EQ(StartAll(pool), c.firstStarted);
  EXPECT_EQ(pool.Busy(), c.firstStarted.size());
  // A rule queued twice counts once among the queued, which is why the expected count uses a set
  // of rules.
  EXPECT_EQ(pool.Queued(), rules.size() - c.firstStarted.size());
}

// A perHost of 0 sets no host limit, and 0 workers act as 1. With 4 workers and 2 per host, c and
// e wait for slow while d on fast starts, leaving 2 queued. Host names compare without letter
// case, so the three spellings share one slot.
INSTANTIATE_TEST_SUITE_P(
    Limits, RelayPoolCases,
    ::testing::Values(
        PoolCase{"OneWorkerIsOneAfterTheOther", 1, 0, {{"a", "h"}, {"b", "h"}}, {"a"}},
        PoolCase{"NoWorkersCountsAsOne", 0, 0, {{"a", "h"}, {"b", "i"}}, {"a"}},
        PoolCase{"WorkersBoundTheRuns",
                 3,
                 0,
                 {{"a", "h"}, {"b", "h"}, {"c", "h"}, {"d", "h"}},
                 {"a", "b", "c"}},
        PoolCase{"NoLimitPerHostBelowThePool",
                 4,
                 0,
                 {{"a", "big"}, {"b", "big"}, {"c", "big"}, {"d", "big"}, {"e", "big"}},
                 {"a", "b", "c", "d"}},
        PoolCase{"AFullHostLetsOtherHostsGoAhead",
                 4,
                 2,
                 {{"a", "slow"}, {"b", "slow"}, {"c", "slow"}, {"d", "fast"}, {"e", "slow"}},
                 {"a", "b", "d"}},
        PoolCase{"TheHostIsNamedWithoutLetterCase",
                 4,
                 1,
                 {{"a", "Mail.Example"}, {"b", "mail.example"}, {"c", "MAIL.EXAMPLE"}},
                 {"a"}},
        PoolCase{"ARuleQueuedTwiceRunsOnce", 4, 0, {{"a", "h"}, {"a", "h"}}, {"a"}}),
    [](const ::testing::TestParamInfo<PoolCase>& row) { return std::string(row.param.name); });

TEST(RelayPool, AFinishedRunFreesItsWorkerAndItsHostsShare) {
  RelayPool pool(2, 1);
  pool.Add("a", "slow");
  pool.Add("b", "slow");
  pool.Add("c", "other");
  // b is held by its host's limit of 1, not by a worker, and c starts in its place.
  EXPECT_EQ(StartAll(pool), (std::vector<std::string>{"a", "c"}));
  pool.Finished("c");
  EXPECT_EQ(StartAll(pool), std::vector<std::string>{}) << "b waits for its host, not a worker";
  pool.Finished("a");
  EXPECT_EQ(StartAll(pool), std::vector<std::string>{"b"});
  pool.Finished("b");
  EXPECT_TRUE(pool.Idle());
  // MostBusy keeps the highest number of runs seen at once, here a and c together, even after the
  // pool is idle.
  EXPECT_EQ(pool.MostBusy(), 2u);
}

TEST(RelayPool, ARuleIsNeverQueuedWhileItRuns) {
  RelayPool pool(4, 0);
  ASSERT_TRUE(pool.Add("a", "h"));
  ASSERT_EQ(pool.NextToStart(), "a");
  // Add returns false for a rule that is running, so no second run can wait behind it.
  EXPECT_FALSE(pool.Add("a", "h")) << "a second run of a running rule";
  EXPECT_EQ(pool.NextToStart(), std::nullopt);
  pool.Finished("a");
  // After Finished, the same rule can be queued and started again.
  EXPECT_TRUE(pool.Add("a", "h"));
  EXPECT_EQ(pool.NextToStart(), "a");
}

TEST(RelayPool, AStopDropsTheQueuedRulesAndLetsTheRunningEnd) {
  RelayPool pool(1, 0);
  pool.Add("a", "h");
  pool.Add("b", "h");
  pool.Add("c", "h");
  ASSERT_EQ(pool.NextToStart(), "a");
  // DropQueued returns the dropped rules in queue order and leaves the running rule alone.
  EXPECT_EQ(pool.DropQueued(), (std::deque<std::string>{"b", "c"}));
  EXPECT_FALSE(pool.Idle()) << "a still runs";
  pool.Finished("a");
  EXPECT_TRUE(pool.Idle());
  pool.Finished("unknown");  // an end of a rule the pool never started changes nothing
  EXPECT_TRUE(pool.Idle());
}

}  // namespace
}  // namespace brevora
