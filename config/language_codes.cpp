/*
 * Converts between the ways a language is written: a language number (index times 10000 into
 * kLanguages), a small number below 100, a token from the table's lists, and a display name.
 * GetLanguage is the common entry point. It accepts a decimal number or a token and returns a
 * valid number or -1, and the set handling, the current-language state and the selection-list
 * helpers all go through it. Sets are ';'-separated texts whose invalid items are dropped. A
 * TLanguageCodes holds a chosen language and an automatic one, and the chosen one wins unless it
 * is 0.
 */
#include "config/language_codes.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

namespace brevora {
namespace {

struct LanguageEntry {
  std::string_view name;    // the language's own name; empty when it has none
  std::string_view tokens;  // ";"-separated; the first one is canonical
};

constexpr int kStep = 10000;  // language number of index 1
constexpr int kEnglish = 20000;

// Indexed by language number / 10000. Index 5 was given up long ago; its
// number stays valid so that old settings still load, but it has no name.
constexpr std::array<LanguageEntry, 24> kLanguages = {{
    {"Auto", "auto"},
    {"Deutsch", "de;dt"},
    {"English", "en;us;uk"},
    {"Français", "fr"},
    {"Italiano", "it"},
    {"", ""},
    {"Português", "por;br;pt"},
    {"Nederlands", "nl"},
    {"Svenska", "se;sw"},
    {"Español", "es"},
    {"Norsk", "no;nor"},
    {"Dansk", "dk;dan"},
    {"Srpski", "rs;srb"},
    {"Ceština", "cs;cz"},
    {"Polski", "pl;pol"},
    {"Türkiye", "tr"},
    {"Chinese simple", "chs"},
    {"Chinese traditional", "cht"},
    {"Greek", "gr"},
    {"Lithuanian", "lith"},
    {"Japanese", "jp"},
    {"Russian", "ru;rus"},
    {"Tieng Viet", "vi;vie"},
    {"Bulgarian", "bg;bul"},
}};

// 23 * 10000 = 230000, the highest valid number.
constexpr int kLastNumber = static_cast<int>(kLanguages.size() - 1) * kStep;

// The table entry of a valid number; nullptr otherwise.
const LanguageEntry* EntryOf(int iLang) {
  // 50000 passes this check, so callers get its empty name and empty tokens.
  if (!TLanguageCodes::IsAValid10kLanguage(iLang))
    return nullptr;
  return &kLanguages[static_cast<std::size_t>(iLang / kStep)];
}

// Only ASCII letters change; the other bytes of names such as "Français" stay as they are.
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](char c) { return AsciiLower(c); });
  return result;
}

// These separators are recognized on either side of a matched token, while SplitSet splits on ';'
// alone.
bool IsListSeparator(char c) {
  return c == ';' || c == ',' || c == ' ';
}

