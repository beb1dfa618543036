/*
 * Composes outgoing mails with GMime and sends them over SMTP, and on that base sends the relay's
 * supervisor notices, answers to requesters and forwarded requests. Compose turns sender, subject,
 * body lines, recipient lists and attachment files into CR LF text plus the envelope addresses.
 * SendSMTPMail connects with the caller's settings and records the result in a per-thread
 * SmtpOutcome that LastSmtpOutcome reads back. The higher senders set the thread's Auto-Submitted
 * value through AutoSubmittedScope for the time of one send, and the TRequestMail members find
 * their rule through AnsweringRule and fill templates from the request's variables.
 */
#include "workflow/outgoing_mail.h"

#include <gmime/gmime.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/instance.h"
#include "config/response_language.h"
#include "logging/app_log.h"
#include "request/activation_params.h"
#include "workflow/gobject_ref.h"
#include "workflow/mail_connection.h"
#include "workflow/mail_login.h"
#include "workflow/mime_message.h"
#include "workflow/request_damage.h"
#include "workflow/request_mail.h"
#include "workflow/supervisor_notice_limit.h"

namespace brevora {

namespace {

// Decides the text part's charset: us-ascii only when no byte is 0x80 or above.
bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  }
  return true;
}

// A header value on one line: a line break (or any other control character,
// NUL included) from a request or a mail never starts a header of its own.
std::string OneLine(std::string_view text) {
  // Tabs stay; every other byte below 32, and DEL, becomes a space, so "Hi\r\nBcc: x" becomes "Hi
  // Bcc: x". Bytes from 0x80 up are left as they are for UTF-8.
  std::string line(text);
  for (char& c : line) {
    const auto code = static_cast<unsigned char>(c);
    if ((code < 32 && c != '\t') || code == 127)
      c = ' ';
  }
  return line;
}

// The lines, each ended by CR LF; a line break inside an entry (a forwarded
// header block) becomes CR LF as well.
std::string BodyText(const TextList& lines) {
  std::string text;
  for (const std::string& entry : lines) {
    // An empty entry stands for one empty line of the body; an entry "A\nB" becomes "A\r\nB\r\n".
    if (entry.empty()) {
      text += "\r\n";
      continue;
    }
    for (const std::string& line : SplitMailLines(entry))
      text += line + "\r\n";
  }
  return text;
}

// Adds the addresses of one list entry ("a@b.example", "Name <a@b.example>",
// "a@b.example, c@d.example") to the header list and to the envelope.
void AddAddresses(std::string_view entry, InternetAddressList* header,
                  std::vector<std::string>& envelope) {
  // Control characters become spaces before trimming, so no part of the entry reaches the parser
  // as a line of its own.
  const std::string text = TrimControlAndBlank(OneLine(entry));
  if (text.empty())
    return;
  GRef<InternetAddressList> parsed(internet_address_list_parse(nullptr, text.c_str()));
  // An entry that parses to nothing is refused rather than skipped, which aborts the whole mail.
  if (!parsed.get() || internet_address_list_length(parsed.get()) == 0)
    throw MailError("\"" + text + "\" is not a mail address");
  // Groups are opened by appending their members to the very list being walked, so members of
  // nested groups are reached as well; a group itself adds no address.
  std::vector<InternetAddress*> pending;
  for (int i = 0; i < internet_address_list_length(parsed.get()); ++i)
    pending.push_back(internet_address_list_get_address(parsed.get(), i));
  for (size_t i = 0; i < pending.size(); ++i) {
    InternetAddress* address = pending[i];
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      InternetAddressList* members =
          internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
      for (int m = 0; members && m < internet_address_list_length(members); ++m)
        pending.push_back(internet_address_list_get_address(members, m));
      continue;
    }
    // Each mailbox needs a non-empty address; a bare name fails the whole entry.
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    if (!addr || !*addr)
      throw MailError("\"" + text + "\" is not a mail address");
    // Every address goes into the envelope, but only a non-null header list (To, CC) shows it; BCC
    // passes null and stays out of the mail text.
    envelope.emplace_back(addr);
    if (header)
      internet_address_list_add(header, address);
  }
}

