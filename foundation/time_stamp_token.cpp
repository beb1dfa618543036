/*
 * Builds and reads time-stamp tokens: the seven date and time fields become nine base-62
 * characters, filler characters are spread among them, and the result is shifted character by
 * character with a key. Decoding runs the steps backward: unshift with the key, rebuild the same
 * mix from lengths alone to find where the nine payload characters sit, and read the fields back
 * into a date and time. Interleave depends only on the lengths of its inputs, which is what lets
 * ExtractPayload find the payload without knowing the filler. The random engine is the only state,
 * one per thread.
 */
#include "foundation/time_stamp_token.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace brevora {
namespace time_stamp_token_detail {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kBase = 62;

// The key reduced to its valued characters, walked from position
// L - (5 mod L) (1-based) one step back per character, wrapping to the end.
class KeyWalk {
 public:
  explicit KeyWalk(std::string_view key) {
    for (char c : key)
      if (CharValue(c) >= 0)
        values_.push_back(CharValue(c));
    const int length = static_cast<int>(values_.size());
    if (length > 0)
      position_ = length - 5 % length;
  }

  bool Empty() const { return values_.empty(); }

  int Next() {
    const int value = values_[position_ - 1];
    // Walks backward and wraps from 1 to the last value.
    position_ = position_ == 1 ? static_cast<int>(values_.size()) : position_ - 1;
    return value;
  }

 private:
  std::vector<int> values_;
  int position_ = 0;
};

// sign +1 encodes, -1 decodes.
std::optional<std::string> ShiftWithKey(std::string_view text, std::string_view key, int sign) {
  KeyWalk walk(key);
  if (walk.Empty())
    return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const int value = CharValue(c);
    if (value < 0)
      return std::nullopt;
    // The double modulo keeps negative results in 0..61: a value of 60 with key value 5 encodes to
    // 3, and decoding 3 gives -2, then 60.
    const int shifted = ((value + sign * walk.Next()) % kBase + kBase) % kBase;
    out += ValueChar(shifted);
  }
  return out;
}

}  // namespace

int CharValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 36;
  return -1;
}

char ValueChar(int value) {
  return kAlphabet[static_cast<std::size_t>(value)];
}

std::string FieldText(int number, int width) {
  std::string digits;
  do {
    // Most significant digit first: 2025 is 32*62+41, so "wF"; zero gives "0".
    digits.insert(digits.begin(), ValueChar(number % kBase));
    number /= kBase;
  } while (number > 0);
  const std::size_t w = static_cast<std::size_t>(width);
  if (digits.size() > w)
    return digits.substr(digits.size() - w);
  return std::string(w - digits.size(), '0') + digits;
}

int ReadField(std::string_view text) {
  int sum = 0;
  for (char c : text) {
    const int value = CharValue(c);
    if (value < 0)
      return -1;
    sum = sum * kBase + value;
  }
  return sum;
}

std::string Payload(int year, int month, int day, int hour, int minute, int second,
                    int millisecond) {
  // Positions 0 second, 1 day, 2 month, 3-4 millisecond, 5 hour, 6-7 year, 8 minute;
  // MomentOfPayload reads them back at these positions.
  return FieldText(second, 1) + FieldText(day, 1) + FieldText(month, 1) +
         FieldText(millisecond, 2) + FieldText(hour, 1) + FieldText(year, 2) + FieldText(minute, 1);
}

std::string Interleave(std::string_view main, std::string_view extra) {
  std::string_view base = main;
  std::string_view inserts = extra;
  std::string_view tail;
  if (extra.size() > main.size()) {
    base = extra;
    inserts = main;
  } else if (extra.size() == main.size() && !extra.empty()) {
    inserts = extra.substr(0, extra.size() - 1);
    tail = extra.substr(extra.size() - 1);
  }
  // At least 1 whenever base is non-empty: "ABCDEFGHI" with "xy" gives every = 3 and
  // "ABCxDEFyGHI".
  const std::size_t every = base.size() / (inserts.size() + 1);
  std::string out;
  out.reserve(base.size() + inserts.size() + tail.size());
  std::size_t next = 0;
  std::size_t count = 0;
  for (char c : base) {
    out += c;
    if (next < inserts.size() && ++count == every) {
      out += inserts[next++];
      count = 0;
    }
  }
  out.append(tail);
  return out;
}

