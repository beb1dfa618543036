#pragma once
// The answers a rule mails back, as the requester would get them: the subject
// and body of one kind of answer in one response language, its "$$" names
// filled from a sample request the way the outgoing mail fills them from a
// real one; and the checker that finds what would reach the requester
// unfilled or empty.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

class TResponseLanguage;

enum class AnswerKind { Success, Denied, NotInList, Error };

// "success", "denied", "notinlist", "error" (letter case ignored).
std::optional<AnswerKind> AnswerKindFromWord(std::string_view word);
std::string_view AnswerKindWord(AnswerKind kind);

// What a request gives the answer's "$$" names.
struct SampleRequest {
  std::string project = "Lumen Designer";
  std::string name = "Jane Sample";
  std::string email = "requester@example.com";
  std::string moduleID = "MOD7";
  std::string serial = "SN-0001-SAMPLE";
  std::vector<std::string> keys = {"KEY-SAMPLE-ONE", "KEY-SAMPLE-TWO"};
};

struct AnswerPreview {
  std::string subject;
  std::string body;  // CR LF line breaks, as sent
};

// The answer of that kind with every name the outgoing mail fills filled in;
// names it does not fill stay as written, as they would in the mail.
AnswerPreview PreviewAnswer(const TResponseLanguage& language, AnswerKind kind,
                            const SampleRequest& request);

// One line per finding in the kind's subject and body: an empty subject or
// body, a "$$" name the outgoing mail never fills, and a name it fills for
// other kinds only ("$$keys" outside the success answer).
std::vector<std::string> CheckAnswerTexts(const TResponseLanguage& language, AnswerKind kind);

}  // namespace brevora
