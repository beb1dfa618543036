/*
 * Reads, writes, logs and seeds the per-language response texts of a rule. The kTexts table pairs
 * each XML element name with a member pointer, a body flag and a string-table slot, so reading,
 * saving, dumping and default filling all visit the eight texts in the same order.
 * TResponseLanguages holds the entries; Init adds default entries through a translator for
 * language numbers the list lacks. A separate name table maps display names to language numbers.
 */
#include "config/response_language.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "config/app_language.h"
#include "config/language.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"

namespace brevora {
namespace {

// The eight texts of an entry: their element (and field) names in file order,
// whether they are multi-line bodies, and the string-table slot of their
// default text.
struct Text {
  const char* element;
  // Member pointers let one loop address each of the eight string fields of an entry.
  std::string TResponseLanguage::*member;
  bool body;
  // Passed with the language number to GetDefaultResponseText to fetch the default text.
  int slot;
};
const Text kTexts[] = {
    {"EMailSubjectSuccess", &TResponseLanguage::EMailSubjectSuccess, false, 801},
    {"EMailSuccess", &TResponseLanguage::EMailSuccess, true, 802},
    {"EMailSubjectDeniedOrLocked", &TResponseLanguage::EMailSubjectDeniedOrLocked, false, 803},
    {"EMailDeniedOrLocked", &TResponseLanguage::EMailDeniedOrLocked, true, 804},
    {"EMailSubjectNotInList", &TResponseLanguage::EMailSubjectNotInList, false, 805},
    {"EMailNotInList", &TResponseLanguage::EMailNotInList, true, 806},
    {"EMailSubjectGeneralError", &TResponseLanguage::EMailSubjectGeneralError, false, 807},
    {"EMailGeneralError", &TResponseLanguage::EMailGeneralError, true, 808},
};
// Must be at least the longest element name, "EMailSubjectDeniedOrLocked" with 26 characters.
// "EMailSuccess" (12) gives a 14-character label padded with 14 blanks to 28.
constexpr std::size_t kDumpLabelWidth = 26;

constexpr int kFirstLanguageIndex = 1;
// With the step this covers 10000 through 230000.
constexpr int kLastLanguageIndex = 23;
constexpr int kLanguageStep = 10000;

struct LanguageName {
  int number;
  const char* name;
};
// There are no entries for 50000 or for 210000 to 230000.
const LanguageName kLanguageNames[] = {
    {10000, "Deutsch"},         {20000, "English"},
    {30000, "Français"},        {40000, "Italiano"},
    {60000, "Português"},       {70000, "Nederlands"},
    {80000, "Svenska"},         {90000, "Español"},
    {100000, "Norsk"},          {110000, "Dansk"},
    {120000, "Srpski"},         {130000, "Ceština"},
    {140000, "Polski"},         {150000, "Türkiye"},
    {160000, "Chinese simple"}, {170000, "Chinese traditional"},
    {180000, "Greek"},          {190000, "Lithuanian"},
    {200000, "Japanese"},
};

// A decimal integer of 32 bits, blanks around allowed; false for anything else.
bool TryDecimalToInt32(std::string_view text, int32_t& out) {
  const std::string trimmed = TrimControlAndBlank(text);
  if (trimmed.empty())
    return false;
  // A sign alone, such as "-", leaves no digits and is refused.
  std::size_t digitsFrom = (trimmed[0] == '+' || trimmed[0] == '-') ? 1 : 0;
  if (digitsFrom == trimmed.size())
    return false;
  // Only digits after the sign are allowed: " 7x" fails, "+42" gives 42.
  for (std::size_t i = digitsFrom; i < trimmed.size(); ++i)
    if (trimmed[i] < '0' || trimmed[i] > '9')
      return false;
  errno = 0;
  const long long value = std::strtoll(trimmed.c_str(), nullptr, 10);
  // Values outside 32 bits fail, such as "99999999999".
  if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    return false;
  out = static_cast<int32_t>(value);
  return true;
}

pugi::xml_node AppendElement(pugi::xml_node parent, const char* name) {
  pugi::xml_node element = parent.append_child(name);
  // Throwing turns a failed append into the caller's logged -1.
  if (!element)
    throw std::runtime_error(std::string("cannot append element ") + name);
  return element;
}

// The translator for the default texts when start-up installed none.
TLanguage& FallbackTranslator() {
  // Built on first use and kept for the process, shared by every Init that finds no installed
  // translator.
  static TLanguage translator;
  return translator;
}

}  // namespace

// ---------------------------------------------------------------- TResponseLanguage

int TResponseLanguage::ReadFromXMLNode(pugi::xml_node item) {
  try {
    Language = kEnglishLanguage;
    if (const pugi::xml_attribute number = item.attribute("number")) {
      int32_t value = 0;
      // A number that is 0 or not a valid integer keeps the English default.
      if (TryDecimalToInt32(number.value(), value) && value != 0)
        Language = value;
    }
    for (const Text& text : kTexts) {
      // A missing child gives an empty text, so that field becomes empty.
      const std::string_view stored = item.child(text.element).text().get();
      this->*text.member = text.body ? UnescapeLineBreaks(stored) : std::string(stored);
    }
    return 0;
  } catch (const std::exception& error) {
    applog::Error(std::string("Error in reading XMLNode for Language: ") + error.what());
    return -1;
  }
}

int TResponseLanguage::SaveToXMLNode(pugi::xml_node Languagesnode) const {
  // Names the step in the error log; "Header" covers the Language element and its number
  // attribute.
  const char* writing = "Header";
  try {
    pugi::xml_node element = AppendElement(Languagesnode, "Language");
    if (!element.append_attribute("number").set_value(std::to_string(Language).c_str()))
      throw std::runtime_error("cannot set the attribute number");
    for (const Text& text : kTexts) {
      writing = text.element;
      const std::string& value = this->*text.member;
      AppendElement(element, text.element)
          .text()
          .set((text.body ? EscapeTextLines(value) : value).c_str());
    }
    return 0;
  } catch (const std::exception& error) {
    applog::Error(std::string("Error saving text ") + writing + " for language " +
                  std::to_string(Language) + " in XML Node: " + error.what());
    return -1;
  }
}

void TResponseLanguage::LogMe(int idx) const {
  applog::Debug("Content of Language " + std::to_string(idx) + ":");
  for (const Text& text : kTexts) {
    std::string label = "  " + std::string(text.element);
    label.append(kDumpLabelWidth + 2 - label.size(), ' ');
    applog::Debug(label + " = " + this->*text.member);
  }
}

// ---------------------------------------------------------------- TResponseLanguages

TResponseLanguages::TResponseLanguages() : TOwnedList("Language") {}

int TResponseLanguages::ReadFromXMLNode(pugi::xml_node item) {
  try {
    // The list is cleared first, so a read replaces the content rather than merging into it.
    Clear();
    int result = 0;
    for (pugi::xml_node child : item.children()) {
      if (child.type() != pugi::node_element || std::string_view(child.name()) != "Language")
        continue;
      // Add has already appended the entry, so an entry that fails to read stays in the list;
      // reading continues with the next child.
      if (Add().ReadFromXMLNode(child) != 0)
        result = -1;
    }
    return result;
  } catch (const std::exception& error) {
    applog::Error(std::string("Error in TARLanguages.ReadFromXML: ") + error.what());
    return -1;
  }
}

int TResponseLanguages::SaveToXMLNode(pugi::xml_node item) const {
  try {
    if (!item)
      throw std::invalid_argument("no Languages element to fill");
    int result = 0;
    for (const auto& entry : fItems)
      if (entry->SaveToXMLNode(item) != 0)
        result = -1;
    return result;
  } catch (const std::exception& error) {
    applog::Error("Error saving Languages", error);
    return -1;
  }
}

void TResponseLanguages::LogAll() const {
  applog::Debug("ARLanguages:");
  for (const auto& entry : fItems)
    entry->LogMe(entry->Index());
}

void TResponseLanguages::Init() {
  TLanguage* translator = AppLanguage();
  // AppLanguage may give nullptr, and then the private fallback translator is used.
  Init(translator ? *translator : FallbackTranslator());
}

void TResponseLanguages::Init(TLanguage& translator) {
  // Taking a language's default texts switches the translator to it; the
  // program's own language must not change as a side effect.
  struct RestoreLanguage {
    TLanguage& translator;
    const int language;
    // The destructor runs on every exit, including the exception path, and sets the translator
    // back to the number it had on entry.
    ~RestoreLanguage() { translator.SetLanguage(std::to_string(language)); }
  } restore{translator, translator.GetLanguage()};
  // Holds the last step reached, so the error log shows where Init stopped.
  std::string progress;
  try {
    for (int i = kFirstLanguageIndex; i <= kLastLanguageIndex; ++i) {
      const int number = i * kLanguageStep;
      const std::string note = "Language " + std::to_string(i);
      // Numbers already present are skipped, so calling Init again adds nothing. New entries go
      // after existing ones in ascending number order.
      if (FindLanguage(number)) {
        progress = note + " found.";
        continue;
      }
      progress = note + " creating.";
      // The entry is appended before its fields are set; if a later step throws, it stays with
      // only the texts set so far.
      TResponseLanguage& entry = Add();
      progress = note + " created.";
      entry.Language = number;
      progress = note + " number set.";
      for (const Text& text : kTexts) {
        entry.*text.member =
            UnescapeLineBreaks(translator.GetDefaultResponseText(number, text.slot));
        progress = note + " " + text.element + " set.";
      }
    }
  } catch (const std::exception& error) {
    applog::Error("Error initializing languages. Errorpoint=\"" + progress + "\"", error);
  }
}

TResponseLanguage* TResponseLanguages::GetEnglishOrFirst() {
  if (TResponseLanguage* english = FindLanguage(kEnglishLanguage))
    return english;
  return fItems.empty() ? nullptr : fItems.front().get();
}

const TResponseLanguage* TResponseLanguages::GetEnglishOrFirst() const {
  // The non-const overload does not change the list, so casting away const only reuses its search.
  return const_cast<TResponseLanguages*>(this)->GetEnglishOrFirst();
}

TResponseLanguage* TResponseLanguages::FindLanguage(int iLang) {
  for (const auto& entry : fItems)
    if (entry->Language == iLang)
      return entry.get();
  return nullptr;
}

const TResponseLanguage* TResponseLanguages::FindLanguage(int iLang) const {
  return const_cast<TResponseLanguages*>(this)->FindLanguage(iLang);
}

// ---------------------------------------------------------------- names

std::string LanguageNameFromNumber(int iLang) {
  // A linear search, giving an empty string for numbers not in the table.
  for (const LanguageName& entry : kLanguageNames)
    if (entry.number == iLang)
      return entry.name;
  return {};
}

int LanguageNumberFromName(std::string_view sName) {
  // The comparison is byte for byte, so "english" or an unaccented "Francais" gives 0.
  for (const LanguageName& entry : kLanguageNames)
    if (sName == entry.name)
      return entry.number;
  return 0;
}

}  // namespace brevora
