/*
 * Shared text helpers built on std::string_view: ASCII-only case mapping and comparison, trimming,
 * flag parsing, find-and-replace with the line-break escaping built on it, splitting and joining,
 * padding and an e-mail address check. All functions are stateless and return new strings or fill
 * lists the caller passes in. ReplaceAll carries the three escaping functions, and LowerAscii with
 * TrimControlAndBlank carries TextToBool. Positions returned are 1-based, with 0 for "not found".
 */
#include "foundation/text_utils.h"

#include <algorithm>
#include <array>

namespace brevora {

namespace {
char LowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char UpperChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsControlOrBlank(char c) {
  // The unsigned cast keeps UTF-8 bytes of 128 and above out; as signed chars they would be
  // negative and count as blanks.
  return static_cast<unsigned char>(c) <= 32;
}
}  // namespace

std::string LowerAscii(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), LowerChar);
  return result;
}

std::string UpperAscii(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), UpperChar);
  return result;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  // The size test must come first: the three-iterator std::equal reads b for as many characters as
  // a holds.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerChar(x) == LowerChar(y);
         });
}

std::string TrimControlAndBlank(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsControlOrBlank(text[begin]))
    ++begin;
  // Stops at begin, so an all-blank text becomes empty without a second pass.
  while (end > begin && IsControlOrBlank(text[end - 1]))
    --end;
  return std::string(text.substr(begin, end - begin));
}

bool TextToBool(std::string_view text) {
  static constexpr std::array<std::string_view, 8> kTrueWords = {"ja",   "j",  "yes", "y",
                                                                 "true", "on", "1",   "-1"};
  // " Yes " becomes "yes" and is true; "2" or "" are false.
  const std::string word = LowerAscii(TrimControlAndBlank(text));
  return std::find(kTrueWords.begin(), kTrueWords.end(), word) != kTrueWords.end();
}

std::string BoolToText(bool flag) {
  return flag ? "true" : "false";
}

std::string ReplaceAll(std::string_view text, std::string_view pattern,
                       std::string_view replacement) {
  // Without this guard, find of an empty pattern would hit at pos again and again and never
  // advance.
  if (pattern.empty())
    return std::string(text);
  std::string result;
  result.reserve(text.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(pattern, pos);
    if (hit == std::string_view::npos)
      break;
    result.append(text.substr(pos, hit - pos));
    result.append(replacement);
    // The scan resumes after the whole match, so "aaa" with pattern "aa" and replacement "X" gives
    // "Xa".
    pos = hit + pattern.size();
  }
  result.append(text.substr(pos));
  return result;
}

std::string EscapeLineBreaks(std::string_view text) {
  std::string result = ReplaceAll(text, "\r\n", "\\n");
  result = ReplaceAll(result, "\r", "\\n");
  // By this step every CR is gone, so only lone LFs remain to drop: "a\r\nb\nc" gives the two
  // characters backslash-n between a and b, then "bc".
  return ReplaceAll(result, "\n", "");
}

std::string EscapeTextLines(std::string_view text) {
  std::string widened;
  widened.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Tests the original character before, so an existing CR LF stays as is and "a\nb" becomes
    // "a\r\nb" before escaping.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
      widened += '\r';
    widened += text[i];
  }
  return EscapeLineBreaks(widened);
}

std::string UnescapeLineBreaks(std::string_view text) {
  return ReplaceAll(text, "\\n", "\r\n");
}

std::string TextBefore(std::string_view text, std::string_view separator) {
  const size_t hit = text.find(separator);
  // An empty separator would be found at 0; the test makes it give empty text instead of "" here
  // or the whole text in TextAfter.
  if (separator.empty() || hit == std::string_view::npos)
    return {};
  return std::string(text.substr(0, hit));
}

std::string TextAfter(std::string_view text, std::string_view separator) {
  const size_t hit = text.find(separator);
  if (separator.empty() || hit == std::string_view::npos)
    return {};
  return std::string(text.substr(hit + separator.size()));
}

int PosNth(std::string_view sub, std::string_view text, int n) {
  if (sub.empty() || n < 1)
    return 0;
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(sub, pos);
    if (hit == std::string_view::npos)
      return 0;
    if (--n == 0)
      return static_cast<int>(hit) + 1;
    // "aa" in "aaa": the first hit is at 0, the next search starts at 1 and hits there, so n=2
    // gives 2.
    pos = hit + 1;  // one character on: overlapping occurrences count
  }
}

