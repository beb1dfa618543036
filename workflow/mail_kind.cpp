#include "workflow/mail_kind.h"

#include "request/activation_params.h"

namespace brevora {

MailKind ClassifyMailText(std::string_view text, TActivationParams& request) {
  if (request.ParseMailMessage(text))
    return MailKind::Request;
  // A damaged block, or an old form without kelm3.so.
  if (text.find(kBlockStartLine.substr(4)) != std::string_view::npos)
    return MailKind::UnreadableRequest;
  return MailKind::Other;
}

}  // namespace brevora