std::string ReadAttachment(const std::string& path) {
  // The file is read whole and as bytes, so any content is sent unchanged.
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open())
    throw MailError("The attachment \"" + path + "\" can not be read");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void SetContent(GMimePart* part, std::string_view content) {
  // The content is copied into a memory stream and rewound so the wrapper reads it from the start.
  // The default encoding marks it as not yet transfer-encoded, leaving the encoding to be set on
  // the part.
  GRef<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_stream_write(stream.get(), content.data(), content.size());
  g_mime_stream_reset(stream.get());
  GRef<GMimeDataWrapper> wrapper(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
}

// The "Auto-Submitted" value of the mail being sent by this thread (empty:
// none), so answers and notices never start a loop with an automatic
// responder on the other side.
thread_local std::string_view tAutoSubmitted;

// Sets the thread's Auto-Submitted value for one send. The viewed text must outlive the scope, and
// the destructor sets the value to none rather than to any earlier one.
class AutoSubmittedScope {
 public:
  explicit AutoSubmittedScope(std::string_view value) { tAutoSubmitted = value; }
  ~AutoSubmittedScope() { tAutoSubmitted = {}; }
  AutoSubmittedScope(const AutoSubmittedScope&) = delete;
  AutoSubmittedScope& operator=(const AutoSubmittedScope&) = delete;
};

// The finished mail text and the addresses for the SMTP envelope, which include the BCC recipients
// the text leaves out.
struct ComposedMail {
  std::string text;
  std::vector<std::string> envelope;
};

ComposedMail Compose(std::string_view sSenderAddress, std::string_view sSenderName,
                     std::string_view sSubject, const TextList& slBody,
                     const TextList& slRecipients, const TextList* slCC, const TextList* slBCC,
                     const TextList* slAttachments) {
  // The MIME library must be ready before any GMime object is made.
  EnsureMimeLibrary();
  ComposedMail mail;
  GRef<GMimeMessage> message(g_mime_message_new(TRUE));
  GMimeObject* object = GMIME_OBJECT(message.get());

  const std::string senderName = OneLine(sSenderName);
  const std::string senderAddress = TrimControlAndBlank(OneLine(sSenderAddress));
  // A sender name is set only when it is non-empty; otherwise From holds the bare address.
  g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM,
                             senderName.empty() ? nullptr : senderName.c_str(),
                             senderAddress.c_str());
  InternetAddressList* to = g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO);
  for (const std::string& entry : slRecipients)
    AddAddresses(entry, to, mail.envelope);
  if (slCC) {
    InternetAddressList* cc = g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_CC);
    for (const std::string& entry : *slCC)
      AddAddresses(entry, cc, mail.envelope);
  }
  if (slBCC) {  // the envelope only: no header shows them
    for (const std::string& entry : *slBCC)
      AddAddresses(entry, nullptr, mail.envelope);
  }
  // The check covers all three lists together, so a mail with only BCC recipients is still sent.
  if (mail.envelope.empty())
    throw MailError("The mail has no recipient");

  // Control characters are removed first; GMime encodes the subject as UTF-8 where plain ASCII
  // does not suffice.
  g_mime_message_set_subject(message.get(), OneLine(sSubject).c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message.get(), now);
  g_date_time_unref(now);
  const size_t at = senderAddress.rfind('@');
  const std::string domain = at == std::string::npos ? "localhost" : senderAddress.substr(at + 1);
  char* id = g_mime_utils_generate_message_id(domain.empty() ? "localhost" : domain.c_str());
  g_mime_message_set_message_id(message.get(), id);
  g_free(id);
  g_mime_object_set_header(object, std::string(kXMailerName).c_str(),
                           std::string(kXMailerValue).c_str(), nullptr);
  // Set only while an AutoSubmittedScope is open on this thread.
  if (!tAutoSubmitted.empty())
    g_mime_object_set_header(object, std::string(kAutoSubmittedName).c_str(),
                             std::string(tAutoSubmitted).c_str(), nullptr);

  const std::string body = BodyText(slBody);
  GRef<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
  SetContent(GMIME_PART(text.get()), body);
  // The charset follows the body bytes. The transfer encoding is GMime's best choice under a 7-bit
  // constraint, so UTF-8 text goes out encoded.
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(text.get()), "charset",
                                           IsAscii(body) ? "us-ascii" : "utf-8");
  g_mime_part_set_content_encoding(GMIME_PART(text.get()),
                                   g_mime_part_get_best_content_encoding(
                                       GMIME_PART(text.get()), GMIME_ENCODING_CONSTRAINT_7BIT));

  // Without attachments the text part is the whole body; with them it is the first part of a
  // multipart/mixed.
  if (!slAttachments || slAttachments->empty()) {
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(text.get()));
  } else {
    GRef<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
    for (const std::string& path : *slAttachments) {
      GRef<GMimePart> file(g_mime_part_new_with_type("application", "octet-stream"));
      SetContent(file.get(), ReadAttachment(path));
      // Only the file name, not its directory, reaches the recipient; every attachment is sent as
      // application/octet-stream in base64.
      g_mime_part_set_filename(file.get(), std::filesystem::path(path).filename().string().c_str());
      g_mime_part_set_content_encoding(file.get(), GMIME_CONTENT_ENCODING_BASE64);
      g_mime_multipart_add(mixed.get(), GMIME_OBJECT(file.get()));
    }
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
  }

  // DOS newlines give the CR LF lines SMTP expects; a null result from GMime yields an empty text.
  GMimeFormatOptions* format = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
  char* written = g_mime_object_to_string(object, format);
  g_mime_format_options_free(format);
  mail.text = written ? written : "";
  g_free(written);
  return mail;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Each thread sees only the outcome of its own last send.
