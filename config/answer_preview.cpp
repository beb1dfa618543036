/*
 * Previews and checks the subject and body a response language holds for each answer kind. One
 * table maps each kind to its word and to member pointers for its subject and body, so lookup by
 * kind, lookup by word and fetching the texts all share it. PreviewAnswer fills the $$ names from
 * a sample request, and CheckAnswerTexts scans the same two texts for emptiness and for $$ names
 * that no answer of that kind fills.
 */
#include "config/answer_preview.h"

#include <array>
#include <cctype>

#include "config/response_language.h"
#include "foundation/named_vars.h"
#include "foundation/text_utils.h"

namespace brevora {

namespace {

constexpr std::string_view kMarker = "$$";
// The names the outgoing mail fills for every answer, then for the success
// answer only.
constexpr std::array<std::string_view, 5> kRequestNames = {"project", "name", "email", "moduleid",
                                                           "serial"};
constexpr std::string_view kKeysName = "keys";

struct KindTexts {
  AnswerKind kind;
  std::string_view word;
  std::string TResponseLanguage::*subject;
  std::string TResponseLanguage::*body;
};

// The order here is the search order of both TextsOf and AnswerKindFromWord; the first entry also
// serves as TextsOf's fallback.
constexpr KindTexts kKinds[] = {
    {AnswerKind::Success, "success", &TResponseLanguage::EMailSubjectSuccess,
     &TResponseLanguage::EMailSuccess},
    {AnswerKind::Denied, "denied", &TResponseLanguage::EMailSubjectDeniedOrLocked,
     &TResponseLanguage::EMailDeniedOrLocked},
    {AnswerKind::NotInList, "notinlist", &TResponseLanguage::EMailSubjectNotInList,
     &TResponseLanguage::EMailNotInList},
    {AnswerKind::Error, "error", &TResponseLanguage::EMailSubjectGeneralError,
     &TResponseLanguage::EMailGeneralError},
};

const KindTexts& TextsOf(AnswerKind kind) {
  for (const KindTexts& entry : kKinds)
    if (entry.kind == kind)
      return entry;
  // A kind not listed in the table gets the success texts rather than failing.
  return kKinds[0];
}

// A name runs over letters, digits and underscores, so "$$serial." ends its word at the dot.
bool IsNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The filling replaces "$$" + name wherever it stands, also before further
// letters ("$$projects"): a word is filled when a filled name begins it.
bool Fills(std::string_view word, std::string_view name) {
  return word.starts_with(name);
}

void CheckText(std::string_view what, std::string_view text, AnswerKind kind,
               std::vector<std::string>& findings) {
  if (TrimControlAndBlank(text).empty()) {
    findings.push_back(std::string("the ") + std::string(what) + " is empty");
    return;
  }
  // The next search starts just past the marker, not past the word. Example: "$$$$name" finds a
  // marker at 0 with an empty word, then one at 2 whose word is "name".
  for (size_t at = text.find(kMarker); at != std::string_view::npos;
       at = text.find(kMarker, at + kMarker.size())) {
    size_t end = at + kMarker.size();
    while (end < text.size() && IsNameCharacter(text[end]))
      ++end;
    const std::string_view word = text.substr(at + kMarker.size(), end - at - kMarker.size());
    // A bare "$$", or one followed by punctuation, names nothing and is passed over.
    if (word.empty())
      continue;
    bool filled = false;
    for (std::string_view name : kRequestNames)
      filled = filled || Fills(word, name);
    const bool keys = Fills(word, kKeysName);
    // Prefix matching lets "$$serialno" pass as serial; "$$keys" passes only for success, so the
    // same word in a denied body yields the finding that only the success answer fills it.
    if (filled || (keys && kind == AnswerKind::Success))
      continue;
    findings.push_back(std::string("the ") + std::string(what) + " names \"$$" + std::string(word) +
                       "\", " +
                       (keys ? "which only the success answer fills"
                             : "which is no name the answer fills (project, name, email, "
                               "moduleid, serial, keys)"));
  }
}

}  // namespace

std::optional<AnswerKind> AnswerKindFromWord(std::string_view word) {
  // Letter case is ignored here, but blanks are not trimmed, unlike AfterAnsweringOf.
  const std::string lower = LowerAscii(word);
  for (const KindTexts& entry : kKinds)
    if (entry.word == lower)
      return entry.kind;
  return std::nullopt;
}

std::string_view AnswerKindWord(AnswerKind kind) {
  return TextsOf(kind).word;
}

AnswerPreview PreviewAnswer(const TResponseLanguage& language, AnswerKind kind,
                            const SampleRequest& request) {
  // Filled in the order and with the names the outgoing mail uses.
  TNamedVars vars;
  vars.SetVar("project", request.project);
  vars.SetVar("name", request.name);
  vars.SetVar("email", request.email);
  vars.SetVar("moduleid", request.moduleID);
  vars.SetVar("serial", request.serial);
  // Keys are set only for the success kind, each followed by CRLF: keys {"A", "B"} give
  // "A\r\nB\r\n".
  if (kind == AnswerKind::Success) {
    std::string keys;
    for (const std::string& key : request.keys)
      keys += key + "\r\n";
    vars.SetVar(kKeysName, keys);
  }
  const KindTexts& texts = TextsOf(kind);
  // The member pointers pick this kind's subject and body out of the language; both are filled
  // with the same variables.
  return {vars.ReplaceAllInString(language.*texts.subject, kMarker),
          vars.ReplaceAllInString(language.*texts.body, kMarker)};
}

std::vector<std::string> CheckAnswerTexts(const TResponseLanguage& language, AnswerKind kind) {
  std::vector<std::string> findings;
  const KindTexts& texts = TextsOf(kind);
  // The subject is checked before the body, so its findings always come first in the list.
  CheckText("subject", language.*texts.subject, kind, findings);
  CheckText("body", language.*texts.body, kind, findings);
  return findings;
}

}  // namespace brevora