std::string Mix(std::string_view payload, std::string_view filler) {
  if (filler.empty())
    return std::string(payload);
  if (filler.size() < payload.size())
    return Interleave(payload, filler);
  // Long filler is mixed in two passes: first payload.size()-1 characters alternate with the
  // payload, then the rest is spread through that; with 10 filler characters, 17 characters then
  // 2, every 5.
  const std::size_t first = payload.empty() ? 0 : payload.size() - 1;
  return Interleave(Interleave(payload, filler.substr(0, first)), filler.substr(first));
}

std::optional<std::string> EncodeWithKey(std::string_view text, std::string_view key) {
  return ShiftWithKey(text, key, +1);
}

std::optional<std::string> DecodeWithKey(std::string_view text, std::string_view key) {
  return ShiftWithKey(text, key, -1);
}

}  // namespace time_stamp_token_detail

namespace {

namespace detail = time_stamp_token_detail;

constexpr std::size_t kPayloadLength = 9;

std::string RandomFiller(int count) {
  // Seeded once per thread from std::random_device; each thread has its own sequence.
  thread_local std::mt19937 engine{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 61);
  std::string filler;
  for (int i = 0; i < count; ++i)
    filler += detail::ValueChar(pick(engine));
  return filler;
}

// The payload characters sit where "A" sits in the same mix of nine "A" and
// fillerCount "B".
std::string ExtractPayload(std::string_view plain, int fillerCount) {
  // Mix places characters by length alone, so nine "A" mixed with the same count of "B" marks
  // where the payload characters went.
  const std::string layout =
      detail::Mix(std::string(kPayloadLength, 'A'), std::string(std::max(fillerCount, 0), 'B'));
  // A wrong filler count or a token of the wrong length yields empty text, which
  // DecodeTimeStampToken rejects.
  if (layout.size() != plain.size())
    return {};
  std::string payload;
  for (std::size_t i = 0; i < layout.size(); ++i)
    if (layout[i] == 'A')
      payload += plain[i];
  return payload;
}

TDateTime MomentOfPayload(std::string_view payload) {
  const auto field = [payload](std::size_t pos, std::size_t width) {
    return detail::ReadField(payload.substr(pos, width));
  };
  TDateTime date = 0;
  TDateTime time = 0;
  // Any field with a non-alphabet character reads as -1 and makes the encoding fail, as does an
  // impossible date such as month 13.
  if (!TryEncodeDate(field(6, 2), field(2, 1), field(1, 1), date) ||
      !TryEncodeTime(field(5, 1), field(8, 1), field(0, 1), field(3, 2), time))
    return 0;
  return ComposeDateTime(date, time);
}

}  // namespace

std::string EncodeTimeStampToken(std::string_view key, int fillerCount, TDateTime moment) {
  return EncodeTimeStampTokenWithFiller(key, RandomFiller(fillerCount), moment);
}

std::string EncodeTimeStampTokenWithFiller(std::string_view key, std::string_view filler,
                                           TDateTime moment) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  DecodeDate(moment, year, month, day);
  DecodeTime(moment, hour, minute, second, ms);
  if (year < 1 || year > 9999)
    return {};
  const std::string plain =
      detail::Mix(detail::Payload(year, month, day, hour, minute, second, ms), filler);
  // A key with no alphabet character or a filler character outside the alphabet makes the shift
  // fail, which becomes an empty token.
  return detail::EncodeWithKey(plain, key).value_or(std::string());
}

TDateTime DecodeTimeStampToken(std::string_view token, std::string_view key, int fillerCount) {
  const std::optional<std::string> plain = detail::DecodeWithKey(token, key);
  if (!plain)
    return 0;
  const std::string payload = ExtractPayload(*plain, fillerCount);
  if (payload.size() != kPayloadLength)
    return 0;
  return MomentOfPayload(payload);
}

}  // namespace brevora
