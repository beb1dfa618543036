#pragma once
// Language codes: how a language is named in configuration files, mails and
// selection controls, and which language is the current one.
//
// A language is identified by its language number, a multiple of 10000 whose
// multiplier is the language's index (1 = German .. 23 = Bulgarian); 0 stands
// for "automatic". Besides the number there are derived forms: the 2k number
// (number / 5, the offset of the language's block in the string table) and the
// small number (number / 10000).
//
// A language set is a text of items separated by ";"; every item is any text
// GetLanguage accepts (a token such as "de", or a number such as "2" or
// "20000"). Invalid items are ignored.

#include <string>
#include <string_view>
#include <vector>

namespace brevora {

class TLanguageCodes {
 public:
  // ---- conversions; none of them touches the current language

  // True for 0 and for the numbers 10000..230000 in steps of 10000.
  static bool IsAValid10kLanguage(int iLang);

  // The language number of a token or number text; -1 when the text names no
  // language. Numbers below 100 are small numbers ("2" is 20000).
  static int GetLanguage(std::string_view sLang);

  // True when GetLanguage accepts the text.
  static bool IsAValidLanguage(std::string_view sLang);

  // The language whose token list holds the token ("auto" gives 0); -1 when none.
  static int Get10kLanguageFromLangToken(std::string_view sTheToken);

  // The canonical token ("en" for 20000, "auto" for 0); empty when the number
  // has none.
  static std::string GetLangTokenFrom10kLanguage(int iLang);

  // The language's own name ("English" for 20000, "Auto" for 0); empty when
  // the number has none.
  static std::string GetLanguageTextFrom10kLanguage(int iLang);

  // The number whose name equals the text exactly; 0 for any other text.
  static int Get10kLanguageFromLanguageText(std::string_view sText);

  // Name and canonical token of the language GetLanguage finds; empty when none.
  static std::string GetLanguageText(std::string_view sLang);
  static std::string GetLanguageToken(std::string_view sLang);

  // True when the text occurs in the list (ASCII case ignored) bounded on both
  // sides by the list's start or end, ";", "," or a blank. The empty text never
  // matches.
  static bool IsTokenInList(std::string_view sText, std::string_view sList);

  // ---- current language

  // Chooses the language; a text GetLanguage rejects leaves it unchanged.
  void SetLanguage(std::string_view sLang);
  // Sets the automatically detected language, in the same way.
  void SetAutoLanguage(std::string_view sLang);

  // The effective language: the chosen one, else the detected one.
  int GetMy10kLanguage() const;
  int GetMy10kAutoLanguage() const;
  int GetMy2kLanguage() const;
  int GetMySmallLanguage() const;
  std::string GetMyLanguageToken() const;
  std::string GetMyLanguageText() const;

  // ---- language sets

  // The number of the nth valid item (counting from 1); 0 when there are fewer.
  static int GetNthLanguageFromSet(int nth, std::string_view sLanguages);

  static bool IsLanguageInSet(int iLanguage, std::string_view sLanguages);

  // The only valid item's number; 20000 (English) when there is none and 0
  // (automatic) when there are several.
  static int GetSingle10kLanguage(std::string_view sLanguages);

  // Append the name / the decimal number of every valid item, in set order.
  static void FillLanguagesFromSet(std::string_view sLanguages, std::vector<std::string>& slText);
  static void FillLangnoFromLanguagelist(std::string_view sLanguages,
                                         std::vector<std::string>& slText);

  // The set in canonical tokens without repeats, the default language first;
  // every token is followed by ";".
  static std::string FitLanguages(std::string_view sLanguages, std::string_view sDefaultLanguage);

  // -1 when the effective language is in the set; otherwise the number of the
  // set's first valid item (0 when it has none).
  int CheckTarrowLanguage(std::string_view sLanguages) const;

  // ---- lists for selection controls

  // Replaces the list's content with the names of all languages (without
  // "automatic"), in number order.
  static void FillStringListWithAllLanguages(std::vector<std::string>& sl);

  // Fills the items of a selection control: sl (filled from the set when it is
  // empty), sorted without regard to case. Returns the position of
  // theLanguage's name, else of "English", else 0; -1 when there are no items.
  static int FillLanguageComboStringlistAndReturnIdx(std::vector<std::string>& items,
                                                     int theLanguage, std::vector<std::string>& sl,
                                                     std::string_view sLanguages);

  // GetLanguage of the item at iIdx; 0 when iIdx is outside the list.
  static int GetSelectedLanguage(const std::vector<std::string>& sl, int iIdx);

  // The first position holding the name of the language GetLanguage finds;
  // -1 when that language has no name or the name is not in the list.
  static int GetIndexOfLanguage(std::string_view sLang, const std::vector<std::string>& sl);

 private:
  int i10kLanguage = 0;      // chosen language; 0 or less: none chosen
  int i10kAutoLanguage = 0;  // language detected automatically
};

}  // namespace brevora
