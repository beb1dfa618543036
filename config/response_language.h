#pragma once
// Response texts per language: the subject and body of the four mails a rule
// answers with (success, denied or locked, not in the list, general error), for
// every language the rule can answer in. The texts are templates ("$$project",
// "$$serial", "$$keys", ...). Every rule owns one ordered list; its
// "Languages" element holds one "Language" element per entry.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/owned_list.h"

#include <pugixml.hpp>

namespace brevora {

class TLanguage;
class TResponseLanguages;

inline constexpr int32_t kEnglishLanguage = 20000;

class TResponseLanguage : public TListItem {
 public:
  int32_t Language = 0;  // language number; 20000 is English
  std::string EMailSubjectSuccess;
  std::string EMailSuccess;
  std::string EMailSubjectDeniedOrLocked;
  std::string EMailDeniedOrLocked;
  std::string EMailSubjectNotInList;
  std::string EMailNotInList;
  std::string EMailSubjectGeneralError;
  std::string EMailGeneralError;

  // Fills the entry from a "Language" element: the "number" attribute (missing,
  // 0 or not an integer: 20000) and the eight texts (missing: empty; bodies
  // with their line breaks restored). 0 on success, -1 (logged) on failure.
  int ReadFromXMLNode(pugi::xml_node item);

  // Appends a "Language" element to the given "Languages" element; the bodies
  // are written on one line each. 0 on success, -1 (logged) on failure.
  int SaveToXMLNode(pugi::xml_node Languagesnode) const;

  // The dump of the entry at debug level, headed by position idx.
  void LogMe(int idx) const;
};

// An ordered list that owns its entries.
class TResponseLanguages : public TOwnedList<TResponseLanguage> {
 public:
  TResponseLanguages();

  // Replaces the content by the "Language" children of a "Languages" element.
  // 0 on success, -1 when reading failed (logged; what was read before stays).
  int ReadFromXMLNode(pugi::xml_node item);

  // Fills the given "Languages" element with one "Language" per entry. An
  // entry that fails is logged and skipped. 0 when every entry was written,
  // -1 otherwise.
  int SaveToXMLNode(pugi::xml_node item) const;

  // "ARLanguages:" and every entry's dump, at debug level.
  void LogAll() const;

  // Appends, in number order, an entry with the default texts for every
  // language number 10000..230000 the list does not hold yet. The texts come
  // through the translator, which is left on the last language added. Without
  // an argument the process-wide translator is used (AppLanguage), or a
  // private one when none is installed.
  void Init();
  void Init(TLanguage& translator);

  // The first English (20000) entry, else the first entry; nullptr when empty.
  TResponseLanguage* GetEnglishOrFirst();
  const TResponseLanguage* GetEnglishOrFirst() const;

  // The first entry with that language number; nullptr when none.
  TResponseLanguage* FindLanguage(int iLang);
  const TResponseLanguage* FindLanguage(int iLang) const;
};

// The display name of a language number ("English" for 20000); empty for
// numbers without one (50000, 210000..230000 and every other number).
std::string LanguageNameFromNumber(int iLang);
// The number whose display name equals the text exactly (case and accents
// count); 0 when none does.
int LanguageNumberFromName(std::string_view sName);

}  // namespace brevora