thread_local SmtpOutcome gLastSmtpOutcome;

// Address settings hold ";"-separated lists; each piece becomes one entry for AddAddresses, which
// may itself hold comma-separated addresses.
TextList SplitAddresses(std::string_view text) {
  TextList list;
  SplitText(text, ";", list);
  return list;
}

}  // namespace

const SmtpOutcome& LastSmtpOutcome() {
  return gLastSmtpOutcome;
}

void ClearLastSmtpOutcome() {
  gLastSmtpOutcome = SmtpOutcome{};
}

bool IsMailAddressPlausible(std::string_view text) {
  const size_t at = text.find('@');
  return at != std::string_view::npos && text.find('.', at + 1) != std::string_view::npos;
}

bool SendSMTPMail(std::string_view sSenderAddress, std::string_view sSenderName,
                  std::string_view sSubject, const TextList& slBody, const TextList& slRecipients,
                  const TextList* slCC, const TextList* slBCC, const TextList* slAttachments,
                  std::string_view sHost, int iPort, std::string_view sUser,
                  std::string_view sPassword, bool bUseSSL, SslMethod sslMethod, TlsMode tlsMode,
                  const MailLogin* login) {
  const int port = iPort;
  // The log line names host, port and user, but not the password.
  const std::string description =
      std::string("SMTP") + (bUseSSL ? "/SSL" : "") + "-Server " + std::string(sHost) +
      " on port " + std::to_string(port) + " " +
      (sUser.empty() ? std::string("without user") : "with user " + std::string(sUser));
  gLastSmtpOutcome = SmtpOutcome{};
  try {
    // Marked unsendable while composing, so a bad address, a missing recipient or an unreadable
    // attachment leaves unsendable set in the outcome; later failures leave it false.
    gLastSmtpOutcome.unsendable = true;
    const ComposedMail mail = Compose(sSenderAddress, sSenderName, sSubject, slBody, slRecipients,
                                      slCC, slBCC, slAttachments);
    gLastSmtpOutcome.unsendable = false;
    // Cut to 16 bits it would name some other server's port.
    if (port < 1 || port > 65535)
      throw MailError("the port " + std::to_string(port) +
                      " in SMTPPort is outside 1 to 65535; nothing was sent");
    MailConnectionSettings settings;
    settings.protocol = MailProtocol::Smtp;
    settings.host = std::string(sHost);
    settings.port = port;
    settings.user = std::string(sUser);
    settings.password = std::string(sPassword);
    // A login carrying a problem stops the send before any connection is made. ApplyTo runs after
    // user and password are set, so what it sets wins over them.
    if (login) {
      if (!login->problem.empty())
        throw MailError(login->problem);
      login->ApplyTo(settings);
    }
    // The TLS fields are set after ApplyTo, so they always take the caller's values.
    settings.useSSL = bUseSSL;
    settings.sslMethod = sslMethod;
    settings.tlsMode = tlsMode;
    if (bUseSSL)
      settings.extraCAFile = ExtraCAFileSetting();
    settings.timeoutSeconds = MailTimeoutSetting();
    MailConnection connection(settings);
    const bool sent =
        connection.SendMail(TrimControlAndBlank(OneLine(sSenderAddress)), mail.envelope, mail.text);
    // The reply code is kept whether or not the send worked, so a failed outcome still shows the
    // server's answer.
    gLastSmtpOutcome.replyCode = connection.ReplyCode();
    if (!sent)
      throw MailError(connection.Failure());
    gLastSmtpOutcome.sent = true;
    return true;
  } catch (const std::exception& error) {
    gLastSmtpOutcome.cause = error.what();
    applog::Error("Error sending E-Mail to " + description, error);
    return false;
  }
}

