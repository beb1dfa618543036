#include "workflow/mailbox_preview.h"

#include <charconv>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "config/instance.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"
#include "workflow/mail_connection.h"
#include "workflow/mime_message.h"
#include "workflow/request_mail.h"

namespace brevora {

namespace {

// IMAP hands the mails over as lines; a line longer than the receive
// buffer would be cut.
constexpr long kReceiveBufferBytes = 10L * 1024 * 1024;

using MailSink = std::function<void(const PreviewedMail&)>;

MailConnectionSettings SettingsOf(const TInstance& rule, MailProtocol protocol) {
  MailConnectionSettings settings =
      ReadingSettings(protocol, rule.GetInstanceComboName(), rule.IncEMailServer, rule.IncEMailPort,
                      rule.IncEMailAccount, rule.IncEMailPassword, rule.IncEMailUseSSL,
                      rule.IncEMailSSLMethod, rule.IncEMailTLS);
  settings.receiveBufferBytes = kReceiveBufferBytes;
  return settings;
}

std::string WithCause(std::string_view message, const MailConnection& connection) {
  return std::string(message) + " (" + connection.Failure() + ")";
}

bool ReadWholeNumber(std::string_view text, long& number) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, number);
  return result.ec == std::errc() && result.ptr == end;
}

// The message count of the answer to STAT: "+OK 3 1024".
long StatCount(const std::vector<std::string>& replies) {
  for (const std::string& line : replies) {
    if (!line.starts_with("+OK "))
      continue;
    const std::string_view rest = std::string_view(line).substr(4);
    long count = 0;
    if (ReadWholeNumber(rest.substr(0, rest.find(' ')), count))
      return count;
  }
  throw MailError("The POP3 server's answer to STAT can not be read");
}

// More lines than any mail under the size limits has.
constexpr const char* kAllLines = "1000000000";

// One mail of a POP3 box, left as it was. Without DELE the server keeps it;
// TOP with every line, not RETR, because a server that also serves the box
// over IMAP marks a retrieved mail seen. A server without TOP gets RETR.
std::string WholeMailUnmarked(MailConnection& connection, long number, const std::string& rule) {
  const std::string text = std::to_string(number);
  if (connection.Perform("/", "TOP " + text + " " + kAllLines, true))
    return connection.Body();
  applog::Warn(rule + ": The POP3 server refused TOP (" + connection.Failure() + "); message " +
               text + " is retrieved with RETR, which may mark it as read");
  if (!connection.Perform("/" + text, "", true))
    throw MailError(WithCause("Can not retrieve message " + text + " on POP3 server.", connection));
  return connection.Body();
}

void PreviewPop3(const TInstance& rule, const MailSink& onMail, MailboxPreviewResult& result) {
  MailConnection connection(SettingsOf(rule, MailProtocol::Pop3));
  if (!connection.Perform("/", "STAT", false))
    throw MailError(connection.Failure());
  const long count = StatCount(connection.CommandReplies());
  result.candidates = static_cast<int>(count);
  for (long number = 1; number <= count; ++number) {
    const std::string raw = WholeMailUnmarked(connection, number, rule.GetInstanceComboName());
    ++result.fetched;
    onMail({raw, {}});
  }
}

// The message numbers of "* SEARCH 2 5 7" lines, in the order listed.
std::vector<long> SearchHits(const std::string& body) {
  std::vector<long> hits;
  for (const std::string& line : SplitMailLines(body)) {
    if (!SameTextAscii(std::string_view(line).substr(0, 8), "* SEARCH"))
      continue;
    std::istringstream words(line.substr(8));
    std::string word;
    long value = 0;
    while (words >> word) {
      if (ReadWholeNumber(word, value))
        hits.push_back(value);
    }
  }
  return hits;
}

// The text of a "FETCH n BODY.PEEK[...]" answer. The server's lines come
// as they were received: "* n FETCH (BODY[] {size}", the mail's lines, then
// the closing parenthesis and the tagged answer. The text is the first size
// bytes after the first line, its lines joined with CR LF again; nothing
// when the lines fall short (a line was cut, or a line of the mail looked
// like the server's answer).
std::optional<std::string> LiteralOfFetch(const std::vector<std::string>& replies) {
  for (size_t i = 0; i < replies.size(); ++i) {
    const std::string& line = replies[i];
    if (!line.starts_with("* ") || !line.ends_with("}"))
      continue;
    const size_t open = line.rfind('{');
    long size = 0;
    if (open == std::string::npos ||
        !ReadWholeNumber(std::string_view(line).substr(open + 1, line.size() - open - 2), size) ||
        size < 0)
      continue;
    std::string text;
    for (size_t j = i + 1; j < replies.size() && text.size() < size_t(size); ++j)
      text += replies[j] + "\r\n";
    if (text.size() < size_t(size))
      return std::nullopt;
    text.resize(size_t(size));
    return text;
  }
  return std::nullopt;
}

// INBOX opened read-only on a fresh connection. Commands of our own on the
// logged-in connection: libcurl would open the mailbox with SELECT, which
// lets go of the mails' \Recent flags.
std::unique_ptr<MailConnection> ExamineInbox(const TInstance& rule) {
  auto connection = std::make_unique<MailConnection>(SettingsOf(rule, MailProtocol::Imap));
  if (!connection->Perform("/", "EXAMINE INBOX", true))
    throw MailError(WithCause("No INBOX on IMAP server.", *connection));
  return connection;
}

std::optional<std::string> FetchPeek(MailConnection& connection, long number,
                                     std::string_view part) {
  const std::string text = std::to_string(number);
  if (!connection.Perform("/", "FETCH " + text + " BODY.PEEK[" + std::string(part) + "]", true))
    throw MailError(WithCause("Can not retrieve message " + text + " on IMAP server.", connection));
  return LiteralOfFetch(connection.CommandReplies());
}

// One unseen mail. When it does not come whole, the connection may be out
// of step with the server (a line of the mail looked like its answer): a
// fresh one fetches the header alone, and another one goes on.
PreviewedMail FetchUnmarked(std::unique_ptr<MailConnection>& connection, const TInstance& rule,
                            long number) {
  if (std::optional<std::string> raw = FetchPeek(*connection, number, ""))
    return {std::move(*raw), {}};
  PreviewedMail mail;
  mail.problem = "the mail could not be taken whole without marking it";
  connection = ExamineInbox(rule);
  mail.raw = FetchPeek(*connection, number, "HEADER").value_or("");
  connection = ExamineInbox(rule);
  return mail;
}

void PreviewImap(const TInstance& rule, const MailSink& onMail, MailboxPreviewResult& result) {
  std::unique_ptr<MailConnection> connection = ExamineInbox(rule);
  if (!connection->Perform("/", "SEARCH UNSEEN", true))
    throw MailError(WithCause("Searching for unseen messages on IMAP server failed.", *connection));
  const std::vector<long> hits = SearchHits(connection->Body());
  result.candidates = static_cast<int>(hits.size());
  for (const long number : hits) {
    const PreviewedMail mail = FetchUnmarked(connection, rule, number);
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
    if (rule.IncEMailPOType != 0)
      PreviewImap(rule, onMail, result);
    else
      PreviewPop3(rule, onMail, result);
    result.ok = true;
  } catch (const std::exception& error) {
    applog::Error(name + ": Error at looking into the post box. ", error);
    result.error =
        "looking into the post box on " + rule.GetIncEMailInfoString() + ": " + error.what();
  }
  return result;
}

}  // namespace brevora
