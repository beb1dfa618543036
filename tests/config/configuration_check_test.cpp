// The configuration check of a rule: the findings, their prefixes and their order.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/configuration_check.h"
#include "config/instance.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

// A POP3 rule without SSL on its default port that the check finds nothing wrong with.
void MakeClean(TInstance& rule) {
  // Whitespace-only text counts as missing for server and password elsewhere in this suite, so
  // these values must hold real characters for the clean rule to stay free of findings.
  rule.IncEMailServer = "pop.example";
  rule.IncEMailAccount = "relay";
  rule.IncEMailPassword = "secret";
  // POType 0 is POP3, and with SSL off the check expects port 110, so these three fields together
  // keep the port step silent; change any one and an information line or a TLS warning appears.
  rule.IncEMailPOType = 0;
  rule.IncEMailUseSSL = false;
  rule.IncEMailPort = 110;
  rule.IgnoreNonActivationMessages = false;
  // IgnoreNonActivationMessages is false here, so the check validates this address; it has an at
  // sign and a dotted domain, which the invalid-address cases show the check needs.
  rule.ForwardOtherAddress = "other@vendor.example";
  rule.WebServiceAddress = "https://service.example/soap";
  // With project and module taken from the request, DefaultProject and DefaultModule are not
  // checked, so leaving them empty in this clean rule raises nothing.
  rule.UseProjectFromRequest = true;
  rule.UseModuleFromRequest = true;
  // Both forwards off means ForwardSuccessfullyAddress and ForwardErroneousAddress are never
  // looked at, as ForwardingOffAddressesNotLookedAt shows.
  rule.ForwardSuccessfullyProcessedMessages = false;
  rule.ForwardErroneousProcessedMessages = false;
  // What the outgoing mails need.
  rule.SMTPServer = "smtp.example";
  rule.ResponseSenderAddress = "activation@vendor.example";
  // When empty, InternalSenderAddress and SupervisorAddress only give warnings, while SMTPServer
  // and ResponseSenderAddress give errors, as DefaultRuleFindings shows.
  rule.InternalSenderAddress = "relay@vendor.example";
  // Fields not set here keep a new TInstance's defaults, such as SMTPPort 465, LocalProxyPort 0
  // and InformIntervall 1, and the clean case shows the check accepts them.
  rule.SupervisorAddress = "supervisor@vendor.example";
}

// Every list from CheckInstanceLines opens with kStart and closes with kDone, so each case lists
// only the lines between them.
const std::string kStart = "Starting check...";
const std::string kDone = "Check done.";

// One row of the parameterized suite: name becomes the test name, change spoils the clean rule,
// and findings is the exact ordered middle of the expected output.
struct CheckCase {
  const char* name;
  std::function<void(TInstance&)> change;
  TextList findings;  // between "Starting check..." and "Check done."
};

// Holds no state; each parameter carries its own change to a fresh rule.
class ConfigurationCheckTest : public ::testing::TestWithParam<CheckCase> {};

// Wraps the row's findings in kStart and kDone and compares the whole list at once, so the texts,
// their prefixes and their order must all match; one extra or missing line fails the case.
TEST_P(ConfigurationCheckTest, FindingsInStepOrder) {
  TInstance rule;
  MakeClean(rule);
  // Applied after MakeClean, so the row changes only the fields it names and every other step
  // stays silent.
  GetParam().change(rule);

  TextList expected = {kStart};
  expected.insert(expected.end(), GetParam().findings.begin(), GetParam().findings.end());
  expected.push_back(kDone);
  EXPECT_EQ(CheckInstanceLines(rule), expected);
}

