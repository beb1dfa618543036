// The configuration check of a rule: the findings, their prefixes and their order.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/configuration_check.h"
#include "config/instance.h"

namespace brevora {
namespace {

// A POP3 rule without SSL on its default port that the check finds nothing wrong with.
void MakeClean(TInstance& rule) {
  rule.IncEMailServer = "pop.example";
  rule.IncEMailAccount = "relay";
  rule.IncEMailPassword = "secret";
  rule.IncEMailPOType = 0;
  rule.IncEMailUseSSL = false;
  rule.IncEMailPort = 110;
  rule.IgnoreNonActivationMessages = false;
  rule.ForwardOtherAddress = "other@vendor.example";
  rule.WebServiceAddress = "https://service.example/soap";
  rule.UseProjectFromRequest = true;
  rule.UseModuleFromRequest = true;
  rule.ForwardSuccessfullyProcessedMessages = false;
  rule.ForwardErroneousProcessedMessages = false;
}

const std::string kStart = "Starting check...";
const std::string kDone = "Check done.";

struct CheckCase {
  const char* name;
  std::function<void(TInstance&)> change;
  TextList findings;  // between "Starting check..." and "Check done."
};

class ConfigurationCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ConfigurationCheckTest, FindingsInStepOrder) {
  TInstance rule;
  MakeClean(rule);
  GetParam().change(rule);

  TextList expected = {kStart};
  expected.insert(expected.end(), GetParam().findings.begin(), GetParam().findings.end());
  expected.push_back(kDone);
  EXPECT_EQ(CheckInstanceLines(rule), expected);
}

const CheckCase kCases[] = {
    {"CleanRule", [](TInstance&) {}, {}},
    {"BlankServerAccountAndPassword",
     [](TInstance& r) {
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
     {"POP3/SSL Port 110 instead of default port 995 set."}},
    {"Pop3SslOnDefault",
     [](TInstance& r) {
       r.IncEMailUseSSL = true;
       r.IncEMailPort = 995;
     },
     {}},
    {"ImapOnDefault",
     [](TInstance& r) {
       r.IncEMailPOType = 1;
       r.IncEMailPort = 143;
     },
     {}},
    {"ImapOtherPort",
     [](TInstance& r) {
       r.IncEMailPOType = 1;
       r.IncEMailPort = 1143;
     },
     {"IMAP Port 1143 instead of default port 143 set."}},
    {"ImapSslOnDefault",
     [](TInstance& r) {
       r.IncEMailPOType = 7;  // anything but 0 is IMAP
       r.IncEMailUseSSL = true;
       r.IncEMailPort = 993;
     },
     {}},
    {"ImapSslOnPop3SslPort",
     [](TInstance& r) {
       r.IncEMailPOType = 1;
       r.IncEMailUseSSL = true;
       r.IncEMailPort = 995;
     },
     {"IMAP/SSL Port 995 instead of default port 993 set."}},
    {"NonActivationIgnoredSkipsForwardAddress",
     [](TInstance& r) {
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
       r.UseProjectFromRequest = false;
       r.DefaultProject = "";
       r.UseModuleFromRequest = false;
       r.DefaultModule = "";
     },
     {"**** There is no default project configured.",
      "**** There is no default module configured."}},
    {"BlankDefaultsAreValues",
     [](TInstance& r) {
       r.UseProjectFromRequest = false;
       r.DefaultProject = "   ";
       r.UseModuleFromRequest = false;
       r.DefaultModule = " ";
     },
     {}},
    {"EmptyDefaultsIgnoredWhenFromRequest",
     [](TInstance& r) {
       r.DefaultProject = "";
       r.DefaultModule = "";
     },
     {}},
    {"ForwardSuccessfulToEmptyAddress",
     [](TInstance& r) {
       r.ForwardSuccessfullyProcessedMessages = true;
       r.ForwardSuccessfullyAddress = "";
     },
     {"**** The E-Mail address to which successfully processed messages will be sent does not "
      "seem valid."}},
    {"ForwardingOffAddressesNotLookedAt",
     [](TInstance& r) {
       r.ForwardSuccessfullyAddress = "nonsense";
       r.ForwardErroneousAddress = "";
     },
     {}},
    {"ForwardErroneousToInvalidAddress",
     [](TInstance& r) {
       r.ForwardErroneousProcessedMessages = true;
       r.ForwardErroneousAddress = "supervisor@nodot";
     },
     {"**** The E-Mail address to which erroneous processed messages will be sent does not "
      "seem valid."}},
    {"ForwardingOnWithValidAddresses",
     [](TInstance& r) {
       r.ForwardSuccessfullyProcessedMessages = true;
       r.ForwardSuccessfullyAddress = "done@vendor.example";
       r.ForwardErroneousProcessedMessages = true;
       r.ForwardErroneousAddress = "failed@vendor.example";
     },
     {}},
    {"ErrorsAndInformationKeepStepOrder",
     [](TInstance& r) {
       r.IncEMailServer = "";
       r.IncEMailPassword = "";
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
       r.IncEMailPort = 65535;
       r.SMTPPort = 1;
       r.LocalProxyPort = 0;  // no proxy port
     },
     {"POP3 Port 65535 instead of default port 110 set."}},
    {"ANoPortSmtpAndANegativeProxyPort",
     [](TInstance& r) {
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

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationCheckTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CheckCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(ConfigurationCheck, ErrorsAreToldByTheirPrefix) {
  TInstance rule;
  MakeClean(rule);
  TConfigurationCheck check;
  check.CheckInstance(rule);
  EXPECT_FALSE(check.HasErrors());

  // Information lines alone are no error; a warning line is none either.
  rule.IncEMailPassword = "";
  check.CheckInstance(rule);
  EXPECT_FALSE(check.HasErrors());
  check.CheckWarn("something odd");
  EXPECT_EQ(check.Lines().back(), "# # # something odd");
  EXPECT_FALSE(check.HasErrors());

  // A new check replaces the findings of the last one.
  rule.WebServiceAddress = "";
  check.CheckInstance(rule);
  EXPECT_TRUE(check.HasErrors());
  EXPECT_EQ(check.Lines().front(), kStart);
  EXPECT_EQ(check.Lines().size(), 4u);

  EXPECT_TRUE(IsCheckErrorLine("**** x"));
  EXPECT_FALSE(IsCheckErrorLine("*** x"));
  EXPECT_FALSE(IsCheckErrorLine(" **** x"));
}

TEST(ConfigurationCheck, DefaultRuleFindings) {
  // A new rule as the rule list creates it: IMAP/SSL on 993, non-activation mails
  // ignored, forwarding on without addresses, nothing else filled in.
  const TInstance rule;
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
                kDone}));
}

}  // namespace
}  // namespace brevora
