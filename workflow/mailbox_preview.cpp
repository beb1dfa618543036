#include "workflow/mailbox_preview.h"

#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "config/instance.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"
#include "workflow/mail_connection.h"
#include "workflow/mailbox_settings.h"
#include "workflow/mailbox_steps.h"
#include "workflow/mime_message.h"

namespace brevora {

namespace {

using MailSink = std::function<void(const PreviewedMail&)>;

std::string WithCause(std::string_view message, const MailConnection& connection) {
  return std::string(message) + " (" + connection.Failure() + ")";
}

// One mail of a POP3 box, left as it was. Without DELE the server keeps it;
// TOP with every line, not RETR, because a server that also serves the box
// over IMAP marks a retrieved mail seen. A server without TOP gets RETR.
std::string WholeMailUnmarked(MailConnection& connection, long number, const std::string& rule) {
  const std::string text = std::to_string(number);
  if (Pop3TopWhole(connection, number))
    return connection.Body();
  applog::Warn(rule + ": The POP3 server refused TOP (" + connection.Failure() + "); message " +
               text + " is retrieved with RETR, which may mark it as read");
  if (!Pop3Retrieve(connection, number))
    throw MailError(WithCause("Can not retrieve message " + text + " on POP3 server.", connection));
  return connection.Body();
}

void PreviewPop3(const MailboxSettings& mailbox, const MailSink& onMail,
                 MailboxPreviewResult& result) {
  MailConnection connection(mailbox.Connection());
  const std::optional<long> count = Pop3Stat(connection);
  if (!count) {
    if (connection.ResultCode() != 0)
      throw MailError(connection.Failure());
    throw MailError("The POP3 server's answer to STAT can not be read");
  }
  result.candidates = static_cast<int>(*count);
  for (long number = 1; number <= *count; ++number) {
    const std::string raw = WholeMailUnmarked(connection, number, mailbox.ruleName);
    ++result.fetched;
    onMail({raw, {}});
  }
}

// INBOX opened read-only on a fresh connection. Commands of our own on the
// logged-in connection: libcurl would open the mailbox with SELECT, which
// lets go of the mails' \Recent flags.
std::unique_ptr<MailConnection> ExamineInbox(const MailboxSettings& mailbox) {
  auto connection = std::make_unique<MailConnection>(mailbox.Connection());
  if (!ImapExamine(*connection))
    throw MailError(WithCause("No INBOX on IMAP server.", *connection));
  return connection;
}

std::optional<std::string> FetchPeek(MailConnection& connection, long number,
                                     std::string_view part) {
  ImapPeek peek = ImapFetchPeek(connection, number, part);
  if (!peek.answered)
    throw MailError(WithCause(
        "Can not retrieve message " + std::to_string(number) + " on IMAP server.", connection));
  return std::move(peek.text);
}

// One unseen mail. When it does not come whole, the connection may be out
// of step with the server (a line of the mail looked like its answer): a
// fresh one fetches the header alone, and another one goes on.
PreviewedMail FetchUnmarked(std::unique_ptr<MailConnection>& connection,
                            const MailboxSettings& mailbox, long number) {
  if (std::optional<std::string> raw = FetchPeek(*connection, number, ""))
    return {std::move(*raw), {}};
  PreviewedMail mail;
  mail.problem = "the mail could not be taken whole without marking it";
  connection = ExamineInbox(mailbox);
  mail.raw = FetchPeek(*connection, number, "HEADER").value_or("");
  connection = ExamineInbox(mailbox);
  return mail;
}

void PreviewImap(const MailboxSettings& mailbox, const MailSink& onMail,
                 MailboxPreviewResult& result) {
  std::unique_ptr<MailConnection> connection = ExamineInbox(mailbox);
  std::vector<long> hits;
  if (!ImapSearchUnseen(*connection, hits))
    throw MailError(WithCause("Searching for unseen messages on IMAP server failed.", *connection));
  result.candidates = static_cast<int>(hits.size());
  for (const long number : hits) {
    const PreviewedMail mail = FetchUnmarked(connection, mailbox, number);
    ++result.fetched;
    onMail(mail);
  }
}

}  // namespace

MailboxPreviewResult PreviewMailbox(const TInstance& rule, const MailSink& onMail) {
  MailboxPreviewResult result;
  const std::string name = rule.GetInstanceComboName();
  try {
    applog::Debug(name + ": Looking into the post box on " + rule.GetIncEMailInfoString() +
                  " without changing it...");
    const MailboxSettings mailbox = MailboxSettings::FromRule(rule);
    if (mailbox.Imap())
      PreviewImap(mailbox, onMail, result);
    else
      PreviewPop3(mailbox, onMail, result);
    result.ok = true;
  } catch (const std::exception& error) {
    applog::Error(name + ": Error at looking into the post box. ", error);
    result.error =
        "looking into the post box on " + rule.GetIncEMailInfoString() + ": " + error.what();
  }
  return result;
}

}  // namespace brevora