// Each row starts from its own MakeClean rule, so no row depends on what an earlier row changed.
const CheckCase kCases[] = {
    {"CleanRule", [](TInstance&) {}, {}},
    {"BlankServerAccountAndPassword",
     [](TInstance& r) {
       // Server and password are blank rather than empty and still count as missing. The server
       // and account findings carry the four-asterisk error prefix, but the password line has
       // none, so a missing password is information only.
       r.IncEMailServer = "   ";
       r.IncEMailAccount = "";
       r.IncEMailPassword = " \t";
     },
     {"**** No EMail Server for incoming EMails set!", "**** No Account for incoming EMails set!",
      "No Password for incoming EMails set."}},
    {"PortZeroOnPop3",
     [](TInstance& r) { r.IncEMailPort = 0; },
     {"**** No Port for incoming EMail server set!",
      "POP3 Port 0 instead of default port 110 set."}},
    {"Pop3SslOnPlainPort",
     [](TInstance& r) { r.IncEMailUseSSL = true; },
     {"POP3/SSL Port 110 instead of default port 995 set.",
      "# # # IncEMailTLS: TLS from the first byte (Implicit TLS) on port 110, where servers start "
      "plain; use \"Require TLS\" there (brevora rules set NAME IncEMailTLS='Require TLS') or the "
      "TLS port."}},
    {"Pop3SslOnDefault",
     [](TInstance& r) {
       // POP3 with SSL on 995 matches the expected port, so neither the port line nor the TLS
       // warning appears; compare Pop3SslOnPlainPort, where SSL on 110 gives both.
       r.IncEMailUseSSL = true;
       r.IncEMailPort = 995;
     },
     {}},
    {"ImapOnDefault",
     [](TInstance& r) {
       // Any POType other than 0 is IMAP, whose plain default is 143, so this pairing gives no
       // line.
       r.IncEMailPOType = 1;
       r.IncEMailPort = 143;
     },
     {}},
    {"ImapOtherPort",
     [](TInstance& r) {
       // 1143 differs from 143, so only the unprefixed port line appears; a mismatched port is
       // information, not an error.
       r.IncEMailPOType = 1;
       r.IncEMailPort = 1143;
     },
     {"IMAP Port 1143 instead of default port 143 set."}},
    {"ImapSslOnDefault",
     [](TInstance& r) {
       r.IncEMailPOType = 7;  // anything but 0 is IMAP
       // IMAP with SSL expects 993, so this row is silent.
       r.IncEMailUseSSL = true;
       r.IncEMailPort = 993;
     },
     {}},
    {"ImapSslOnPop3SslPort",
     [](TInstance& r) {
       // 995 is the POP3/SSL default; with IMAP it is reported against 993 as information.
       r.IncEMailPOType = 1;
       r.IncEMailUseSSL = true;
       r.IncEMailPort = 995;
     },
     {"IMAP/SSL Port 995 instead of default port 993 set."}},
    {"NonActivationIgnoredSkipsForwardAddress",
     [](TInstance& r) {
       // With non-activation mails ignored, the forward address is never validated, so this text
       // yields only the information line about ignoring.
       r.IgnoreNonActivationMessages = true;
       r.ForwardOtherAddress = "not an address";
     },
     {"All non Activation Messages in the postbox will be ignored."}},
    {"NonActivationForwardedToInvalidAddress",
     [](TInstance& r) { r.ForwardOtherAddress = ""; },
     {"**** The E-Mail address to which a non-Activation Message will be sent seems not a valid "
      "address."}},
    {"BlankWebService",
     [](TInstance& r) { r.WebServiceAddress = "  "; },
     {"**** No WebService address set!"}},
    {"EmptyDefaultsWhenNotFromRequest",
     [](TInstance& r) {
       // With both taken from the configuration instead of the request, an empty default is an
       // error, one line each, project before module.
       r.UseProjectFromRequest = false;
       r.DefaultProject = "";
       r.UseModuleFromRequest = false;
       r.DefaultModule = "";
     },
     {"**** There is no default project configured.",
      "**** There is no default module configured."}},
    {"BlankDefaultsAreValues",
     [](TInstance& r) {
       // Only an empty default is reported; blanks count as a value here, unlike the server and
       // password fields above.
       r.UseProjectFromRequest = false;
       r.DefaultProject = "   ";
       r.UseModuleFromRequest = false;
       r.DefaultModule = " ";
     },
     {}},
    {"EmptyDefaultsIgnoredWhenFromRequest",
     [](TInstance& r) {
       // Empty defaults pass because the UseProjectFromRequest and UseModuleFromRequest flags from
       // MakeClean stay true.
       r.DefaultProject = "";
       r.DefaultModule = "";
     },
     {}},
    {"ForwardSuccessfulToEmptyAddress",
     [](TInstance& r) {
       // Turning the forward on makes the check look at the address, and an empty one fails it.
       r.ForwardSuccessfullyProcessedMessages = true;
       r.ForwardSuccessfullyAddress = "";
     },
     {"**** The E-Mail address to which successfully processed messages will be sent does not "
      "seem valid."}},
    {"ForwardingOffAddressesNotLookedAt",
     [](TInstance& r) {
       // Both forward flags stay false from MakeClean, so even nonsense or an empty address raises
       // nothing.
       r.ForwardSuccessfullyAddress = "nonsense";
       r.ForwardErroneousAddress = "";
     },
     {}},
    {"ForwardErroneousToInvalidAddress",
     [](TInstance& r) {
       // A domain without a dot is rejected like an empty address, with the same message.
       r.ForwardErroneousProcessedMessages = true;
       r.ForwardErroneousAddress = "supervisor@nodot";
     },
     {"**** The E-Mail address to which erroneous processed messages will be sent does not "
      "seem valid."}},
    {"ForwardingOnWithValidAddresses",
     [](TInstance& r) {
       // With both forwards on and well-formed addresses, the forwarding steps stay silent.
       r.ForwardSuccessfullyProcessedMessages = true;
       r.ForwardSuccessfullyAddress = "done@vendor.example";
       r.ForwardErroneousProcessedMessages = true;
       r.ForwardErroneousAddress = "failed@vendor.example";
     },
     {}},
    {"ErrorsAndInformationKeepStepOrder",
     [](TInstance& r) {
       // Several steps fail at once. The expected list shows the findings come out in step order:
       // server, password, port, non-activation, web service, forwards. The account stays set, so
       // its line is absent.
       r.IncEMailServer = "";
       r.IncEMailPassword = "";
       // Port 0 yields two lines: the error for the missing port, then the POP3 line comparing 0
       // with 110.
       r.IncEMailPort = 0;
       r.IgnoreNonActivationMessages = true;
       r.WebServiceAddress = "";
       r.ForwardErroneousProcessedMessages = true;
       r.ForwardErroneousAddress = "";
     },
     {"**** No EMail Server for incoming EMails set!", "No Password for incoming EMails set.",
      "**** No Port for incoming EMail server set!", "POP3 Port 0 instead of default port 110 set.",
      "All non Activation Messages in the postbox will be ignored.",
      "**** No WebService address set!",
      "**** The E-Mail address to which erroneous processed messages will be sent does not "
      "seem valid."}},
    {"PortsOutsideTheirRange",
     [](TInstance& r) {
       // Each port outside 1 to 65535 gets its own error naming its field. IncEMailPort's error is
       // followed at once by its POP3 mismatch line; the SMTPPort and LocalProxyPort errors come
       // after it, in that order.
       r.IncEMailPort = 70000;
       r.SMTPPort = -25;
       r.LocalProxyPort = 65536;
     },
     {"**** The port 70000 in IncEMailPort is outside 1 to 65535!",
      "POP3 Port 70000 instead of default port 110 set.",
      "**** The port -25 in SMTPPort is outside 1 to 65535!",
      "**** The port 65536 in LocalProxyPort is outside 1 to 65535!"}},
    {"PortsAtTheEdgesOfTheirRange",
     [](TInstance& r) {
       // 65535 and 1 are the inclusive bounds and pass the range step; 65535 still differs from
       // 110, so the information line remains.
       r.IncEMailPort = 65535;
       r.SMTPPort = 1;
       r.LocalProxyPort = 0;  // no proxy port
     },
     {"POP3 Port 65535 instead of default port 110 set."}},
    {"ANoPortSmtpAndANegativeProxyPort",
     [](TInstance& r) {
       // For SMTPPort, 0 is out of range and an error, unlike a LocalProxyPort of 0; a negative
       // proxy port is out of range.
       r.SMTPPort = 0;
       r.LocalProxyPort = -1;
     },
     {"**** The port 0 in SMTPPort is outside 1 to 65535!",
      "**** The port -1 in LocalProxyPort is outside 1 to 65535!"}},
    {"ANegativeStatisticsInterval",
     [](TInstance& r) { r.InformIntervall = -7; },
     {"**** The number of days between statistics mails (InformIntervall) is negative: -7!"}},
    {"NoStatisticsInterval", [](TInstance& r) { r.InformIntervall = 0; }, {}},
};

