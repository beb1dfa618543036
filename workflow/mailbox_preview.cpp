#include "workflow/mailbox_preview.h"

#include <charconv>
#include <exception>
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

MailConnectionSettings SettingsOf(const TInstance& rule, MailProtocol protocol) {
  return ReadingSettings(protocol, rule.GetInstanceComboName(), rule.IncEMailServer,
                         rule.IncEMailPort, rule.IncEMailAccount, rule.IncEMailPassword,
                         rule.IncEMailUseSSL, rule.IncEMailSSLMethod, rule.IncEMailTLS);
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

void PreviewPop3(const TInstance& rule, const std::function<void(const std::string&)>& onMail,
                 MailboxPreviewResult& result) {
  MailConnection connection(SettingsOf(rule, MailProtocol::Pop3));
  if (!connection.Perform("/", "STAT", false))
    throw MailError(connection.Failure());
  const long count = StatCount(connection.CommandReplies());
  result.candidates = static_cast<int>(count);
  for (long number = 1; number <= count; ++number) {
    const std::string raw = WholeMailUnmarked(connection, number, rule.GetInstanceComboName());
    ++result.fetched;
    onMail(raw);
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

// The mail of a "FETCH n BODY.PEEK[]" answer. The server's lines come as
// they were received: "* n FETCH (BODY[] {size}", the mail's lines, then
// the closing parenthesis and the tagged answer. The mail is the first size
// bytes after the first line, its lines joined with CR LF again.
std::string LiteralOfFetch(const std::vector<std::string>& replies) {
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
      throw MailError("The IMAP server's answer to FETCH ended before the mail did");
    text.resize(size_t(size));
    return text;
  }
  throw MailError("The IMAP server's answer to FETCH holds no mail");
}

void PreviewImap(const TInstance& rule, const std::function<void(const std::string&)>& onMail,
                 MailboxPreviewResult& result) {
  MailConnection connection(SettingsOf(rule, MailProtocol::Imap));
  // Commands of our own on the logged-in connection: libcurl would open the
  // mailbox with SELECT, which lets go of the mails' \Recent flags.
  if (!connection.Perform("/", "EXAMINE INBOX", true))
    throw MailError(WithCause("No INBOX on IMAP server.", connection));
  if (!connection.Perform("/", "SEARCH UNSEEN", true))
    throw MailError(WithCause("Searching for unseen messages on IMAP server failed.", connection));
  const std::vector<long> hits = SearchHits(connection.Body());
  result.candidates = static_cast<int>(hits.size());
  for (const long number : hits) {
    if (!connection.Perform("/", "FETCH " + std::to_string(number) + " BODY.PEEK[]", true))
      throw MailError(WithCause(
          "Can not retrieve message " + std::to_string(number) + " on IMAP server.", connection));
    const std::string raw = LiteralOfFetch(connection.CommandReplies());
    ++result.fetched;
    onMail(raw);
  }
}

}  // namespace

MailboxPreviewResult PreviewMailbox(const TInstance& rule,
                                    const std::function<void(const std::string& raw)>& onMail) {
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