// The items of a language set. Empty items between two separators are kept
// (they are invalid and drop out later), an empty remainder after the last
// separator is not: "de;en;" is a set of two.
std::vector<std::string_view> SplitSet(std::string_view set) {
  // Example: "de;;en;" gives "de", "" and "en". After the trailing ';', start equals the size and
  // the loop ends.
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (start < set.size()) {
    const std::size_t end = set.find(';', start);
    if (end == std::string_view::npos) {
      items.push_back(set.substr(start));
      break;
    }
    items.push_back(set.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// The numbers of the set's valid items, in set order.
std::vector<int> ValidNumbersOfSet(std::string_view set) {
  std::vector<int> numbers;
  for (std::string_view item : SplitSet(set)) {
    const int number = TLanguageCodes::GetLanguage(item);
    if (number >= 0)
      numbers.push_back(number);
  }
  return numbers;
}

// The value of a text that is entirely an optionally signed decimal number;
// nothing for any other text. Values beyond the largest language number are
// all alike (invalid), so they are cut off there instead of overflowing.
std::optional<long long> ParseDecimal(std::string_view text) {
  // Only a single leading sign is taken. "+" or "-" alone is empty after it and gives nothing.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  // With the cap at 2300000, value * 10 + 9 stays far inside long long, and any capped value is
  // above 230000 and so invalid.
  constexpr long long kCap = 10LL * kLastNumber;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = std::min(value * 10 + (c - '0'), kCap);
  }
  return negative ? -value : value;
}

}  // namespace

// ---------------------------------------------------------------- conversions

bool TLanguageCodes::IsAValid10kLanguage(int iLang) {
  return iLang >= 0 && iLang <= kLastNumber && iLang % kStep == 0;
}

int TLanguageCodes::GetLanguage(std::string_view sLang) {
  // Examples: "2" is below 100 and becomes 20000; "20000" stays as it is; "150" is not a multiple
  // of 10000 and gives -1; "0" is the automatic language. Negative numbers such as "-2" fall
  // through to the token lookup, which finds nothing for them.
  const std::optional<long long> parsed = ParseDecimal(sLang);
  if (parsed && *parsed >= 0) {
    long long number = *parsed;
    if (number < 100)
      number *= kStep;
    // ParseDecimal caps the value, so it fits an int.
    return IsAValid10kLanguage(static_cast<int>(number)) ? static_cast<int>(number) : -1;
  }
  const int number = Get10kLanguageFromLangToken(sLang);
  return IsAValid10kLanguage(number) ? number : -1;
}

bool TLanguageCodes::IsAValidLanguage(std::string_view sLang) {
  return GetLanguage(sLang) >= 0;
}

// Matching ignores ASCII case, so "EN" and "uk" both give 20000. Index 0 is tested separately so
// the loop can start at 1 and skip empty token lists such as the one at index 5.
int TLanguageCodes::Get10kLanguageFromLangToken(std::string_view sTheToken) {
  int result = -1;
  if (IsTokenInList(sTheToken, kLanguages[0].tokens))
    result = 0;
  // Should a text ever match several lists, the highest language wins.
  for (std::size_t i = 1; i < kLanguages.size(); ++i) {
    if (!kLanguages[i].tokens.empty() && IsTokenInList(sTheToken, kLanguages[i].tokens))
      result = static_cast<int>(i) * kStep;
  }
  return result;
}

// The canonical token is the text before the first ';', so 60000 gives "por". 50000 gives an empty
// token, and so does any invalid number.
std::string TLanguageCodes::GetLangTokenFrom10kLanguage(int iLang) {
  const LanguageEntry* entry = EntryOf(iLang);
  if (entry == nullptr)
    return {};
  const std::string_view tokens = entry->tokens;
  return std::string(tokens.substr(0, tokens.find(';')));
}

std::string TLanguageCodes::GetLanguageTextFrom10kLanguage(int iLang) {
  const LanguageEntry* entry = EntryOf(iLang);
  return entry == nullptr ? std::string() : std::string(entry->name);
}

// Exact, case-sensitive name match. The result is 0 both for an unknown name and, since index 0 is
// never searched, for "Auto".
int TLanguageCodes::Get10kLanguageFromLanguageText(std::string_view sText) {
  for (std::size_t i = 1; i < kLanguages.size(); ++i) {
    if (!kLanguages[i].name.empty() && kLanguages[i].name == sText)
      return static_cast<int>(i) * kStep;
  }
  return 0;
}

std::string TLanguageCodes::GetLanguageText(std::string_view sLang) {
  return GetLanguageTextFrom10kLanguage(GetLanguage(sLang));
}

std::string TLanguageCodes::GetLanguageToken(std::string_view sLang) {
  return GetLangTokenFrom10kLanguage(GetLanguage(sLang));
}

// sText must appear as a whole list item: on both sides the match has to touch a separator or an
// end of the list.
bool TLanguageCodes::IsTokenInList(std::string_view sText, std::string_view sList) {
  if (sText.empty())
    return false;
  const std::string text = AsciiLower(sText);
  const std::string list = AsciiLower(sList);
  // An early occurrence may sit inside a longer token ("de" in "xde;de"), so
  // every occurrence is looked at.
  for (std::size_t pos = list.find(text); pos != std::string::npos;
       pos = list.find(text, pos + 1)) {
    const std::size_t end = pos + text.size();
    const bool boundedBefore = pos == 0 || IsListSeparator(list[pos - 1]);
    const bool boundedAfter = end == list.size() || IsListSeparator(list[end]);
    if (boundedBefore && boundedAfter)
      return true;
  }
  return false;
}

// ---------------------------------------------------------------- current language

void TLanguageCodes::SetLanguage(std::string_view sLang) {
  // An invalid text leaves the chosen language as it was; SetAutoLanguage treats the automatic one
  // the same way.
  const int number = GetLanguage(sLang);
  if (number >= 0)
    i10kLanguage = number;
}

void TLanguageCodes::SetAutoLanguage(std::string_view sLang) {
  const int number = GetLanguage(sLang);
  if (number >= 0)
    i10kAutoLanguage = number;
}

int TLanguageCodes::GetMy10kLanguage() const {
  // A chosen language of 0 (automatic) defers to the automatic one: chosen 0 with automatic 30000
  // gives 30000.
  return i10kLanguage > 0 ? i10kLanguage : i10kAutoLanguage;
}

int TLanguageCodes::GetMy10kAutoLanguage() const {
  return i10kAutoLanguage;
}

int TLanguageCodes::GetMy2kLanguage() const {
  // Example: 20000 / 5 = 4000.
  return GetMy10kLanguage() / 5;
}

int TLanguageCodes::GetMySmallLanguage() const {
  // Example: 30000 gives 2.
  return GetMy10kLanguage() / kStep;
}

std::string TLanguageCodes::GetMyLanguageToken() const {
  return GetLangTokenFrom10kLanguage(GetMy10kLanguage());
}

std::string TLanguageCodes::GetMyLanguageText() const {
  return GetLanguageTextFrom10kLanguage(GetMy10kLanguage());
}

// ---------------------------------------------------------------- language sets

int TLanguageCodes::GetNthLanguageFromSet(int nth, std::string_view sLanguages) {
  // nth is 1-based and counts valid items only, so in "de;xx;fr" the second is 30000. Out of range
  // gives 0, the same value as the automatic language.
  const std::vector<int> numbers = ValidNumbersOfSet(sLanguages);
  if (nth < 1 || static_cast<std::size_t>(nth) > numbers.size())
    return 0;
  return numbers[static_cast<std::size_t>(nth - 1)];
}

bool TLanguageCodes::IsLanguageInSet(int iLanguage, std::string_view sLanguages) {
  const std::vector<int> numbers = ValidNumbersOfSet(sLanguages);
  return std::find(numbers.begin(), numbers.end(), iLanguage) != numbers.end();
}

// Example: "" gives 20000 and "fr" gives 30000. "de;fr", and even "de;de", give 0, since
// duplicates are counted.
int TLanguageCodes::GetSingle10kLanguage(std::string_view sLanguages) {
  const std::vector<int> numbers = ValidNumbersOfSet(sLanguages);
  if (numbers.empty())
    return kEnglish;
  return numbers.size() == 1 ? numbers.front() : 0;
}

void TLanguageCodes::FillLanguagesFromSet(std::string_view sLanguages,
                                          std::vector<std::string>& slText) {
  // Appends to slText without clearing it; the number filler below does the same.
  for (int number : ValidNumbersOfSet(sLanguages))
    slText.push_back(GetLanguageTextFrom10kLanguage(number));
}

void TLanguageCodes::FillLangnoFromLanguagelist(std::string_view sLanguages,
                                                std::vector<std::string>& slText) {
  for (int number : ValidNumbersOfSet(sLanguages))
    slText.push_back(std::to_string(number));
}

// The default goes first, then the set's items in order with repeats dropped, and each token is
// followed by ';'. Example: ("fr;de;en", "de") gives "de;fr;en;".
std::string TLanguageCodes::FitLanguages(std::string_view sLanguages,
                                         std::string_view sDefaultLanguage) {
  std::vector<int> listed;
  const int defaultNumber = GetLanguage(sDefaultLanguage);
  if (defaultNumber >= 0)
    listed.push_back(defaultNumber);
  for (int number : ValidNumbersOfSet(sLanguages)) {
    if (std::find(listed.begin(), listed.end(), number) == listed.end())
      listed.push_back(number);
  }
  std::string result;
  for (int number : listed)
    result += GetLangTokenFrom10kLanguage(number) + ";";
  return result;
}

// -1 when the current language is already in the set; otherwise the set's first valid language, or
// 0 when the set has none.
int TLanguageCodes::CheckTarrowLanguage(std::string_view sLanguages) const {
  if (IsLanguageInSet(GetMy10kLanguage(), sLanguages))
    return -1;
  return GetNthLanguageFromSet(1, sLanguages);
}

// ---------------------------------------------------------------- selection lists

void TLanguageCodes::FillStringListWithAllLanguages(std::vector<std::string>& sl) {
  // Unlike the set fillers, this clears the list first. It leaves out Auto and any unnamed entry.
  sl.clear();
  for (std::size_t i = 1; i < kLanguages.size(); ++i) {
    if (!kLanguages[i].name.empty())
      sl.emplace_back(kLanguages[i].name);
  }
}

// sl is filled from the set only when it is empty, and the returned position refers to the sorted
// copy in items, not to sl. The sort compares ASCII-lowered names and is stable, so equal keys
// keep sl's order. The result falls back to English's position, then to 0; it is -1 only when
// there is nothing to list.
int TLanguageCodes::FillLanguageComboStringlistAndReturnIdx(std::vector<std::string>& items,
                                                            int theLanguage,
                                                            std::vector<std::string>& sl,
                                                            std::string_view sLanguages) {
  items.clear();
  if (sl.empty())
    FillLanguagesFromSet(sLanguages, sl);
  items = sl;
  std::stable_sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
    return AsciiLower(a) < AsciiLower(b);
  });
  if (items.empty())
    return -1;
  const auto positionOf = [&items](std::string_view name) -> int {
    if (name.empty())
      return -1;
    const auto it = std::find(items.begin(), items.end(), name);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
  };
  const int selected = positionOf(GetLanguageTextFrom10kLanguage(theLanguage));
  if (selected >= 0)
    return selected;
  const int english = positionOf(kLanguages[kEnglish / kStep].name);
  return english >= 0 ? english : 0;
}

// Out of range gives 0. Otherwise the entry goes through GetLanguage, so an entry that is neither
// a number nor a token gives -1.
int TLanguageCodes::GetSelectedLanguage(const std::vector<std::string>& sl, int iIdx) {
  if (iIdx < 0 || static_cast<std::size_t>(iIdx) >= sl.size())
    return 0;
  return GetLanguage(sl[static_cast<std::size_t>(iIdx)]);
}

// sLang is turned into its display name first. An invalid or unnamed language gives -1, and so
// does a name missing from sl.
int TLanguageCodes::GetIndexOfLanguage(std::string_view sLang, const std::vector<std::string>& sl) {
  const std::string name = GetLanguageText(sLang);
  if (name.empty())
    return -1;
  const auto it = std::find(sl.begin(), sl.end(), name);
  return it == sl.end() ? -1 : static_cast<int>(it - sl.begin());
}

}  // namespace brevora