// The row's name becomes the test name, so names must be unique and use only letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationCheckTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CheckCase>& param) {
                           return std::string(param.param.name);
                         });

// Walks one TConfigurationCheck through three runs to show that HasErrors depends only on the
// error prefix and that each run replaces the findings of the one before.
TEST(ConfigurationCheck, ErrorsAreToldByTheirPrefix) {
  TInstance rule;
  MakeClean(rule);
  TConfigurationCheck check;
  check.CheckInstance(rule);
  EXPECT_FALSE(check.HasErrors());

  // Information lines alone are no error; a warning line is none either.
  rule.IncEMailPassword = "";
  // A missing password gives only an unprefixed information line, so HasErrors stays false.
  check.CheckInstance(rule);
  EXPECT_FALSE(check.HasErrors());
  // CheckWarn appends to the current lines with the '# # # ' warning prefix; warnings never count
  // as errors.
  check.CheckWarn("something odd");
  EXPECT_EQ(check.Lines().back(), "# # # something odd");
  EXPECT_FALSE(check.HasErrors());

  // A new check replaces the findings of the last one.
  rule.WebServiceAddress = "";
  // The lines are now the start line, the password information, the web service error and the done
  // line, four in all, so neither the warning nor the earlier run's lines remain.
  check.CheckInstance(rule);
  EXPECT_TRUE(check.HasErrors());
  EXPECT_EQ(check.Lines().front(), kStart);
  EXPECT_EQ(check.Lines().size(), 4u);

  // The error prefix must be four asterisks at position 0; three asterisks, or a blank before
  // four, do not match.
  EXPECT_TRUE(IsCheckErrorLine("**** x"));
  EXPECT_FALSE(IsCheckErrorLine("*** x"));
  EXPECT_FALSE(IsCheckErrorLine(" **** x"));
}

