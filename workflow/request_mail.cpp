/*
 * Fetches one request mail from a rule's POP3 or IMAP mailbox and takes it apart for reading.
 * ReadFromMailServer builds the settings, chooses doPOP or doIMAP, and turns any thrown error into
 * LastError and -1000. Each path fetches the first message, parses it through TakeMail, records
 * its identity and calls OnFetched to keep it before letting the server go of it. On POP3 that
 * means deleting it, on IMAP marking it seen, and Released tells whether that step was confirmed.
 * GetMessageText then gives the first text/plain part or the whole body.
 */
#include "workflow/request_mail.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "logging/app_log.h"
#include "workflow/answered_mail.h"
#include "workflow/mail_connection.h"
#include "workflow/mailbox_settings.h"
#include "workflow/mailbox_steps.h"

namespace brevora {

namespace {

std::string WithCause(std::string_view message, const MailConnection& connection) {
  return std::string(message) + " (" + connection.Failure() + ")";
}

}  // namespace

// A zero limit means no limit. Example: with maxBytes 1000, a 1500-byte mail is too large at once,
// and its parts are counted only when the size is within the limit.
std::string TooLargeReason(const std::string& raw, size_t maxBytes, size_t maxParts) {
  if (maxBytes > 0 && raw.size() > maxBytes)
    return "the mail has " + std::to_string(raw.size()) + " bytes, more than the limit of " +
           std::to_string(maxBytes);
  if (maxParts > 0) {
    const size_t parts = CountMimeDelimiters(raw);
    if (parts > maxParts)
      return "the mail has at least " + std::to_string(parts) +
             " MIME parts, more than the limit of " + std::to_string(maxParts);
  }
  return {};
}

namespace {

void TakeMail(MimeMessage& msg, const std::string& raw, std::string_view sInstanceName,
              size_t maxBytes, size_t maxParts, std::string& tooLarge) {
  tooLarge = TooLargeReason(raw, maxBytes, maxParts);
  if (!tooLarge.empty()) {
    applog::Warn(std::string(sInstanceName) + ": The fetched mail is not taken apart: " + tooLarge);
    // Only the header of a mail over a limit is parsed; tooLarge holds the reason for the caller.
    msg.ParseHeaderOnly(raw);
    return;
  }
  msg.Parse(raw);
  if (!msg.WellFormed())
    applog::Warn(std::string(sInstanceName) +
                 ": The fetched mail has no mail header; its text is taken as it stands.");
}

}  // namespace

TRequestMail::TRequestMail() = default;

TRequestMail::TRequestMail(TInstances& rules) : fRules(&rules) {}

TRequestMail::TRequestMail(TInstance& rule) : fRule(&rule) {}

int TRequestMail::ReadFromMailServer(std::string_view sInstanceName, int iPOType,
                                     std::string_view sIncMailServer, int iIncMailPort,
                                     std::string_view sIncMailUser,
                                     std::string_view sIncMailPassword, bool bUseSSL,
                                     std::string_view sSSLMethod, std::string_view sTLS) {
  MailboxSettings settings;
  settings.ruleName = std::string(sInstanceName);
  // Any non-zero iPOType means IMAP.
  settings.protocol = iPOType != 0 ? MailProtocol::Imap : MailProtocol::Pop3;
  settings.server = std::string(sIncMailServer);
  settings.port = iIncMailPort;
  settings.account = std::string(sIncMailUser);
  settings.password = std::string(sIncMailPassword);
  settings.useSSL = bUseSSL;
  settings.sslMethod = std::string(sSSLMethod);
  settings.tls = std::string(sTLS);
  settings.timeoutSeconds = MailTimeoutSetting();
  if (bUseSSL)
    settings.extraCAFile = ExtraCAFileSetting();
  return ReadFromMailServer(settings);
}

int TRequestMail::ReadFromMailServer(const MailboxSettings& settings) {
  const std::string& name = settings.ruleName;
  const std::string label = settings.Label();
  // Both are reset on every call, so a result never carries the error or release of an earlier
  // read.
  LastError.clear();
  Released = false;
  try {
    applog::Debug(name + ": Reading mails from " + label + " Server " + settings.account + "@" +
                  settings.server + ":" + std::to_string(settings.port) + "...");
    return settings.Imap() ? doIMAP(settings) : doPOP(settings);
  } catch (const std::exception& error) {
    applog::Error(name + ": Error at getting mail from " + label + ". ", error);
    LastError = "getting mail from " + label + " server " + settings.server + ":" +
                std::to_string(settings.port) + ": " + error.what();
    // -1000 marks a failure, and LastError holds its text.
    return -1000;
  }
}

int TRequestMail::doPOP(const MailboxSettings& settings) {
  const std::string& name = settings.ruleName;
  MailConnection connection(settings.Connection());
  const std::optional<long> stat = Pop3Stat(connection);
  if (!stat) {
    // A non-zero result code means the exchange itself failed. Otherwise the server answered STAT
    // with text that does not parse, and that text is quoted.
    if (connection.ResultCode() != 0)
      throw MailError(connection.Failure());
    throw MailError("The POP3 server's answer to STAT can not be read: \"" +
                    Pop3StatAnswer(connection) + "\"");
  }
  const long count = *stat;
  applog::Debug(name + ": Found " + std::to_string(count) + " messages on POP-Server.");
  if (count <= 0) {
    applog::Debug(name + ": No messages.");
    return static_cast<int>(count);
  }

  // Cleared before the fetch, so a message from an earlier call never remains when this fetch
  // throws.
  msg.Clear();
  if (!Pop3Retrieve(connection, 1))
    throw MailError(WithCause("Can not retrieve first message on POP3 server.", connection));
  TakeMail(msg, connection.Body(), name, MaxMailBytes, MaxMimeParts, TooLarge);
  // For POP3 the identity records the message count where IMAP records the message number.
  identity = MailIdentity{false, {}, count};
  // The keep comes before DELE, so a refused keep throws while the mail is still on the server.
  if (OnFetched && !OnFetched(*this))
    throw MailError("The mail could not be kept; it stays on the POP3 server.");
  if (!Pop3Dele(connection, 1))
    throw MailError(WithCause("Can not delete first message on POP3 server.", connection));
  // The server deletes the mail only when it confirms the end of the
  // session; until then the kept mail may still be in the box.
  Released = Pop3Quit(connection);
  if (!Released)
    applog::Warn(name + ": The POP3 server did not confirm the end of the session (" +
                 connection.Failure() +
                 "), so the first message may still be on the server; its spool entry is kept "
                 "until a later read sees the server let go of it.");
  return static_cast<int>(count);
}

int TRequestMail::doIMAP(const MailboxSettings& settings) {
  const std::string& name = settings.ruleName;
  MailConnection connection(settings.Connection());
  ImapInbox inbox;
  const ImapSearchOutcome searched = ImapSelectSearchUnseen(connection, inbox);
  if (searched == ImapSearchOutcome::InboxRefused)
    throw MailError(WithCause("No INBOX on IMAP server.", connection));
  if (searched == ImapSearchOutcome::Failed)
    throw MailError(connection.Failure());
  // A negative exists count is logged as 0.
  applog::Debug(name + ": In Inbox are " + std::to_string(std::max(inbox.exists, 0L)) +
                " Messages");
  // A refused INBOX and a failed exchange were thrown above, so any other outcome but Searched
  // means the search itself failed.
  if (searched != ImapSearchOutcome::Searched)
    throw MailError(WithCause("Searching for unseen messages on IMAP server failed.", connection));

  const int count = static_cast<int>(inbox.unseen.size());
  applog::Debug(name + ": Found " + std::to_string(count) + " unseen messages on IMAP-Server.");
  if (count < 1) {
    applog::Debug(name + ": No messages.");
    return count;
  }

  // Fetched with a peek and marked seen only once it is kept: a run that
  // ends in between leaves the mail unseen, so the next run reads it again.
  const long number = inbox.unseen.front();
  msg.Clear();
  const ImapPeek peek = ImapFetchPeek(connection, number);
  // A peek without text goes on to the fetch in pieces. It passes as the reason either that the
  // server answered but the mail was not whole, or the connection's failure.
  if (!peek.text)
    return FetchInPieces(settings, number, count, inbox.uidValidity,
                         peek.answered ? "it did not come whole" : connection.Failure());
  TakeMail(msg, *peek.text, name, MaxMailBytes, MaxMimeParts, TooLarge);
  identity = MailIdentity{true, inbox.uidValidity, number};
  KeepThenMarkSeen(connection, settings, number);
  return count;
}

void TRequestMail::KeepThenMarkSeen(MailConnection& connection, const MailboxSettings& settings,
                                    long number) {
  const std::string& name = settings.ruleName;
  if (OnFetched && !OnFetched(*this))
    throw MailError("The mail could not be kept; it stays unseen on the IMAP server.");
  // Released is true only when the server confirmed the seen flag, and only then is the answered
  // mail finished with the rule's after-answering setting.
  Released = ImapStoreSeen(connection, number);
  if (!Released)
    applog::Warn(name + ": Message " + std::to_string(number) +
                 " could not be marked as read on the IMAP server (" + connection.Failure() +
                 "); its spool entry is kept until a later read sees the server let go of it.");
  else
    FinishAnsweredMail(connection, number, name, settings.afterAnswering,
                       settings.afterAnsweringFolder);
  applog::Debug(name + ": Successfully retrieved Message " + std::to_string(number) +
                " from IMAP-Server.");
}

// A mail the peek could not take whole: libcurl takes about 300 KB in answer
// to a command of our own, so a larger mail is peeked at in pieces below
// that, on a fresh connection (the failed answer may have left the first
// one out of step with the server). It is still kept before it is marked.
int TRequestMail::FetchInPieces(const MailboxSettings& settings, long number, int count,
                                const std::string& uidValidity, const std::string& why) {
  const std::string& name = settings.ruleName;
  MailConnection connection(settings.Connection());
  // Without a UID and size, the pieces are not tried; the empty ImapPeek leads straight to
  // FetchMarkedFirst.
  const std::optional<ImapMailSize> size = ImapUidAndSize(connection, number);
  const ImapPeek peek = size ? ImapFetchPeekInPieces(connection, *size) : ImapPeek{};
  if (!peek.text)
    return FetchMarkedFirst(
        settings, number, count, uidValidity,
        why + ", nor in pieces: " +
            (peek.answered || connection.Failure().empty() ? std::string("they did not come whole")
                                                           : connection.Failure()));
  // size is known here, since a peek with text happens only when ImapUidAndSize gave one.
  applog::Debug(name + ": Message " + std::to_string(number) + " (" + std::to_string(size->bytes) +
                " bytes) was fetched in pieces (" + why + ").");
  TakeMail(msg, *peek.text, name, MaxMailBytes, MaxMimeParts, TooLarge);
  identity = MailIdentity{true, uidValidity, number};
  KeepThenMarkSeen(connection, settings, number);
  return count;
}

// A mail neither the peek nor the pieces could take (one with a line that
// looked like the server's answer) is fetched as libcurl fetches, which
// takes any mail whole but marks it seen at once, on a fresh connection.
int TRequestMail::FetchMarkedFirst(const MailboxSettings& settings, long number, int count,
                                   const std::string& uidValidity, const std::string& why) {
  const std::string& name = settings.ruleName;
  applog::Warn(name + ": Message " + std::to_string(number) +
               " could not be fetched without marking it (" + why +
               "); it is fetched again, which marks it as read before it is kept");
  MailConnection connection(settings.Connection());
  if (!ImapFetchMarking(connection, number))
    throw MailError(WithCause("Can not retrieve first unseen message on IMAP server.", connection));
  TakeMail(msg, connection.Body(), name, MaxMailBytes, MaxMimeParts, TooLarge);
  identity = MailIdentity{true, uidValidity, number};
  // Set before OnFetched, because the fetch has already marked the message seen on the server.
  Released = true;  // the fetch has marked it
  if (OnFetched && !OnFetched(*this)) {
    // When the keep fails, the seen flag is taken back so a later run reads the mail again, and
    // the error says whether that worked.
    const bool unmarked = ImapStoreUnseen(connection, number);
    throw MailError(unmarked ? "The mail could not be kept; it stays unseen on the IMAP server."
                             : "The mail could not be kept, and its seen flag could not be "
                               "taken back on the IMAP server (" +
                                   connection.Failure() + ").");
  }
  FinishAnsweredMail(connection, number, name, settings.afterAnswering,
                     settings.afterAnsweringFolder);
  applog::Debug(name + ": Successfully retrieved Message " + std::to_string(number) +
                " from IMAP-Server.");
  return count;
}

std::string TRequestMail::GetMessageText() const {
  const std::vector<MimePart>& parts = msg.Parts();
  for (const MimePart& part : parts) {
    // The first part that is text and whose trimmed, lower-cased type is text/plain wins, so
    // "Text/Plain " matches too.
    if (part.IsText && LowerAscii(TrimControlAndBlank(part.ContentType)) == "text/plain")
      return part.Body;
  }

  // Without such a part, the body lines are joined with CR LF, and every part's headers are logged
  // before that text is returned.
  std::string text;
  for (size_t i = 0; i < msg.Body().size(); ++i)
    text += (i ? "\r\n" : "") + msg.Body()[i];

  applog::Debug("Read message has " + std::to_string(parts.size()) +
                " parts but no text/plain part...");
  for (size_t i = 0; i < parts.size(); ++i) {
    const MimePart& part = parts[i];
    applog::Debug("Message Part " + std::to_string(i + 1) + ":");
    applog::Debug("ContentType: " + part.ContentType);
    applog::Debug("ContentDescription: " + part.ContentDescription);
    applog::Debug("ContentTransfer: " + part.ContentTransfer);
    applog::Debug("ContentID: " + part.ContentID);
    applog::Debug("ContentLocation: " + part.ContentLocation);
    applog::Debug(part.IsEncoded ? " Is encoded" : " Is not encoded");
    if (part.IsText)
      applog::Debug("Body: " + part.Body);
  }
  return text;
}

}  // namespace brevora
