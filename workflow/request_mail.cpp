#include "workflow/request_mail.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <vector>

#include "logging/app_log.h"
#include "workflow/mail_connection.h"

namespace brevora {

namespace {

constexpr std::string_view kInbox = "INBOX";

std::string ProtocolLabel(int iPOType, bool bUseSSL, std::string_view sSSLMethod,
                          std::string_view sTLS) {
  std::string label = iPOType != 0 ? "IMAP" : "POP";
  if (bUseSSL) {
    label += "/SSL";
    if (!sSSLMethod.empty() || !sTLS.empty())
      label += "(" + std::string(sSSLMethod) + "/" + std::string(sTLS) + ")";
  }
  return label;
}

}  // namespace

MailConnectionSettings ReadingSettings(MailProtocol protocol, std::string_view sInstanceName,
                                       std::string_view sIncMailServer, int iIncMailPort,
                                       std::string_view sIncMailUser,
                                       std::string_view sIncMailPassword, bool bUseSSL,
                                       std::string_view sSSLMethod, std::string_view sTLS) {
  MailConnectionSettings settings;
  settings.protocol = protocol;
  settings.host = std::string(sIncMailServer);
  settings.port = iIncMailPort;
  settings.user = std::string(sIncMailUser);
  settings.password = std::string(sIncMailPassword);
  settings.useSSL = bUseSSL;
  if (bUseSSL) {
    settings.sslMethod = SSLMethodFromText(sSSLMethod);
    settings.tlsMode = TLSModeFromText(sTLS);
    settings.extraCAFile = ExtraCAFileSetting();
  }
  settings.timeoutSeconds = MailTimeoutSetting();
  settings.logPrefix = std::string(sInstanceName) + ": ";
  return settings;
}

namespace {

// The first number of a text ("+OK 3 1024" after "+OK ", "* 12 EXISTS" after "* ").
bool ReadNumber(std::string_view text, long& number) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, number);
  return result.ec == std::errc() && (result.ptr == end || *result.ptr == ' ');
}

// The message count of the answer to STAT: "+OK 3 1024".
bool StatCount(const std::vector<std::string>& replies, long& count) {
  for (const std::string& line : replies) {
    if (line.starts_with("+OK ") && ReadNumber(std::string_view(line).substr(4), count))
      return true;
  }
  return false;
}

// The message count SELECT reported: "* 5 EXISTS" (the last one counts).
long ExistsCount(const std::vector<std::string>& replies) {
  long count = 0;
  for (const std::string& line : replies) {
    long value = 0;
    if (line.starts_with("* ") && line.ends_with(" EXISTS") &&
        ReadNumber(std::string_view(line).substr(2), value))
      count = value;
  }
  return count;
}

// The message numbers of "* SEARCH 2 5 7" lines, in the order listed.
std::vector<long> SearchHits(const std::string& body) {
  std::vector<long> hits;
  for (const std::string& line : SplitMailLines(body)) {
    if (!SameTextAscii(std::string_view(line).substr(0, 9), "* SEARCH ") &&
        !SameTextAscii(line, "* SEARCH"))
      continue;
    std::string_view rest = std::string_view(line).substr(8);
    while (!rest.empty()) {
      const size_t start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos)
        break;
      rest.remove_prefix(start);
      const size_t end = std::min(rest.find(' '), rest.size());
      long value = 0;
      const auto result = std::from_chars(rest.data(), rest.data() + end, value);
      if (result.ec == std::errc() && result.ptr == rest.data() + end)
        hits.push_back(value);
      rest.remove_prefix(end);
    }
  }
  return hits;
}

// The UIDVALIDITY that SELECT reported: "* OK [UIDVALIDITY 1700000000] ...".
std::string UidValidity(const std::vector<std::string>& replies) {
  constexpr std::string_view kCode = "[UIDVALIDITY ";
  for (const std::string& line : replies) {
    const size_t at = UpperAscii(line).find(kCode);
    if (at == std::string::npos)
      continue;
    const size_t start = at + kCode.size();
    const size_t end = line.find(']', start);
    if (end != std::string::npos)
      return line.substr(start, end - start);
  }
  return {};
}

// The server refused the last command (IMAP "tag NO ..." or "tag BAD ...").
bool RefusedByImapServer(const std::vector<std::string>& replies) {
  if (replies.empty())
    return false;
  const std::string& last = replies.back();
  const size_t blank = last.find(' ');
  if (blank == std::string::npos || last.starts_with("* "))
    return false;
  const std::string_view status = std::string_view(last).substr(blank + 1, 3);
  return SameTextAscii(status.substr(0, 2), "NO") || SameTextAscii(status, "BAD");
}

std::string WithCause(std::string_view message, const MailConnection& connection) {
  return std::string(message) + " (" + connection.Failure() + ")";
}

}  // namespace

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
  const std::string name(sInstanceName);
  const std::string label = ProtocolLabel(iPOType, bUseSSL, sSSLMethod, sTLS);
  LastError.clear();
  try {
    applog::Debug(name + ": Reading mails from " + label + " Server " + std::string(sIncMailUser) +
                  "@" + std::string(sIncMailServer) + ":" + std::to_string(iIncMailPort) + "...");
    if (iPOType != 0)
      return doIMAP(sInstanceName, sIncMailServer, iIncMailPort, sIncMailUser, sIncMailPassword,
                    bUseSSL, sSSLMethod, sTLS);
    return doPOP(sInstanceName, sIncMailServer, iIncMailPort, sIncMailUser, sIncMailPassword,
                 bUseSSL, sSSLMethod, sTLS);
  } catch (const std::exception& error) {
    applog::Error(name + ": Error at getting mail from " + label + ". ", error);
    LastError = "getting mail from " + label + " server " + std::string(sIncMailServer) + ":" +
                std::to_string(iIncMailPort) + ": " + error.what();
    return -1000;
  }
}

