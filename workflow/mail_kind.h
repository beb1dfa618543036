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

class TActivationParams;

enum class MailKind { Request, UnreadableRequest, DamagedRequest, Other };

// request receives the request's fields when the mail is a request (also a
// damaged one); damage, when given, what is wrong with a damaged request.
MailKind ClassifyMailText(std::string_view text, TActivationParams& request,
                          std::string* damage = nullptr);

}  // namespace brevora