TEST(ConfigurationCheck, DefaultRuleFindings) {
  // A new rule as the rule list creates it: IMAP/SSL on 993, non-activation mails
  // ignored, forwarding on without addresses, nothing else filled in.
  const TInstance rule;
  // The order follows the steps: incoming mail, non-activation, web service, forwarding, then the
  // outgoing-mail fields. There are no port lines, because the new rule's 993 is the IMAP/SSL
  // default.
  EXPECT_EQ(
      CheckInstanceLines(rule),
      (TextList{kStart, "**** No EMail Server for incoming EMails set!",
                "**** No Account for incoming EMails set!", "No Password for incoming EMails set.",
                "All non Activation Messages in the postbox will be ignored.",
                "**** No WebService address set!",
                "**** The E-Mail address to which successfully processed messages will be "
                "sent does not seem valid.",
                "**** The E-Mail address to which erroneous processed messages will be "
                "sent does not seem valid.",
                // Nothing to send the answers with or from, nobody to tell.
                "**** SMTPServer: no SMTP server set, so no answer can be sent (brevora rules "
                "set NAME SMTPServer=HOST).",
                "**** ResponseSenderAddress: no sender address for the answers, so they go out "
                "without a sender (brevora rules set NAME ResponseSenderAddress=ADDRESS).",
                "# # # InternalSenderAddress: no sender address for forwards and notices, so "
                "they go out with an empty sender (brevora rules set NAME "
                "InternalSenderAddress=ADDRESS).",
                "# # # SupervisorAddress: no supervisor address, so quarantine notices and "
                "statistics mails go nowhere (brevora rules set NAME SupervisorAddress=ADDRESS).",
                kDone}));
}

// The findings beyond the window's original steps: each names its field, has
// its severity, and says what to type. One spoilt field per row.
struct FieldCase {
  const char* name;
  std::function<void(TInstance&)> change;
  const char* field;  // "": the clean rule stays clean
  // Info findings are dropped before comparing, so Info in a row only fills the slot of a case
  // that must yield no finding.
  CheckSeverity severity;
  const char* says;  // a part of the message
};

// Holds no state; each FieldCase carries its own change.
class FieldFindingTest : public ::testing::TestWithParam<FieldCase> {};

// Every finding, one line each, for a failure message.
std::string FindingLines(const std::vector<CheckFinding>& findings) {
  // Returns "none" for an empty list, so a failure message never ends blank.
  if (findings.empty())
    return "none";
  std::string text;
  for (const CheckFinding& finding : findings)
    text += "\n  " + finding.field + ": " + finding.message;
  return text;
}

// Runs a full CheckInstance, keeps only warnings and errors, and then expects either none or
// exactly one finding with the row's field and severity. The says text is searched with find, so
// any part of the message will do.
TEST_P(FieldFindingTest, NamesTheFieldAndTheFix) {
  TInstance rule;
  MakeClean(rule);
  // The name shows in the suggested commands, as in "set Main SMTPServer=HOST", which several rows
  // look for.
  rule.InstanceName = "Main";
  GetParam().change(rule);
  TConfigurationCheck check;
  check.CheckInstance(rule);
  std::vector<CheckFinding> findings;
  // Drops Info findings such as the port mismatch lines, leaving only what the row is about.
  for (const CheckFinding& finding : check.Findings())
    if (finding.severity != CheckSeverity::Info)
      findings.push_back(finding);
  // An empty field means the spoilt value must be accepted.
  if (std::string(GetParam().field).empty()) {
    EXPECT_TRUE(findings.empty()) << FindingLines(findings);
    return;
  }
  // ASSERT stops the case here, so findings[0] is never read when the count is wrong.
  ASSERT_EQ(findings.size(), 1u) << FindingLines(findings);
  EXPECT_EQ(findings[0].field, GetParam().field);
  EXPECT_EQ(findings[0].severity, GetParam().severity);
  EXPECT_NE(findings[0].message.find(GetParam().says), std::string::npos) << findings[0].message;
  // HasErrors must agree with the severity: true for an Error row and false for a Warning row.
  EXPECT_EQ(check.HasErrors(), GetParam().severity == CheckSeverity::Error);
}

