#include "workflow/mail_kind.h"

#include "request/activation_params.h"
#include "workflow/request_damage.h"

namespace brevora {

MailKind ClassifyMailText(std::string_view text, TActivationParams& request, std::string* damage) {
  if (request.ParseMailMessage(text)) {
    std::string found = RequestDamage(request);
    if (found.empty())
      return MailKind::Request;
    if (damage)
      *damage = std::move(found);
    return MailKind::DamagedRequest;
  }
  // A damaged block, or an old form without kelm3.so.
  if (text.find(kBlockStartLine.substr(4)) != std::string_view::npos)
    return MailKind::UnreadableRequest;
  return MailKind::Other;
}

}  // namespace brevora