bool SendRuleSMTPMail(const TInstance& rule, std::string_view sSenderAddress,
                      std::string_view sSenderName, std::string_view sSubject,
                      const TextList& slBody, const TextList& slRecipients, const TextList* slCC,
                      const TextList* slBCC, const TextList* slAttachments) {
  // The password comes from the rule's mail login, not from a rule field, and the login is passed
  // along for ApplyTo.
  const MailLogin login = RuleMailLogin(rule, MailDirection::Outgoing);
  return SendSMTPMail(sSenderAddress, sSenderName, sSubject, slBody, slRecipients, slCC, slBCC,
                      slAttachments, rule.SMTPServer, rule.SMTPPort, rule.SMTPAccount,
                      login.password, rule.SMTPUseSSL, SSLMethodFromText(rule.SMTPSSLMethod),
                      TLSModeFromText(rule.SMTPTLS), &login);
}

bool SendSupervisorMail(TInstance& rule, std::string_view sSubject, std::string_view sText) {
  // With a notice limit active on this thread and a plausible address, the notice is kept for
  // later and reported as sent. Otherwise it goes out at once, and a bad address is logged there.
  SupervisorNoticeLimit* limit = CurrentSupervisorNoticeLimit();
  if (!limit || !IsMailAddressPlausible(rule.SupervisorAddress))
    return SendSupervisorMailNow(rule, sSubject, sText);
  limit->Keep(rule.GetInstanceComboName(), sSubject, sText);
  return true;
}

bool SendSupervisorMailNow(TInstance& rule, std::string_view sSubject, std::string_view sText) {
  const std::string& address = rule.SupervisorAddress;
  if (IsMailAddressPlausible(address)) {
    applog::Debug("Sending supervisor mail to " + address + "...");
    // To, CC and BCC all come from the rule's ";"-separated settings.
    const TextList to = SplitAddresses(address);
    const TextList cc = SplitAddresses(rule.CCAddresses);
    const TextList bcc = SplitAddresses(rule.BCCAddresses);
    const AutoSubmittedScope marked(kAutoGenerated);
    // The text is one body entry; BodyText breaks it into CR LF lines.
    const bool sent = SendRuleSMTPMail(rule, rule.InternalSenderAddress, rule.InternalSenderName,
                                       sSubject, {std::string(sText)}, to, &cc, &bcc, nullptr);
    if (sent)
      applog::Debug("Message " + Quoted(sSubject) + " successfully sent to " + address + ".");
    else
      applog::Warn("Failed sending message " + Quoted(sSubject) + " to " + address + ".");
    return sent;
  }
  // An address that is set but fails the plausibility test is logged differently from an unset
  // one.
  if (!address.empty())
    applog::Warn("Invalid supervisor mail address " + Quoted(address) +
                 " --> can not send the supervisor information");
  else
    applog::Warn("No supervisor mail address is set --> can not send the supervisor information");
  return false;
}