// Each row spoils one field of the clean rule; a row whose field is empty checks that the value is
// accepted.
const FieldCase kFieldCases[] = {
    {"NoSmtpServer", [](TInstance& r) { r.SMTPServer = " "; }, "SMTPServer", CheckSeverity::Error,
     "(brevora rules set Main SMTPServer=HOST)"},
    {"WebServiceNotAUrl", [](TInstance& r) { r.WebServiceAddress = "not a url"; },
     "WebServiceAddress", CheckSeverity::Error, "\"not a url\" is not a web address"},
    {"WebServiceWithoutHost", [](TInstance& r) { r.WebServiceAddress = "https:///soap"; },
     "WebServiceAddress", CheckSeverity::Error, "is not a web address"},
    {"WebServiceFtp", [](TInstance& r) { r.WebServiceAddress = "ftp://host/x"; },
     "WebServiceAddress", CheckSeverity::Error, "is not a web address"},
    {"WebServicePlainHttpWithPort",
     [](TInstance& r) { r.WebServiceAddress = "HTTP://127.0.0.1:8080/service"; }, "",
     CheckSeverity::Info, ""},
    {"SenderNotAnAddress", [](TInstance& r) { r.ResponseSenderAddress = "notanaddress"; },
     "ResponseSenderAddress", CheckSeverity::Error, "\"notanaddress\" is not a mail address"},
    {"SenderWithTwoAtSigns", [](TInstance& r) { r.ResponseSenderAddress = "a@b@c.example"; },
     "ResponseSenderAddress", CheckSeverity::Error, "is not a mail address"},
    {"SenderTwoAddresses",
     [](TInstance& r) { r.ResponseSenderAddress = "a@b.example, c@d.example"; },
     "ResponseSenderAddress", CheckSeverity::Error, "is more than one mail address"},
    {"SenderWithDisplayName",
     [](TInstance& r) { r.ResponseSenderAddress = "Activation <activation@vendor.example>"; }, "",
     CheckSeverity::Info, ""},
    {"NoInternalSender", [](TInstance& r) { r.InternalSenderAddress = ""; },
     "InternalSenderAddress", CheckSeverity::Warning, "empty sender"},
    {"NoSupervisor", [](TInstance& r) { r.SupervisorAddress = ""; }, "SupervisorAddress",
     CheckSeverity::Warning, "go nowhere"},
    {"SupervisorList",
     [](TInstance& r) { r.SupervisorAddress = "a@vendor.example;b@vendor.example"; }, "",
     CheckSeverity::Info, ""},
    {"SupervisorListWithGarbage",
     [](TInstance& r) { r.SupervisorAddress = "a@vendor.example;nobody"; }, "SupervisorAddress",
     CheckSeverity::Error, "\"nobody\" is not a mail address"},
    {"ForwardThatOnlyLooksValid",
     [](TInstance& r) {
       // It has an at sign and a dotted domain, yet the check still rejects it as not a mail
       // address, because the local part ends in a dot.
       r.ForwardSuccessfullyProcessedMessages = true;
       r.ForwardSuccessfullyAddress = "a.@b.example";
     },
     "ForwardSuccessfullyAddress", CheckSeverity::Error, "is not a mail address"},
    {"BccEntryBroken", [](TInstance& r) { r.ResponseBCCAddresses = "a@b.example;;x y"; },
     "ResponseBCCAddresses", CheckSeverity::Error, "\"x y\" is not a mail address"},
    {"ImapMoveWithoutFolder",
     [](TInstance& r) {
       // A folder of only a blank counts as missing once the action is move.
       r.IncEMailPOType = 1;
       r.IMAPAfterAnswering = "move";
       r.IMAPAfterAnsweringFolder = " ";
     },
     "IMAPAfterAnsweringFolder", CheckSeverity::Error, "no IMAPAfterAnsweringFolder is set"},
    {"ImapMoveToNonAsciiFolder",
     [](TInstance& r) {
       // "Move" is taken like "move", since the expected finding is about the folder and not an
       // unknown word; the folder name holds non-ASCII bytes.
       r.IncEMailPOType = 1;
       r.IMAPAfterAnswering = "Move";
       r.IMAPAfterAnsweringFolder = "Beantwortet-\xc3\xa4";
     },
     "IMAPAfterAnsweringFolder", CheckSeverity::Error, "non-ASCII"},
    {"ImapAfterAnsweringUnknownWord",
     [](TInstance& r) {
       // Only keep, move and delete are accepted; the message quotes the word it got.
       r.IncEMailPOType = 1;
       r.IMAPAfterAnswering = "archive";
     },
     "IMAPAfterAnswering", CheckSeverity::Error, "\"archive\" is none of keep, move, delete"},
    {"ImapMoveToFolder",
     [](TInstance& r) {
       r.IncEMailPOType = 1;
       r.IMAPAfterAnswering = "move";
       r.IMAPAfterAnsweringFolder = "Answered";
     },
     "", CheckSeverity::Info, ""},
    {"Pop3IgnoresAfterAnswering",
     [](TInstance& r) {
       // With POP3 the IMAP action is not checked, so move without a folder passes.
       r.IncEMailPOType = 0;
       r.IMAPAfterAnswering = "move";
     },
     "", CheckSeverity::Info, ""},
    {"ImplicitTlsOnImapPlainPort",
     [](TInstance& r) {
       // Implicit TLS on 143, the plain IMAP port, is only a warning, and the message suggests
       // Require TLS.
       r.IncEMailPOType = 1;
       r.IncEMailPort = 143;
       r.IncEMailUseSSL = true;
       r.IncEMailTLS = "Implicit TLS";
     },
     "IncEMailTLS", CheckSeverity::Warning, "IncEMailTLS='Require TLS'"},
    {"StartTlsOnSmtpsPort",
     [](TInstance& r) {
       // The expected message says 465 wants TLS from the first byte, so Require TLS there is a
       // warning.
       r.SMTPPort = 465;
       r.SMTPTLS = "Require TLS";
     },
     "SMTPTLS", CheckSeverity::Warning, "port 465 expects TLS from the first byte"},
    {"PlainOnImapsPort",
     [](TInstance& r) {
       // Plain IMAP on 993, the IMAP/SSL port, is warned about under IncEMailTLS.
       r.IncEMailPOType = 1;
       r.IncEMailPort = 993;
       r.IncEMailUseSSL = false;
     },
     "IncEMailTLS", CheckSeverity::Warning, "port 993"},
    {"StartTlsOnSubmissionPort",
     [](TInstance& r) {
       // Require TLS on 587 is the expected pairing and raises nothing.
       r.SMTPPort = 587;
       r.SMTPTLS = "Require TLS";
     },
     "", CheckSeverity::Info, ""},
    {"UnusualPortIsLeftAlone",
     [](TInstance& r) {
       // Ports outside the known ones are not judged for their TLS mode.
       r.SMTPPort = 2525;
       r.SMTPTLS = "Implicit TLS";
     },
     "", CheckSeverity::Info, ""},
    {"UnknownPlaceholder",
     [](TInstance& r) {
       // Init fills the language list before a single text is edited; the check reads placeholders
       // text by text.
       r.ResponseLanguages.Init();
       // "$$Project" with a capital letter is not a known placeholder, and the message names it as
       // written.
       r.ResponseLanguages.GetItem(1).EMailSubjectDeniedOrLocked = "Problem with $$Project";
     },
     "EMailSubjectDeniedOrLocked", CheckSeverity::Error, "the placeholder $$Project"},
    {"KeysOutsideTheSuccessTexts",
     [](TInstance& r) {
       r.ResponseLanguages.Init();
       // $$keys is reported when it appears in a text other than the success texts.
       r.ResponseLanguages.GetItem(0).EMailNotInList = "Your keys: $$keys";
     },
     "EMailNotInList", CheckSeverity::Error, "$$keys"},
    {"EmptyAnswerBody",
     [](TInstance& r) {
       r.ResponseLanguages.Init();
       // A text of only blanks and a line break counts as empty and gives a warning, not an error.
       r.ResponseLanguages.GetItem(2).EMailGeneralError = " \r\n";
     },
     "EMailGeneralError", CheckSeverity::Warning, "empty; a requester of this language"},
    {"AnswerTextThatIsNotUtf8",
     [](TInstance& r) {
       r.ResponseLanguages.Init();
       // The check reports these bytes as not UTF-8 text, an error.
       r.ResponseLanguages.GetItem(1).EMailSubjectSuccess = "Schl\xfcssel f\xfcr $$project";
     },
     "EMailSubjectSuccess", CheckSeverity::Error, "not UTF-8 text"},
    {"KnownPlaceholdersAndTheirTails",
     [](TInstance& r) {
       // Known placeholders pass even with punctuation right after them, and "$$" followed by a
       // blank is not taken as a placeholder.
       r.ResponseLanguages.Init();
       r.ResponseLanguages.GetItem(0).EMailSuccess =
           "$$keys for $$serials of $$project ($$moduleid, $$email, $$name) costs $$ 5";
     },
     "", CheckSeverity::Info, ""},
    // The OAuth 2.0 log-in: a word the run does not know, or fields that get no token.
    {"AuthenticationWordUnknown", [](TInstance& r) { r.SMTPAuthentication = "kerberos"; },
     "SMTPAuthentication", CheckSeverity::Error, "\"kerberos\" is neither password nor oauth2"},
    {"OAuthWithoutClientId",
     [](TInstance& r) {
       // The authentication word is matched without regard to case; with OAuth, an empty client id
       // is an error.
       r.IncEMailAuthentication = "OAuth2";
       r.IncEMailOAuthProvider = "microsoft";
     },
     "IncEMailOAuthClientId", CheckSeverity::Error,
     "IncEMailOAuthClientId is empty, so the mailbox can not be logged in to"},
    {"OAuthProviderUnknown",
     [](TInstance& r) {
       // An unknown provider is an error, and the message carries the set command with the rule's
       // name.
       r.SMTPAuthentication = "oauth2";
       r.SMTPOAuthProvider = "yahoo";
       r.SMTPOAuthClientId = "relay";
     },
     "SMTPOAuthProvider", CheckSeverity::Error, "(brevora rules set Main SMTPOAuthProvider=VALUE)"},
    {"OAuthGrantUnknown",
     [](TInstance& r) {
       // "password" is not a supported grant; the message lists the accepted ones.
       r.IncEMailAuthentication = "oauth2";
       r.IncEMailOAuthProvider = "google";
       r.IncEMailOAuthGrant = "password";
       r.IncEMailOAuthClientId = "relay";
     },
     "IncEMailOAuthGrant", CheckSeverity::Error, "none of client-credentials"},
    {"OAuthOtherWithoutTokenUrl",
     [](TInstance& r) {
       // No provider is given, and the expected message calls it "other", which needs a token URL
       // of its own.
       r.IncEMailAuthentication = "oauth2";
       r.IncEMailOAuthClientId = "relay";
     },
     "IncEMailOAuthTokenUrl", CheckSeverity::Error, "needed for the provider \"other\""},
    {"OAuthJwtBearerWithoutKey",
     [](TInstance& r) {
       // The jwt-bearer grant needs a private key; the client id is set so that this is the only
       // finding.
       r.SMTPAuthentication = "oauth2";
       r.SMTPOAuthProvider = "google";
       r.SMTPOAuthGrant = "jwt-bearer";
       r.SMTPOAuthClientId = "relay";
     },
     "SMTPOAuthPrivateKey", CheckSeverity::Error, "needed for the grant jwt-bearer"},
    // A secret's companion field that the run could not follow.
    {"SecretFormUnknown", [](TInstance& r) { r.SMTPPasswordFrom = "keyring: relay"; },
     "SMTPPasswordFrom", CheckSeverity::Error, "\"keyring: relay\" is none of"},
    {"SecretFileNotAbsolute", [](TInstance& r) { r.HostingPasswordFrom = "file: secret.txt"; },
     "HostingPasswordFrom", CheckSeverity::Error, "is not an absolute path"},
    {"SecretCredentialWithSlash",
     [](TInstance& r) { r.IncEMailPasswordFrom = "credential: ../mailbox"; },
     "IncEMailPasswordFrom", CheckSeverity::Error, "is not a plain file name"},
    {"SecretCommandEmpty", [](TInstance& r) { r.IncEMailOAuthClientSecretFrom = "command:"; },
     "IncEMailOAuthClientSecretFrom", CheckSeverity::Error, "names no command"},
    {"SecretFormsFine",
     [](TInstance& r) {
       // The companion forms start with credential:, command: or file:, matched without regard to
       // case; a credential needs a plain name and a file an absolute path.
       r.IncEMailPasswordFrom = "credential: mailbox";
       r.SMTPPasswordFrom = "Command: pass show relay/smtp";
       r.HostingPasswordFrom = "file: /etc/brevora/hosting";
     },
     "", CheckSeverity::Info, ""},
    {"OAuthComplete",
     [](TInstance& r) {
       // A complete OAuth setup for the mailbox, together with the password word for SMTP, passes.
       r.IncEMailAuthentication = "oauth2";
       r.IncEMailOAuthProvider = "microsoft";
       r.IncEMailOAuthClientId = "relay";
       r.SMTPAuthentication = "password";
     },
     "", CheckSeverity::Info, ""},
};