int TRequestMail::doPOP(std::string_view sInstanceName, std::string_view sIncMailServer,
                        int iIncMailPort, std::string_view sIncMailUser,
                        std::string_view sIncMailPassword, bool bUseSSL,
                        std::string_view sSSLMethod, std::string_view sTLS) {
  const std::string name(sInstanceName);
  MailConnection connection(ReadingSettings(MailProtocol::Pop3, sInstanceName, sIncMailServer,
                                            iIncMailPort, sIncMailUser, sIncMailPassword, bUseSSL,
                                            sSSLMethod, sTLS));
  if (!connection.Perform("/", "STAT", false))
    throw MailError(connection.Failure());
  long count = 0;
  if (!StatCount(connection.CommandReplies(), count))
    throw MailError(
        "The POP3 server's answer to STAT can not be read: \"" +
        (connection.CommandReplies().empty() ? std::string() : connection.CommandReplies().back()) +
        "\"");
  applog::Debug(name + ": Found " + std::to_string(count) + " messages on POP-Server.");
  if (count <= 0) {
    applog::Debug(name + ": No messages.");
    return static_cast<int>(count);
  }

  msg.Clear();
  if (!connection.Perform("/1", "", true))
    throw MailError(WithCause("Can not retrieve first message on POP3 server.", connection));
  TakeMail(msg, connection.Body(), sInstanceName, MaxMailBytes, MaxMimeParts, TooLarge);
  identity = MailIdentity{false, {}, count};
  if (OnFetched && !OnFetched(*this))
    throw MailError("The mail could not be kept; it stays on the POP3 server.");
  // Deleted when the connection ends with QUIT.
  if (!connection.Perform("/1", "DELE", false))
    throw MailError(WithCause("Can not delete first message on POP3 server.", connection));
  return static_cast<int>(count);
}

int TRequestMail::doIMAP(std::string_view sInstanceName, std::string_view sIncMailServer,
                         int iIncMailPort, std::string_view sIncMailUser,
                         std::string_view sIncMailPassword, bool bUseSSL,
                         std::string_view sSSLMethod, std::string_view sTLS) {
  const std::string name(sInstanceName);
  MailConnection connection(ReadingSettings(MailProtocol::Imap, sInstanceName, sIncMailServer,
                                            iIncMailPort, sIncMailUser, sIncMailPassword, bUseSSL,
                                            sSSLMethod, sTLS));
  // libcurl logs in, selects INBOX and then searches, in one step.
  const bool searched = connection.Perform("/" + std::string(kInbox), "SEARCH UNSEEN", true);
  if (!searched) {
    const std::string& last = connection.LastCommand();
    if (last == "SELECT" && RefusedByImapServer(connection.CommandReplies()))
      throw MailError(WithCause("No INBOX on IMAP server.", connection));
    if (last != "SEARCH")
      throw MailError(connection.Failure());
  }
  applog::Debug(name + ": In Inbox are " + std::to_string(ExistsCount(connection.StepReplies())) +
                " Messages");
  if (!searched)
    throw MailError(WithCause("Searching for unseen messages on IMAP server failed.", connection));

  const std::vector<long> hits = SearchHits(connection.Body());
  const int count = static_cast<int>(hits.size());
  applog::Debug(name + ": Found " + std::to_string(count) + " unseen messages on IMAP-Server.");
  if (count < 1) {
    applog::Debug(name + ": No messages.");
    return count;
  }

  // A plain FETCH of BODY[] (not a peek), so the server marks the mail seen.
  const std::string number = std::to_string(hits.front());
  msg.Clear();
  if (!connection.Perform("/" + std::string(kInbox) + "/;MAILINDEX=" + number, "", true))
    throw MailError(WithCause("Can not retrieve first unseen message on IMAP server.", connection));
  TakeMail(msg, connection.Body(), sInstanceName, MaxMailBytes, MaxMimeParts, TooLarge);
  identity = MailIdentity{true, UidValidity(connection.StepReplies()), hits.front()};
  if (OnFetched && !OnFetched(*this)) {
    // The fetch marked it seen; unmarked, the next run reads it again.
    const bool unmarked = connection.Perform("/" + std::string(kInbox),
                                             "STORE " + number + " -FLAGS (\\Seen)", false);
    throw MailError(unmarked ? "The mail could not be kept; it stays unseen on the IMAP server."
                             : "The mail could not be kept, and its seen flag could not be "
                               "taken back on the IMAP server (" +
                                   connection.Failure() + ").");
  }
  applog::Debug(name + ": Successfully retrieved Message " + number + " from IMAP-Server.");
  return count;
}

std::string TRequestMail::GetMessageText() const {
  const std::vector<MimePart>& parts = msg.Parts();
  for (const MimePart& part : parts) {
    if (part.IsText && LowerAscii(TrimControlAndBlank(part.ContentType)) == "text/plain")
      return part.Body;
  }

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