bool SendResponseMail(TInstance& rule, std::string_view sInstanceName, std::string_view sAddress,
                      std::string_view sSubject, std::string_view sText) {
  const std::string name(sInstanceName);
  const std::string address(sAddress);
  try {
    applog::Debug(name + ": Sending response mail to " + address + "...");
    TextList lines;
    // The template text is split into lines here, and BodyText later ends each with CR LF.
    SplitLines(sText, lines);
    // One requester, never a list the address might hold.
    const TextList to = address.empty() ? TextList{} : TextList{address};
    // The response BCC list is used only when the rule mirrors all answers.
    const TextList bcc = SplitAddresses(rule.ResponseBCCAddresses);
    // Answers to requesters are marked auto-replied.
    const AutoSubmittedScope marked(kAutoReplied);
    const bool sent =
        SendRuleSMTPMail(rule, rule.ResponseSenderAddress, rule.ResponseSenderName, sSubject, lines,
                         to, nullptr, rule.MirrorAllAnswers ? &bcc : nullptr, nullptr);
    if (sent)
      applog::Debug(name + ": Response message " + Quoted(sSubject) + " successfully sent to " +
                    address + ".");
    else
      applog::Warn(name + ": Failed sending response message " + Quoted(sSubject) + " to " +
                   address + ".");
    return sent;
  } catch (const std::exception& error) {
    applog::Error(name + ": Error sending E-Mail to " + address, error);
    return false;
  }
}

void TRequestMail::FillReplacerWithParams(const TActivationParams& activationParams) {
  // The replacer is emptied first, so no variable of an earlier request remains.
  vars.Assign(TNamedVars());
  vars.SetVar("project", activationParams.sProject);
  vars.SetVar("name", activationParams.sName);
  vars.SetVar("email", activationParams.sEMail);
  vars.SetVar("moduleid", activationParams.sModuleID);
  vars.SetVar("serial", activationParams.sEntryKey);
}

bool TRequestMail::ReturnSuccessResponse(std::string_view sInstanceName, const TextList& slKeys,
                                         const TActivationParams& activationParams) {
  std::string keys;
  // Each key is followed by CR LF, so keys stand one per line in the answer; no keys give an empty
  // value.
  for (const std::string& key : slKeys)
    keys += key + "\r\n";
  vars.SetVar("keys", keys);
  return ReturnResponse(Response::Success, sInstanceName, activationParams);
}

bool TRequestMail::ReturnDeniedOrLockedResponse(std::string_view sInstanceName,
                                                const TActivationParams& activationParams) {
  return ReturnResponse(Response::DeniedOrLocked, sInstanceName, activationParams);
}

bool TRequestMail::ReturnNotInListResponse(std::string_view sInstanceName,
                                           const TActivationParams& activationParams) {
  return ReturnResponse(Response::NotInList, sInstanceName, activationParams);
}

bool TRequestMail::ReturnGeneralErrorResponse(std::string_view sInstanceName,
                                              const TActivationParams& activationParams) {
  return ReturnResponse(Response::GeneralError, sInstanceName, activationParams);
}