// Row names become test names, so they must stay unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FieldFindingTest, ::testing::ValuesIn(kFieldCases),
                         [](const ::testing::TestParamInfo<FieldCase>& row) {
                           return std::string(row.param.name);
                         });

// The ports a run connects with: one that holds no port is named; the
// proxy's port only while the rule names a proxy of its own.
TEST(ConfigurationCheck, RunPortProblemNamesOnlyThePortsARunUses) {
  struct Case {
    const char* name;
    std::function<void(TInstance&)> change;
    const char* field;  // "": none
  };
  // Each case changes one clean rule; field is what RunPortProblem must name, or empty when it
  // must return nothing.
  const Case cases[] = {
      {"clean", [](TInstance&) {}, ""},
      {"mailbox", [](TInstance& r) { r.IncEMailPort = 70000; }, "IncEMailPort"},
      {"smtp", [](TInstance& r) { r.SMTPPort = 0; }, "SMTPPort"},
      {"both: the mailbox first",
       [](TInstance& r) {
         // When both ports are wrong, only one finding comes back, and it is the mailbox port.
         r.IncEMailPort = -1;
         r.SMTPPort = 65536;
       },
       "IncEMailPort"},
      {"no proxy", [](TInstance& r) { r.LocalProxyPort = 70000; }, ""},
      {"own proxy",
       [](TInstance& r) {
         // With a proxy of its own, the proxy port is checked like the others.
         r.UseLocalProxy = true;
         r.LocalProxyPort = 70000;
       },
       "LocalProxyPort"},
      {"own proxy on its default port",
       [](TInstance& r) {
         // A proxy port of 0 is accepted even when the rule's own proxy is in use.
         r.UseLocalProxy = true;
         r.LocalProxyPort = 0;
       },
       ""},
      {"the system's proxy",
       [](TInstance& r) {
         // When the system's proxy is used, LocalProxyPort is not looked at.
         r.UseLocalProxy = true;
         r.UseLocalIEProxy = true;
         r.LocalProxyPort = 70000;
       },
       ""},
  };
  for (const Case& c : cases) {
    // Adds the case name to any failure inside the loop, since all cases share one test.
    SCOPED_TRACE(c.name);
    TInstance rule;
    MakeClean(rule);
    c.change(rule);
    // Returns at most one finding, or nothing when every port in use is in range.
    const std::optional<CheckFinding> problem = RunPortProblem(rule);
    // An absent finding compares as an empty field, which matches the cases that expect none.
    EXPECT_EQ(problem ? problem->field : "", c.field);
    if (problem) {
      EXPECT_EQ(problem->severity, CheckSeverity::Error);
      EXPECT_NE(problem->message.find("outside 1 to 65535"), std::string::npos) << problem->message;
    }
  }
}

