/*
 * Converts between integers and characters of a 62-character alphabet. NrOf and CharOf cover 0..35
 * with digits and lowercase letters, IntToBase36 writes a fixed number of base-36 digits, and
 * Base62Char also reaches the uppercase letters. NrOf, CharOf and IntToBase36 report bad input
 * through ReportError.
 */
#include "foundation/digits.h"

#include <limits>

#include "foundation/error_report.h"
#include "foundation/text_utils.h"

namespace brevora {

namespace {
constexpr std::string_view kBase62Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
}

int NrOf(std::string_view character) {
  if (character.size() != 1) {
    ReportError({"#qsfile004", "String too long in NrOf(" + std::string(character) + ")"});
    return -1;
  }
  // Case-insensitive: Z and z both give 35.
  const char c = LowerAscii(character)[0];
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 10;
  ReportError({"#qsfile005", "Wrong Character in NrOf(\"" + std::string(character) + "\")"});
  return -1;
}

std::string CharOf(int n) {
  if (n >= 0 && n <= 35)
    return std::string(1, kBase62Alphabet[static_cast<size_t>(n)]);
  ReportError({"", "Digit out of range in CharOf(" + std::to_string(n) + ")"});
  return {};
}

std::string IntToBase36(long long value, int n) {
  std::string result;
  for (int k = n - 1; k >= 0; --k) {
    // 36^13 no longer fits: such high digits are always 0.
    long long weight = 1;
    bool tooHigh = false;
    for (int i = 0; i < k && !tooHigh; ++i) {
      tooHigh = weight > std::numeric_limits<long long>::max() / 36;
      weight *= tooHigh ? 1 : 36;
    }
    // Digits come most significant first: 1295 with n = 3 uses weights 1296, 36 and 1 and writes
    // 0zz.
    const long long digit = tooHigh ? 0 : value / weight;
    value -= digit * weight;
    if (digit < 0 || digit > 35) {
      ReportError({"#qsfile008", "iDigit out of range [0..35]: " + std::to_string(digit)});
      continue;
    }
    result += kBase62Alphabet[static_cast<size_t>(digit)];
  }
  return result;
}

std::string Base62Char(int n) {
  // An out-of-range n yields the text 0 and no report.
  if (n < 0 || n > 61)
    return "0";
  return std::string(1, kBase62Alphabet[static_cast<size_t>(n)]);
}

}  // namespace brevora
