#pragma once
// The interface translator: hands out the built-in texts of the string table in
// the current language, falling back to English where a language lacks a text.

#include <string>
#include <string_view>

#include "config/language_codes.h"

namespace brevora {

// Turns the line breaks of a string table text into CR LF. Texts that write
// their breaks as the two characters backslash and "n" get those expanded (any
// real LF in them stays as it is); all other texts get each LF widened.
std::string ExpandTableLineBreaks(std::string_view text);

class TLanguage {
 public:
  // sLang is anything TLanguageCodes::GetLanguage accepts; English by default.
  explicit TLanguage(const std::string& sLang = "20000");

  // Makes the language current when GetLanguage accepts the text; otherwise
  // the current language stays.
  void SetLanguage(const std::string& sLang);

  // The current language number.
  int GetLanguage() const;

  // Text number Index in the current language (English when the language has
  // none), line breaks as CR LF. Empty for a negative index, for "automatic",
  // and when neither language has the text.
  std::string GetString(int Index) const;

  // Switches to iLanguage (when valid; it stays current afterwards) and returns
  // text number Index in it.
  std::string GetDefaultResponseText(int iLanguage, int Index);

  const TLanguageCodes& Codes() const { return fCodes; }

 private:
  TLanguageCodes fCodes;
};

}  // namespace brevora
