#include "config/language.h"

#include <climits>
#include <exception>

#include "config/string_table.h"
#include "foundation/text_utils.h"

namespace brevora {
namespace {

constexpr int kEnglishTableBase = 20000 / 5;

std::string_view EntryOrEmpty(int index, int tableBase) {
  // Keeps absurd indexes from overflowing into some other text's ID.
  if (index > INT_MAX - tableBase)
    return {};
  return StringTableEntry(index + tableBase);
}

}  // namespace

std::string ExpandTableLineBreaks(std::string_view text) {
  if (text.find("\\n") != std::string_view::npos)
    return ReplaceAll(text, "\\n", "\r\n");
  return ReplaceAll(text, "\n", "\r\n");
}

TLanguage::TLanguage(const std::string& sLang) {
  SetLanguage(sLang);
}

void TLanguage::SetLanguage(const std::string& sLang) {
  fCodes.SetLanguage(sLang);
}

int TLanguage::GetLanguage() const {
  return fCodes.GetMy10kLanguage();
}

std::string TLanguage::GetString(int Index) const {
  if (Index < 0)
    return {};
  // "Automatic" has no block of its own in the table.
  const int tableBase = fCodes.GetMy2kLanguage();
  if (tableBase <= 1000)
    return {};
  try {
    std::string_view text = EntryOrEmpty(Index, tableBase);
    if (text.empty())
      text = EntryOrEmpty(Index, kEnglishTableBase);
    return ExpandTableLineBreaks(text);
  } catch (const std::exception&) {
    // A text that cannot be made is shown as no text at all.
    return {};
  }
}

std::string TLanguage::GetDefaultResponseText(int iLanguage, int Index) {
  SetLanguage(std::to_string(iLanguage));
  return GetString(Index);
}

}  // namespace brevora