TEST(ConfigurationCheck, RuleFileReadableByOthersWhileItHoldsAPassword) {
  // A folder of its own: tests that run side by side share the temporary one.
  const test_support::TempFolder folder;
  // The check reads the file named by Configfile, so a real file is needed for its mode.
  const std::string file = folder / "check-access.xml";
  // Only the file's existence and mode matter here; its content is never checked.
  std::ofstream(file) << "<Brevora/>";
  TInstance rule;
  MakeClean(rule);
  rule.Configfile = file;
  struct Case {
    std::filesystem::perms mode;
    std::string password;
    bool error;
  };
  using std::filesystem::perms;
  // Read access for group or others is an error only while the rule holds a non-empty
  // IncEMailPassword; with an empty one, the same mode passes.
  const Case cases[] = {
      {perms::owner_read | perms::owner_write | perms::others_read, "secret", true},
      {perms::owner_read | perms::owner_write | perms::group_read, "secret", true},
      {perms::owner_read | perms::owner_write, "secret", false},
      {perms::owner_read | perms::owner_write | perms::others_read, "", false},
  };
  for (const Case& c : cases) {
    // Each case sets both the mode and the password before a new check, so no case depends on the
    // one before.
    std::filesystem::permissions(file, c.mode);
    rule.IncEMailPassword = c.password;
    TConfigurationCheck check;
    check.CheckInstance(rule);
    // Prints the mode bits as a number when the expectation fails.
    EXPECT_EQ(check.HasErrors(), c.error) << static_cast<int>(c.mode);
    if (c.error) {
      // The access finding comes last before the done line, so it sits at size minus two in both
      // Findings and Lines; its text suggests chmod 600.
      EXPECT_EQ(check.Findings()[check.Findings().size() - 2].field, "Configfile");
      EXPECT_NE(check.Lines()[check.Lines().size() - 2].find("chmod 600"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace brevora
