// Shards of the relay: the command line's K/N, the stable hash every host
// computes alike, and a partition that serves every manager exactly once.

#include "workflow/relay_shard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/instance_mgr.h"

namespace brevora {
namespace {

TEST(RelayShard, ParsesKOfNAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::pair<int, int>> shard;
  };
  const Case cases[] = {
      {"0/1", std::pair{0, 1}}, {"2/3", std::pair{2, 3}},
      {"2-3", std::pair{2, 3}}, {"1023/1024", std::pair{1023, 1024}},
      {"3/3", std::nullopt},    {"-1/3", std::nullopt},
      {"0/0", std::nullopt},    {"0/1025", std::nullopt},
      {"1", std::nullopt},      {"", std::nullopt},
      {"a/3", std::nullopt},    {"1/3x", std::nullopt},
      {" 1/3", std::nullopt},   {"1/99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<RelayShard> shard = ParseRelayShard(c.text);
    ASSERT_EQ(shard.has_value(), c.shard.has_value());
    if (shard) {
      EXPECT_EQ(shard->index, c.shard->first);
      EXPECT_EQ(shard->count, c.shard->second);
      EXPECT_EQ(RelayShardText(*shard),
                std::to_string(c.shard->first) + "/" + std::to_string(c.shard->second));
    }
  }
}

// The hash is FNV-1a with 64 bits: the published values, so every host (and
// every build) puts a manager into the same shard.
TEST(RelayShard, TheHashIsTheSameEverywhere) {
  EXPECT_EQ(StableHash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(StableHash("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(StableHash("foobar"), 0x85944171f73967e8ull);
}

TEST(RelayShard, EveryManagerIsServedByExactlyOneShardAndQuotesDoNotMatter) {
  constexpr int kShards = 3;
  int perShard[kShards] = {0, 0, 0};
  for (int i = 0; i < 300; ++i) {
    TInstanceMgr manager;
    manager.sConfigfile = "/srv/rules/customer-" + std::to_string(i) + ".xml";
    TInstanceMgr quoted;
    quoted.sConfigfile = " \"" + manager.sConfigfile + "\" ";
    EXPECT_EQ(ManagerShardKey(quoted), manager.sConfigfile);
    int serving = 0;
    for (int k = 0; k < kShards; ++k) {
      const bool serves = ShardServes(RelayShard{k, kShards}, manager);
      EXPECT_EQ(serves, ShardServes(RelayShard{k, kShards}, quoted));
      if (serves) {
        ++serving;
        ++perShard[k];
      }
    }
    EXPECT_EQ(serving, 1) << manager.sConfigfile;
  }
  // Spread: no shard is left empty or takes nearly all.
  for (const int count : perShard) {
    EXPECT_GT(count, 50);
    EXPECT_LT(count, 150);
  }
}

}  // namespace
}  // namespace brevora
