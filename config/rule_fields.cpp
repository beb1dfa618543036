/*
 * Holds the constant tables of rule fields and schedule-page controls, and the functions that walk
 * them. Each rule row names its TInstance member as one alternative of a member-pointer variant.
 * std::visit hands the typed pointer to a generic lambda, and if constexpr or overload resolution
 * on the member's type picks how its text is written or read. A new rule and a loaded file share
 * one path: SetInitialValues feeds each row's initial text through ReadFieldFileText, the same
 * reader a file's element goes through. The tables are the only state and are constant, so the
 * functions need no particular call order.
 */
#include "config/rule_fields.h"

#include <type_traits>

#include "config/instance.h"
#include "config/schedule.h"
#include "config/xml_file.h"
#include "foundation/security_words.h"
#include "foundation/text_utils.h"

namespace brevora {
namespace {

using E = FieldEncoding;
using K = FieldKind;

// The "Instance" element: one child per row, in this order, then "Schedules"
// and "Languages". A missing integer or boolean element reads as "missing",
// which is not always what a new rule holds: files of older versions lacked
// these elements and meant the old behaviour. Constant, so a rule made while
// the program starts finds the rows in place.
constexpr RuleField kRuleFields[] = {
    {.element = "IncEMailServer",
     .older = "POPServer",
     .member = &TInstance::IncEMailServer,
     .control = {"EditIncEMailServer", K::Text}},
    {.element = "IncEMailAccount",
     .older = "POPAccount",
     .member = &TInstance::IncEMailAccount,
     .control = {"EditIncEMailAccount", K::Text}},
    {.element = "IncEMailPassword",
     .older = "POPPassword",
     .member = &TInstance::IncEMailPassword,
     .encoding = E::Password,
     .dumped = false,
     .control = {"EditIncEMailPassword", K::Password}},
    {.element = "IncEMailPort",
     .older = "POPPort",
     .member = &TInstance::IncEMailPort,
     .encoding = E::Integer,
     .initial = "993",
     .missing = "993",
     .control = {"JvSpinEditIncEMailPort", K::Number, false, kPortRange}},
    // 0 = POP3, anything else = IMAP.
    {.element = "IncEMailPOType",
     .member = &TInstance::IncEMailPOType,
     .encoding = E::Integer,
     .initial = "1",
     .missing = "0",
     .notNumber = "1",
     .control = {"RadioGroupPOType", K::MailboxType}},
    {.element = "IncEMailUseSSL",
     .member = &TInstance::IncEMailUseSSL,
     .encoding = E::Boolean,
     .initial = "true",
     .missing = "false",
     .control = {"CheckBoxIncEMailUseSSL", K::Boolean}},
    {.element = "IncEMailSSLMethod",
     .member = &TInstance::IncEMailSSLMethod,
     .encoding = E::SslMethod,
     .control = {"ComboBoxIncEMailSSLMethod", K::SslMethod}},
    {.element = "IncEMailTLS",
     .member = &TInstance::IncEMailTLS,
     .encoding = E::TlsMode,
     .control = {"ComboBoxIncEMailTLS", K::TlsMode}},
    // The box says "forward", the rule says "ignore".
    {.element = "IgnoreNonActivationMessages",
     .member = &TInstance::IgnoreNonActivationMessages,
     .encoding = E::Boolean,
     .initial = "true",
     .missing = "true",
     .control = {"CheckBoxForwardNonActivationMessages", K::Boolean, true}},
    {.element = "ForwardOtherAddress",
     .member = &TInstance::ForwardOtherAddress,
     .encoding = E::Address,
     .control = {"EditForwardOtherAddress", K::Text}},
    {.element = "WebServiceAddress",
     .member = &TInstance::WebServiceAddress,
     .control = {"EditWebServiceAddress", K::Text}},
    {.element = "LocalProxyServer",
     .member = &TInstance::LocalProxyServer,
     .control = {"EditProxyServer", K::Text}},
    // 0 while no proxy is used.
    {.element = "LocalProxyPort",
     .member = &TInstance::LocalProxyPort,
     .encoding = E::Integer,
     .initial = "0",
     .missing = "0",
     .control = {"JvSpinEditProxyPort", K::Number, false, {0, kPortRange.highest}}},
    // The system's proxy setting.
    {.element = "UseLocalIEProxy",
     .member = &TInstance::UseLocalIEProxy,
     .encoding = E::Boolean,
     .initial = "false",
     .missing = "false",
     .control = {"CheckBoxProxyIE", K::Boolean}},
    {.element = "UseLocalProxy",
     .member = &TInstance::UseLocalProxy,
     .encoding = E::Boolean,
     .initial = "false",
     .missing = "false",
     .control = {"CheckBoxUseProxy", K::Boolean}},
    {.element = "UseProjectFromRequest",
     .member = &TInstance::UseProjectFromRequest,
     .encoding = E::Boolean,
     .initial = "true",
     .missing = "false",
     .control = {"CheckBoxUseProjectFromRequest", K::Boolean}},
    {.element = "DefaultProject",
     .member = &TInstance::DefaultProject,
     .control = {"EditDefaultProject", K::Text}},
    {.element = "UseModuleFromRequest",
     .member = &TInstance::UseModuleFromRequest,
     .encoding = E::Boolean,
     .initial = "true",
     .missing = "true",
     .control = {"CheckBoxUseModuleFromRequest", K::Boolean}},
    {.element = "DefaultModule",
     .member = &TInstance::DefaultModule,
     .control = {"EditDefaultModule", K::Text}},
    {.element = "ForwardSuccessfullyProcessedMessages",
     .member = &TInstance::ForwardSuccessfullyProcessedMessages,
     .encoding = E::Boolean,
     .initial = "true",
     .missing = "true",
     .control = {"CheckBoxForwardSuccessfullyProcessedMessages", K::Boolean}},
    {.element = "ForwardSuccessfullyAddress",
     .member = &TInstance::ForwardSuccessfullyAddress,
     .encoding = E::Address,
     .control = {"EditForwardSuccessfullyAddress", K::Text}},
    {.element = "ForwardErroneousProcessedMessages",
     .member = &TInstance::ForwardErroneousProcessedMessages,
     .encoding = E::Boolean,
     .initial = "true",
     .missing = "true",
     .control = {"CheckBoxForwardErroneousProcessedMessages", K::Boolean}},
    {.element = "ForwardErroneousAddress",
     .member = &TInstance::ForwardErroneousAddress,
     .encoding = E::Address,
     .control = {"EditForwardErroneousAddress", K::Text}},
    {.element = "ResponseSenderAddress",
     .member = &TInstance::ResponseSenderAddress,
     .encoding = E::Address,
     .control = {"EditAddressOfSender", K::Text}},
    {.element = "ResponseSenderName",
     .member = &TInstance::ResponseSenderName,
     .control = {"EditNameOfSender", K::Text}},
    {.element = "MirrorAllAnswers",
     .member = &TInstance::MirrorAllAnswers,
     .encoding = E::Boolean,
     .initial = "false",
     .missing = "false",
     .control = {"CheckBoxMirrorAllAnswers", K::Boolean}},
    // Separated by ";".
    {.element = "ResponseBCCAddresses",
     .member = &TInstance::ResponseBCCAddresses,
     .encoding = E::Address,
     .control = {"MemoMirrorAddresses", K::AddressList}},
    {.element = "DefaultLanguage",
     .member = &TInstance::DefaultLanguage,
     .encoding = E::Integer,
     .initial = "20000",
     .missing = "20000",
     .control = {"ComboBoxDefaultLanguage", K::Language}},
    {.element = "EMailAddressForActivation",
     .member = &TInstance::EMailAddressForActivation,
     .control = {"EditEMailAddressForActivation", K::Text}},
    {.element = "TestmailProjectname",
     .member = &TInstance::TestmailProjectname,
     .initial = "demo-tarrow",
     .control = {"EditTestmailProjectname", K::Text}},
    {.element = "TestmailModuleID",
     .member = &TInstance::TestmailModuleID,
     .initial = "QHD001",
     .control = {"EditTestmailModuleID", K::Text}},
    {.element = "TestmailEMail",
     .member = &TInstance::TestmailEMail,
     .initial = "requester@example.com",
     .control = {"EditTestmailEMail", K::Text}},
    {.element = "TestmailSerial",
     .member = &TInstance::TestmailSerial,
     .control = {"EditTestmailSerial", K::Text}},
    {.element = "TestmailRandomSerial",
     .member = &TInstance::TestmailRandomSerial,
     .encoding = E::Boolean,
     .initial = "true",
     .missing = "false",
     .control = {"CheckBoxTestmailRandomSerial", K::Boolean}},
    // The dump has never shown it.
    {.element = "TestmailRandomInstcodes",
     .member = &TInstance::TestmailRandomInstcodes,
     .encoding = E::Boolean,
     .initial = "true",
     .missing = "false",
     .dumped = false,
     .control = {"CheckBoxTestmailRandomInstcodes", K::Boolean}},
    {.element = "SMTPServer",
     .member = &TInstance::SMTPServer,
     .control = {"EditSMTPServer", K::Text}},
    {.element = "SMTPPort",
     .member = &TInstance::SMTPPort,
     .encoding = E::Integer,
     .initial = "465",
     .missing = "25",
     .control = {"JvSpinEditSMTPPort", K::Number, false, kPortRange}},
    {.element = "SMTPAccount",
     .member = &TInstance::SMTPAccount,
     .control = {"EditSMTPAccount", K::Text}},
    {.element = "SMTPPassword",
     .member = &TInstance::SMTPPassword,
     .encoding = E::Password,
     .dumped = false,
     .control = {"EditSMTPPassword", K::Password}},
    {.element = "SMTPUseSSL",
     .member = &TInstance::SMTPUseSSL,
     .encoding = E::Boolean,
     .initial = "true",
     .missing = "false",
     .control = {"CheckBoxSMTPUseSSL", K::Boolean}},
    {.element = "SMTPSSLMethod",
     .member = &TInstance::SMTPSSLMethod,
     .encoding = E::SslMethod,
     .control = {"ComboBoxSMTPSSLMethod", K::SslMethod}},
    {.element = "SMTPTLS",
     .member = &TInstance::SMTPTLS,
     .encoding = E::TlsMode,
     .control = {"ComboBoxSMTPTLS", K::TlsMode}},
    {.element = "InternalSenderAddress",
     .member = &TInstance::InternalSenderAddress,
     .encoding = E::Address,
     .control = {"EditInternalSenderAddress", K::Text}},
    {.element = "InternalSenderName",
     .member = &TInstance::InternalSenderName,
     .control = {"EditInternalSenderName", K::Text}},
    {.element = "CCAddresses", .member = &TInstance::CCAddresses, .encoding = E::Address},
    {.element = "BCCAddresses", .member = &TInstance::BCCAddresses, .encoding = E::Address},
    {.element = "SupervisorAddress",
     .member = &TInstance::SupervisorAddress,
     .encoding = E::Address,
     .control = {"EditSupervisorAddress", K::Text}},
    {.element = "FTPServer",
     .member = &TInstance::FTPServer,
     .initial = "ftp.hosting.example",
     .control = {"EditFTPServer", K::Text}},
    {.element = "HostingNumber",
     .member = &TInstance::HostingNumber,
     .initial = "9999999",
     .control = {"EditHostingNr", K::Text}},
    {.element = "HostingPassword",
     .member = &TInstance::HostingPassword,
     .encoding = E::Password,
     .initial = kPlaceholderHostingPassword,
     .dumped = false,
     .control = {"EditHostingPassword", K::Password}},
    {.element = "FTPPassiveMode",
     .member = &TInstance::FTPPassiveMode,
     .encoding = E::Boolean,
     .initial = "false",
     .missing = "false"},
    // Empty: never.
    {.element = "LastInformMail",
     .member = &TInstance::LastInformMail,
     .encoding = E::DateTime,
     .control = {"EditLastInformMail", K::ShownMoment}},
    // Days; the control is always hidden, yet loaded and stored like the others.
    {.element = "InformIntervall",
     .member = &TInstance::InformIntervall,
     .encoding = E::Integer,
     .initial = "1",
     .missing = "1",
     .control = {"JvSpinEditInformInterval", K::Number, false, kCountRange}},
    // "keep", "move" or "delete"; older files knew only keeping.
    {.element = "IMAPAfterAnswering",
     .member = &TInstance::IMAPAfterAnswering,
     .initial = "keep",
     .missing = "keep",
     .control = {"CommandIMAPAfterAnswering", K::CommandText}},
    {.element = "IMAPAfterAnsweringFolder",
     .member = &TInstance::IMAPAfterAnsweringFolder,
     .control = {"CommandIMAPAfterAnsweringFolder", K::CommandText}},
    // How the mailbox (IncEMail…) and the SMTP server (SMTP…) take the log-in:
    // empty or "password" (the password fields), or "oauth2" with an access
    // token the rule's OAuth settings get. Written only when set, so a rule
    // that logs in with a password keeps the file it always had.
    {.element = "IncEMailAuthentication",
     .member = &TInstance::IncEMailAuthentication,
     .omittedWhenEmpty = true,
     .control = {"ComboBoxIncEMailAuthentication", K::Word}},
    {.element = "IncEMailOAuthProvider",
     .member = &TInstance::IncEMailOAuthProvider,
     .omittedWhenEmpty = true,
     .control = {"ComboBoxIncEMailOAuthProvider", K::Word}},
    {.element = "IncEMailOAuthGrant",
     .member = &TInstance::IncEMailOAuthGrant,
     .omittedWhenEmpty = true,
     .control = {"CommandIncEMailOAuthGrant", K::CommandText}},
    {.element = "IncEMailOAuthTenant",
     .member = &TInstance::IncEMailOAuthTenant,
     .omittedWhenEmpty = true,
     .control = {"EditIncEMailOAuthTenant", K::Text}},
    {.element = "IncEMailOAuthClientId",
     .member = &TInstance::IncEMailOAuthClientId,
     .omittedWhenEmpty = true,
     .control = {"EditIncEMailOAuthClientId", K::Text}},
    {.element = "IncEMailOAuthClientSecret",
     .member = &TInstance::IncEMailOAuthClientSecret,
     .encoding = E::Password,
     .dumped = false,
     .omittedWhenEmpty = true,
     .control = {"EditIncEMailOAuthClientSecret", K::Password}},
    {.element = "IncEMailOAuthTokenUrl",
     .member = &TInstance::IncEMailOAuthTokenUrl,
     .omittedWhenEmpty = true,
     .control = {"CommandIncEMailOAuthTokenUrl", K::CommandText}},
    {.element = "IncEMailOAuthDeviceUrl",
     .member = &TInstance::IncEMailOAuthDeviceUrl,
     .omittedWhenEmpty = true,
     .control = {"CommandIncEMailOAuthDeviceUrl", K::CommandText}},
    {.element = "IncEMailOAuthAuthorizeUrl",
     .member = &TInstance::IncEMailOAuthAuthorizeUrl,
     .omittedWhenEmpty = true,
     .control = {"CommandIncEMailOAuthAuthorizeUrl", K::CommandText}},
    {.element = "IncEMailOAuthScope",
     .member = &TInstance::IncEMailOAuthScope,
     .omittedWhenEmpty = true,
     .control = {"CommandIncEMailOAuthScope", K::CommandText}},
    {.element = "IncEMailOAuthPrivateKey",
     .member = &TInstance::IncEMailOAuthPrivateKey,
     .encoding = E::Password,
     .dumped = false,
     .omittedWhenEmpty = true,
     .control = {"CommandIncEMailOAuthPrivateKey", K::CommandText}},
    {.element = "IncEMailOAuthSubject",
     .member = &TInstance::IncEMailOAuthSubject,
     .omittedWhenEmpty = true,
     .control = {"CommandIncEMailOAuthSubject", K::CommandText}},
    {.element = "SMTPAuthentication",
     .member = &TInstance::SMTPAuthentication,
     .omittedWhenEmpty = true,
     .control = {"ComboBoxSMTPAuthentication", K::Word}},
    {.element = "SMTPOAuthProvider",
     .member = &TInstance::SMTPOAuthProvider,
     .omittedWhenEmpty = true,
     .control = {"ComboBoxSMTPOAuthProvider", K::Word}},
    {.element = "SMTPOAuthGrant",
     .member = &TInstance::SMTPOAuthGrant,
     .omittedWhenEmpty = true,
     .control = {"CommandSMTPOAuthGrant", K::CommandText}},
    {.element = "SMTPOAuthTenant",
     .member = &TInstance::SMTPOAuthTenant,
     .omittedWhenEmpty = true,
     .control = {"EditSMTPOAuthTenant", K::Text}},
    {.element = "SMTPOAuthClientId",
     .member = &TInstance::SMTPOAuthClientId,
     .omittedWhenEmpty = true,
     .control = {"EditSMTPOAuthClientId", K::Text}},
    {.element = "SMTPOAuthClientSecret",
     .member = &TInstance::SMTPOAuthClientSecret,
     .encoding = E::Password,
     .dumped = false,
     .omittedWhenEmpty = true,
     .control = {"EditSMTPOAuthClientSecret", K::Password}},
    {.element = "SMTPOAuthTokenUrl",
     .member = &TInstance::SMTPOAuthTokenUrl,
     .omittedWhenEmpty = true,
     .control = {"CommandSMTPOAuthTokenUrl", K::CommandText}},
    {.element = "SMTPOAuthDeviceUrl",
     .member = &TInstance::SMTPOAuthDeviceUrl,
     .omittedWhenEmpty = true,
     .control = {"CommandSMTPOAuthDeviceUrl", K::CommandText}},
    {.element = "SMTPOAuthAuthorizeUrl",
     .member = &TInstance::SMTPOAuthAuthorizeUrl,
     .omittedWhenEmpty = true,
     .control = {"CommandSMTPOAuthAuthorizeUrl", K::CommandText}},
    {.element = "SMTPOAuthScope",
     .member = &TInstance::SMTPOAuthScope,
     .omittedWhenEmpty = true,
     .control = {"CommandSMTPOAuthScope", K::CommandText}},
    {.element = "SMTPOAuthPrivateKey",
     .member = &TInstance::SMTPOAuthPrivateKey,
     .encoding = E::Password,
     .dumped = false,
     .omittedWhenEmpty = true,
     .control = {"CommandSMTPOAuthPrivateKey", K::CommandText}},
    {.element = "SMTPOAuthSubject",
     .member = &TInstance::SMTPOAuthSubject,
     .omittedWhenEmpty = true,
     .control = {"CommandSMTPOAuthSubject", K::CommandText}},
    // Where a secret comes from instead of the field itself (config/secret_source.h):
    // "command: …", "file: /PATH" or "credential: NAME"; written only when set.
    {.element = "IncEMailPasswordFrom",
     .member = &TInstance::IncEMailPasswordFrom,
     .omittedWhenEmpty = true,
     .control = {"CommandIncEMailPasswordFrom", K::CommandText}},
    {.element = "SMTPPasswordFrom",
     .member = &TInstance::SMTPPasswordFrom,
     .omittedWhenEmpty = true,
     .control = {"CommandSMTPPasswordFrom", K::CommandText}},
    {.element = "HostingPasswordFrom",
     .member = &TInstance::HostingPasswordFrom,
     .omittedWhenEmpty = true,
     .control = {"CommandHostingPasswordFrom", K::CommandText}},
    {.element = "IncEMailOAuthClientSecretFrom",
     .member = &TInstance::IncEMailOAuthClientSecretFrom,
     .omittedWhenEmpty = true,
     .control = {"CommandIncEMailOAuthClientSecretFrom", K::CommandText}},
    {.element = "IncEMailOAuthPrivateKeyFrom",
     .member = &TInstance::IncEMailOAuthPrivateKeyFrom,
     .omittedWhenEmpty = true,
     .control = {"CommandIncEMailOAuthPrivateKeyFrom", K::CommandText}},
    {.element = "SMTPOAuthClientSecretFrom",
     .member = &TInstance::SMTPOAuthClientSecretFrom,
     .omittedWhenEmpty = true,
     .control = {"CommandSMTPOAuthClientSecretFrom", K::CommandText}},
    {.element = "SMTPOAuthPrivateKeyFrom",
     .member = &TInstance::SMTPOAuthPrivateKeyFrom,
     .omittedWhenEmpty = true,
     .control = {"CommandSMTPOAuthPrivateKeyFrom", K::CommandText}},
};

// Positional rows: element, member, control, then daily. The last three are marked daily, so
// "rules set" changes RunDailyAt, RunEveryXMinutes and RunMinutes in the rule's first schedule.
// RunDays and RunMinutes are number controls bounded by kCountRange, which NumberControlRange
// finds here.
constexpr ScheduleField kScheduleFields[] = {
    {"RunEveryXDays", &TSchedule::RunEveryXDays, {"CheckBoxEveryXdays", K::Boolean}},
    {"RunDays", &TSchedule::RunDays, {"JvSpinEditXdays", K::Number, false, kCountRange}},
    {"RunDailyAt", &TSchedule::RunDailyAt, {"DateTimePickerRunDailyAt", K::TimeOfDay}, true},
    {"RunEveryXMinutes", &TSchedule::RunEveryXMinutes, {"CheckBoxEveryXminutes", K::Boolean}, true},
    {"RunMinutes",
     &TSchedule::RunMinutes,
     {"JvSpinEditXminutes", K::Number, false, kCountRange},
     true},
};

// The element's text for a value of each type.
std::string ElementText(const std::string& text) {
  // Strings are written as they are: a Password is stored in plain text, and SslMethod and TlsMode
  // texts are normalized only when read back.
  return text;
}
// BoolToText writes the boolean; ReadFieldFileText reads it back with TextToBool.
std::string ElementText(bool flag) {
  return BoolToText(flag);
}
std::string ElementText(int32_t number) {
  // Plain decimal from std::to_string: 993 gives "993" and -5 gives "-5".
  return std::to_string(number);
}
// The fixed date-and-time text of FieldEncoding::DateTime; reading goes back through
// TryTextToDateTime.
std::string ElementText(TDateTime moment) {
  return DateTimeToText(moment);
}

}  // namespace

// The span views the static constant array, so it and pointers to its rows stay valid for the
// whole run; the rows keep the order of the Instance element's children.
std::span<const RuleField> RuleFields() {
  return kRuleFields;
}

// Linear scan with ASCII case folding, so "smtpport" finds the SMTPPort row, and the first
// matching row wins. Only the current element name is compared: for an older name such as
// "POPServer", the caller has to match the row's older field itself.
const RuleField* FindRuleField(std::string_view element) {
  for (const RuleField& field : kRuleFields)
    if (SameTextAscii(field.element, element))
      return &field;
  // An unknown name gives nullptr, and so does an empty one, since every row has an element name.
  return nullptr;
}

// Schedule rows stay apart because their members belong to TSchedule, not TInstance; the span
// lives as long as the program.
std::span<const ScheduleField> ScheduleFields() {
  return kScheduleFields;
}

// Searches the rule rows first, then the schedule rows, and returns the range of the first Number
// control whose name matches exactly; unlike FindRuleField, letter case counts.
// "JvSpinEditProxyPort" gives 0..65535, while "JvSpinEditIncEMailPort" gives kPortRange, 1..65535.
NumberRange NumberControlRange(std::string_view control) {
  // A row of another kind with the same name is passed over, so only number controls give a range.
  for (const RuleField& field : kRuleFields)
    if (field.control.kind == FieldKind::Number && field.control.name == control)
      return field.control.range;
  for (const ScheduleField& field : kScheduleFields)
    if (field.control.kind == FieldKind::Number && field.control.name == control)
      return field.control.range;
  // A default NumberRange spans the int32_t limits, so Holds accepts every value for an unknown
  // name.
  return {};
}

std::string FieldFileText(const TInstance& rule, const RuleField& field) {
  // An address text may hold line breaks, so the file stores it escaped to keep the element on one
  // line. std::get expects the row's member to be a string and throws std::bad_variant_access
  // otherwise.
  if (field.encoding == FieldEncoding::Address)
    return EscapeTextLines(rule.*std::get<std::string TInstance::*>(field.member));
  // Every other encoding picks the ElementText overload for the member's type, so a string of any
  // other encoding is written unchanged and an integer in decimal.
  return std::visit([&](auto pointer) { return ElementText(rule.*pointer); }, field.member);
}

// Differs from the file text only for addresses, which the dump shows unescaped. This function
// does not look at dumped, so leaving out password rows and other rows whose dumped is false is
// the caller's work.
std::string FieldDumpText(const TInstance& rule, const RuleField& field) {
  if (field.encoding == FieldEncoding::Address)
    return rule.*std::get<std::string TInstance::*>(field.member);
  return FieldFileText(rule, field);
}

// Turns one element's text into the member. nullopt, for a file without the element, reads the
// row's missing text instead, so an older file gets the value its version meant; an element that
// is present but empty gives empty text, not missing.
void ReadFieldFileText(TInstance& rule, const RuleField& field,
                       std::optional<std::string_view> element) {
  // No IncEMailPOType element reads "0", so an older file stays on POP3, while a new rule's
  // initial "1" means IMAP.
  const std::string_view text = element.value_or(field.missing);
  std::visit(
      [&](auto pointer) {
        // A reference into the rule: each branch below writes the member in place.
        auto& value = rule.*pointer;
        using Value = std::decay_t<decltype(value)>;
        // The branch is chosen at compile time from the member's type, so each instantiation of
        // the lambda compiles only the assignment that fits.
        if constexpr (std::is_same_v<Value, std::string>) {
          // Encodings matter only for string members; a Text or Password string, or a string row
          // of any other encoding, is stored as read.
          switch (field.encoding) {
            case FieldEncoding::Address:
              // The stored text has its line breaks escaped; UnescapeLineBreaks turns it back into
              // the member's text.
              value = UnescapeLineBreaks(text);
              break;
            case FieldEncoding::SslMethod:
              // The member holds the canonical SSL method word, or empty text, rather than the
              // file's own spelling.
              value = NormalizeSSLMethodText(text);
              break;
            case FieldEncoding::TlsMode:
              // Likewise the canonical TLS mode word, or empty text.
              value = NormalizeTLSModeText(text);
              break;
            default:
              // The view is copied into an owned string, so the member does not refer to text the
              // caller owns.
              value = std::string(text);
          }
        } else if constexpr (std::is_same_v<Value, bool>) {
          // TextToBool decides which texts count as true; a missing element's text, such as
          // "false" for SMTPUseSSL, goes through the same call.
          value = TextToBool(text);
        } else if constexpr (std::is_same_v<Value, int32_t>) {
          // The fallback for text that is no number: the row's notNumber, or its missing text when
          // notNumber is empty.
          const std::string_view fallback =
              field.notNumber.empty() ? field.missing : field.notNumber;
          // For IncEMailPOType, "1" gives 1, while "abc" is no number and gives the notNumber
          // value 1 (IMAP); an absent element reads "0". SMTPPort has no notNumber, so a
          // non-number reads like a missing element, 25. The inner call turns the fallback text
          // itself into a number, with 0 if that text is no number either.
          value = DecimalToInt32(text, DecimalToInt32(fallback, 0));
        } else {
          // Starts at 0, so a text that TryTextToDateTime rejects leaves the member at 0; for
          // LastInformMail, the table says an empty element means never.
          TDateTime moment = 0;
          // This is the TDateTime alternative, the only member type left after string, bool and
          // int32_t.
          value = TryTextToDateTime(text, moment) ? moment : 0;
        }
      },
      field.member);
}

// Gives a new rule its values by reading each row's initial text as if a file held it, so defaults
// pass through the same normalization and fallbacks as loaded values.
void SetInitialValues(TInstance& rule) {
  // initial converts to an engaged optional even when empty, so missing never stands in here; a
  // string row without an initial, such as SMTPServer, starts empty. Initial and missing may
  // differ: SMTPPort starts at 465 for a new rule but reads 25 from a file without the element.
  for (const RuleField& field : kRuleFields)
    ReadFieldFileText(rule, field, field.initial);
}

// Copies the member into the variant alternative of its own type: SMTPPort gives an int32_t,
// SMTPServer a std::string.
RuleFieldValue FieldValue(const TInstance& rule, const RuleField& field) {
  return std::visit([&](auto pointer) { return RuleFieldValue(rule.*pointer); }, field.member);
}

// The value's alternative must match the member's type; otherwise std::get throws
// std::bad_variant_access before anything is assigned, for example a std::string "25" for
// SMTPPort. No encoding, normalization or range check is applied here.
void SetFieldValue(TInstance& rule, const RuleField& field, const RuleFieldValue& value) {
  std::visit(
      [&](auto pointer) {
        auto& target = rule.*pointer;
        target = std::get<std::decay_t<decltype(target)>>(value);
      },
      field.member);
}

}  // namespace brevora