void SplitText(std::string_view text, std::string_view separator, TextList& list) {
  list.clear();
  size_t pos = 0;
  if (!separator.empty()) {
    for (size_t hit; (hit = text.find(separator, pos)) != std::string_view::npos;
         pos = hit + separator.size())
      list.emplace_back(text.substr(pos, hit - pos));
  }
  // An empty separator puts the whole text into one entry; an empty text gives an empty list.
  if (pos < text.size())
    list.emplace_back(text.substr(pos));
}

void SplitLines(std::string_view text, TextList& list) {
  list.clear();
  std::string line;
  bool pendingLine = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      line += text[i];
      pendingLine = true;
      continue;
    }
    // CR LF counts as one break; "a\r\nb\r" gives "a" and "b", and "\r\r" gives two empty lines.
    if (i + 1 < text.size() && text[i + 1] == '\n')
      ++i;
    list.push_back(std::move(line));
    line.clear();
    pendingLine = false;
  }
  // pendingLine tells a real last line from the empty one after a final break.
  if (pendingLine)
    list.push_back(std::move(line));
}

std::string JoinText(std::string_view separator, const TextList& list) {
  std::string result;
  for (const auto& entry : list) {
    result += entry;
    // {"a","b"} with ";" gives "a;b;"; an empty list gives "".
    result += separator;
  }
  return result;
}

bool SplitPairs(std::string_view text, std::string_view separator, TextList& keys,
                TextList& values) {
  // keys and values are appended to, not cleared; with no separator the whole text becomes one key
  // without value.
  if (separator.empty()) {
    if (!text.empty())
      keys.emplace_back(text);
    return text.empty();
  }
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t keyEnd = text.find(separator, pos);
    if (keyEnd == std::string_view::npos) {
      keys.emplace_back(text.substr(pos));
      return false;
    }
    keys.emplace_back(text.substr(pos, keyEnd - pos));
    pos = keyEnd + separator.size();
    // With no separator after the value, it runs to the end: "k1=v1=k2=v2" gives keys k1,k2 and
    // values v1,v2, and "k1=" gives key k1 with an empty value and true.
    const size_t valueEnd = std::min(text.find(separator, pos), text.size());
    values.emplace_back(text.substr(pos, valueEnd - pos));
    pos = valueEnd == text.size() ? valueEnd : valueEnd + separator.size();
  }
  return true;
}

void FillList(TextList& list, std::initializer_list<std::string_view> texts) {
  list.assign(texts.begin(), texts.end());
}

std::string ZeroPad(long long number, int width) {
  const bool negative = number < 0;
  std::string digits = std::to_string(number);
  if (negative)
    digits.erase(0, 1);
  // The minus sign counts toward the width: ZeroPad(-5, 3) pads "5" to "05" and gives "-05";
  // longer numbers are never cut.
  const int wanted = width - (negative ? 1 : 0);
  if (static_cast<int>(digits.size()) < wanted)
    digits.insert(0, static_cast<size_t>(wanted) - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

std::string PadText(std::string_view text, char character, int width, bool left) {
  const int length = static_cast<int>(text.size());
  if (width <= length)
    return std::string(text);
  const std::string filler(static_cast<size_t>(width - length), character);
  // left puts the filler in front: PadText("7", '0', 3, true) gives "007".
  return left ? filler + std::string(text) : std::string(text) + filler;
}

bool IsPrintableChar(int code) {
  return code >= 32 && code <= 126;
}

std::string WithTrailingPathDelimiter(std::string_view path) {
  const std::string trimmed = TrimControlAndBlank(path);
  if (trimmed.empty())
    return {};
  if (path.back() == '/')
    return trimmed;
  return std::string(path) + "/";
}

namespace {
bool IsForbiddenAddressChar(unsigned char c) {
  // Rejects space through comma, ":" to "?", "[" to "^", "/", "`", and every code from 123 up,
  // which covers all non-ASCII bytes; letters, digits, "-", ".", "_" and "@" pass.
  return (c >= 32 && c <= 44) || c == '/' || c == '`' || c >= 123 || (c >= 58 && c <= 63) ||
         (c >= 91 && c <= 94);
}
}  // namespace

bool IsValidEMailAddress(std::string_view address) {
  const size_t at = address.find('@');
  // The dot may be in either part: "a.b@c" passes this test.
  if (address.empty() || at == std::string_view::npos ||
      address.find('.') == std::string_view::npos)
    return false;
  if (std::count(address.begin(), address.end(), '@') != 1)
    return false;
  for (char c : address)
    if (IsForbiddenAddressChar(static_cast<unsigned char>(c)))
      return false;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  if (local.empty() || domain.empty())
    return false;
  return domain.front() != '.' && domain.back() != '.';
}

}  // namespace brevora
