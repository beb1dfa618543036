#pragma once
// Outgoing mail: every mail the program sends goes through SendSMTPMail. On
// top of it sit the response to a requester (TRequestMail's four answers, in
// the requester's language), the forward of an incoming mail, and the notice
// to the rule's supervisor. All of them use the SMTP settings of the rule.
//
// A mail is composed as MIME: headers with non-ASCII text encoded (RFC 2047),
// a UTF-8 text body in a transfer encoding that keeps every line within the
// SMTP limit, and each attachment as a part of its own.

#include <string>
#include <string_view>

#include "foundation/security_words.h"
#include "foundation/text_utils.h"

namespace brevora {

class TInstance;

// Every mail we send carries this header.
inline constexpr std::string_view kXMailerName = "X-Mailer";
inline constexpr std::string_view kXMailerValue = "Orvisk Vantrel Version 2.0.0";
// The line between a forward's annotation and the forwarded mail.
inline constexpr std::string_view kForwardAnnotationRule = "---------------------------------";

// Sends one mail; true when the server took it. The copy, blind-copy and
// attachment lists may be absent (nullptr). Recipients are addresses, with or
// without a name ("Name <a@b.example>"); empty entries are skipped. The port
// is used as a 16-bit port number. Failures are logged as "Error sending
// E-Mail to " and the server's description.
bool SendSMTPMail(std::string_view sSenderAddress, std::string_view sSenderName,
                  std::string_view sSubject, const TextList& slBody, const TextList& slRecipients,
                  const TextList* slCC, const TextList* slBCC, const TextList* slAttachments,
                  std::string_view sHost, int iPort, std::string_view sUser,
                  std::string_view sPassword, bool bUseSSL, SslMethod sslMethod, TlsMode tlsMode);

// How the last SendSMTPMail of this thread ended: the server's last reply
// code (0 when none came: no connection, a time-out) and the cause.
struct SmtpOutcome {
  bool sent = false;
  int replyCode = 0;
  bool unsendable = false;  // the mail could not even be composed (no recipient)
  std::string cause;
  // Refused for good (5xx, or unsendable): trying again will not help.
  bool Permanent() const { return !sent && (unsendable || (replyCode >= 500 && replyCode < 600)); }
};
const SmtpOutcome& LastSmtpOutcome();
// Forgets it, so a mail that never reached SendSMTPMail leaves no outcome.
void ClearLastSmtpOutcome();

// Sends a notice to the rule's supervisor (with the rule's copy and blind-copy
// addresses); false with a warning when the supervisor address is missing or
// not plausible.
bool SendSupervisorMail(TInstance& rule, std::string_view sSubject, std::string_view sText);

// Sends a response to the requester's address (several separated by ";"),
// with the rule's blind copies while it mirrors all answers.
bool SendResponseMail(TInstance& rule, std::string_view sInstanceName, std::string_view sAddress,
                      std::string_view sSubject, std::string_view sText);

// An "@" with a "." somewhere after the first "@".
bool IsMailAddressPlausible(std::string_view text);

}  // namespace brevora