bool TRequestMail::ReturnResponse(Response response, std::string_view sInstanceName,
                                  const TActivationParams& activationParams) {
  const std::string name(sInstanceName);
  try {
    TInstance* answering = AnsweringRule();
    if (!answering)
      throw MailError("the mail was read without a rule to answer from");
    TInstance& rule = *answering;
    const TResponseLanguage* language = rule.GetActiveLanguage();
    if (!language) {
      applog::Warn(name + ": The rule has no response language --> no response mail is sent to " +
                   activationParams.sEMail);
      return false;
    }
    // Starts from the success texts; the switch replaces them for the other responses.
    const std::string* subject = &language->EMailSubjectSuccess;
    const std::string* text = &language->EMailSuccess;
    switch (response) {
      case Response::Success:
        break;
      case Response::DeniedOrLocked:
        subject = &language->EMailSubjectDeniedOrLocked;
        text = &language->EMailDeniedOrLocked;
        break;
      case Response::NotInList:
        subject = &language->EMailSubjectNotInList;
        text = &language->EMailNotInList;
        break;
      case Response::GeneralError:
        subject = &language->EMailSubjectGeneralError;
        text = &language->EMailGeneralError;
        break;
    }
    // The run never answers a damaged request; this keeps any other caller
    // from mailing whoever a request block names besides the requester (a
    // ";" or comma list, a group, a name, a line break): the field must be
    // exactly one plain address. (An empty field fails below as a mail
    // without a recipient.)
    const std::string& requester = activationParams.sEMail;
    // Only a non-empty requester is checked. A damaged one is recorded as unsendable with the
    // damage as cause, so the caller reads the same kind of outcome as from a failed compose.
    if (const std::string damage = requester.empty() ? "" : RequesterAddressDamage(requester);
        !damage.empty()) {
      gLastSmtpOutcome = SmtpOutcome{};
      gLastSmtpOutcome.unsendable = true;
      gLastSmtpOutcome.cause = damage;
      applog::Error(name + ": No response mail is sent: " + damage);
      return false;
    }
    // Subject and text are the language's templates with the request variables filled in.
    return SendResponseMail(rule, sInstanceName, activationParams.sEMail,
                            vars.ReplaceAllInString(*subject, "$$"),
                            vars.ReplaceAllInString(*text, "$$"));
  } catch (const std::exception& error) {
    applog::Error(name + ": Error sending E-Mail to " + activationParams.sEMail, error);
    return false;
  }
}

// A rule set on the mail wins, else the active rule of the rule list; null when the mail has
// neither.
TInstance* TRequestMail::AnsweringRule() {
  if (fRule)
    return fRule;
  return fRules ? &fRules->GetActiveInstance() : nullptr;
}

bool TRequestMail::ForwardToAddress(std::string_view sAddress) {
  const std::string address(sAddress);
  try {
    applog::Debug("Forwarding mail to " + address);
    TInstance* forwarding = AnsweringRule();
    if (!forwarding)
      throw MailError("the mail was read without a rule to forward with");
    TInstance& rule = *forwarding;
    TextList body;
    // The original header block goes first as one entry, which BodyText breaks into lines,
    // followed by an empty line.
    body.push_back(msg.HeaderBlock());
    body.emplace_back();
    // An annotation, when set, is followed by a separating rule line and an empty line.
    if (!ForwardAnnotation.empty()) {
      body.push_back(ForwardAnnotation);
      body.emplace_back(kForwardAnnotationRule);
      body.emplace_back();
    }
    // Body() is empty for a multipart mail or one parsed header only; then only the header block
    // and any annotation are forwarded.
    body.insert(body.end(), msg.Body().begin(), msg.Body().end());
    // A forward keeps the original subject and goes from the rule's internal sender; this function
    // opens no AutoSubmittedScope.
    return SendRuleSMTPMail(rule, rule.InternalSenderAddress, rule.InternalSenderName,
                            msg.Subject(), body, {address}, nullptr, nullptr, nullptr);
  } catch (const std::exception& error) {
    applog::Error("Error forwarding SMTP mail to " + address + ".", error);
    return false;
  }
}

bool TRequestMail::ErrorMailToSupervisor(int iErrorCode) {
  try {
    TInstance* reporting = AnsweringRule();
    if (!reporting)
      throw MailError("the mail was read without a rule to report to");
    // Goes through SendSupervisorMail, so an active limit may hold the notice back while it still
    // counts as sent.
    return SendSupervisorMail(*reporting,
                              "Brevora informs: Error " + std::to_string(iErrorCode) + " occurred",
                              "Please check logfile, and configuration");
  } catch (const std::exception& error) {
    applog::Error("Error sending the supervisor mail", error);
    return false;
  }
}

}  // namespace brevora
