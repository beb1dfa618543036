#pragma once
// What a fetched mail is to a workflow run, told from its plain text: an
// activation request, a mail whose request block can not be read (it is kept
// for a person, never dropped unseen), a request whose block reads but whose
// fields are damaged (kept the same way, never answered: see
// workflow/request_damage.h), or any other mail. The run and its dry run both
// decide with this, so a dry run says what the run would do.

#include <string>
#include <string_view>

namespace brevora {

class MimeMessage;
class TActivationParams;
class TInstance;

enum class MailKind { Request, UnreadableRequest, DamagedRequest, Other };

// request receives the request's fields when the mail is a request (also a
// damaged one); damage, when given, what is wrong with a damaged request.
MailKind ClassifyMailText(std::string_view text, TActivationParams& request,
                          std::string* damage = nullptr);

// Why a mail must never be answered, whatever it carries (empty when it may
// be): it says a program sent it ("Auto-Submitted" other than "no"), it is a
// bounce (an empty return path), or it comes from one of the rule's own
// sender addresses. An answer to any of them could start a mail loop with an
// automatic responder, or flood a mailbox; such a mail is handled as one
// that is no request.
std::string AutomaticMailReason(const MimeMessage& mail, const TInstance& rule);

// ClassifyMailText for a fetched mail of a rule: a mail that must never be
// answered is Other; automatic then receives the reason.
MailKind ClassifyFetchedMail(const MimeMessage& mail, std::string_view text, const TInstance& rule,
                             TActivationParams& request, std::string* damage,
                             std::string& automatic);

}  // namespace brevora
