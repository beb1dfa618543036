// libFuzzer target: a fetched mail as the workflow run classifies it.
//
// An input is a whole mail as a mailbox hands it out. It is taken apart as
// MIME, its plain text chosen as the run does (the first text/plain part,
// else the body), and classified: a request (with the checks of its fields
// and of the requester's address), a damaged or unreadable request, or other
// mail.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text_utils.h"
#include "request/activation_params.h"
#include "workflow/mail_kind.h"
#include "workflow/mime_message.h"

namespace {

std::string PlainText(const brevora::MimeMessage& message) {
  for (const brevora::MimePart& part : message.Parts()) {
    if (part.IsText &&
        brevora::LowerAscii(brevora::TrimControlAndBlank(part.ContentType)) == "text/plain")
      return part.Body;
  }
  std::string text;
  for (size_t i = 0; i < message.Body().size(); ++i)
    text += (i ? "\r\n" : "") + message.Body()[i];
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  brevora::MimeMessage message;
  message.Parse(input);
  (void)message.Subject();
  (void)message.Header("From");
  brevora::TActivationParams request;
  std::string damage;
  (void)brevora::ClassifyMailText(PlainText(message), request, &damage);
  return 0;
}
