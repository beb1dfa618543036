/*
 * Parses and prints the shard a relay process serves, and decides from a manager's rule file
 * whether that shard serves it. ManagerShardKey reduces the manager's rule file setting to a key,
 * and ShardServes hashes that key with StableHash and takes it modulo the count, so every process
 * given the same files splits the managers the same way.
 */
#include "workflow/relay_shard.h"

#include <charconv>

#include "config/instance_mgr.h"
#include "foundation/text_utils.h"

namespace brevora {

namespace {

// Only a complete decimal int passes: empty text, an out-of-range value or trailing characters
// such as "3x" give nullopt; a leading minus passes here and fails the range check later.
std::optional<int> WholeNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<RelayShard> ParseRelayShard(std::string_view text) {
  // The first '/' or '-' splits, so "1-3" gives index 1 and count 3, while "1/2/3" leaves "2/3"
  // for the count, which WholeNumber rejects.
  const size_t separator = text.find_first_of("/-");
  if (separator == std::string_view::npos)
    return std::nullopt;
  const std::optional<int> index = WholeNumber(text.substr(0, separator));
  const std::optional<int> count = WholeNumber(text.substr(separator + 1));
  if (!index || !count || *count < 1 || *count > kMaxRelayShards || *index < 0 || *index >= *count)
    return std::nullopt;
  return RelayShard{*index, *count};
}

std::string RelayShardText(const RelayShard& shard) {
  return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

uint64_t StableHash(std::string_view key) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string ManagerShardKey(const TInstanceMgr& manager) {
  std::string key = TrimControlAndBlank(manager.sConfigfile);
  if (key.size() >= 2 && key.front() == '"' && key.back() == '"')
    key = TrimControlAndBlank(key.substr(1, key.size() - 2));
  return key;
}

bool ShardServes(const RelayShard& shard, const TInstanceMgr& manager) {
  return StableHash(ManagerShardKey(manager)) % static_cast<uint64_t>(shard.count) ==
         static_cast<uint64_t>(shard.index);
}

}  // namespace brevora
