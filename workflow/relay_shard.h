#pragma once
// Shards of the relay: N hosts (or N relay processes) that share the rule and
// manager files each serve the managers of one shard, so every rule is served
// exactly once with no state shared beyond the files. A manager's shard comes
// from a stable hash of its rule file as the manager file names it (FNV-1a,
// 64 bits, modulo N), so the rules of one rule file stay together and every
// host computes the same shard from the same manager file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevora {

class TInstanceMgr;

struct RelayShard {
  int index = 0;  // K: 0 to count - 1
  int count = 1;  // N
};

// "K/N" or "K-N" (the form a systemd instance name can hold), with
// 0 <= K < N <= kMaxRelayShards; nullopt for anything else.
inline constexpr int kMaxRelayShards = 1024;
std::optional<RelayShard> ParseRelayShard(std::string_view text);

// "2/3": the shard as the command line names it.
std::string RelayShardText(const RelayShard& shard);

// The 64-bit FNV-1a hash of the bytes of key.
uint64_t StableHash(std::string_view key);

// What decides a manager's shard: its rule file as the manager file names
// it, without blanks and double quotes around it.
std::string ManagerShardKey(const TInstanceMgr& manager);

// Whether the shard serves the manager.
bool ShardServes(const RelayShard& shard, const TInstanceMgr& manager);

}  // namespace brevora
