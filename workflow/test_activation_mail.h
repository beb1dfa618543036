#pragma once
// The test activation mail: a synthetic activation request, as protected
// software composes it, sent over the rule's SMTP server to the mailbox the
// rule reads, so the operator can then run the rule and watch the whole
// chain. Composing is ComposeTestRequestMail's (request_block_writer.h);
// this adds the inputs, the sending and the operator's outcome line.

#include <functional>
#include <string>
#include <string_view>

#include "workflow/request_block_writer.h"

namespace brevora {

class OutputLines;
class TInstance;
class TQSIni;
struct MailLogin;

// The outcome lines for the operator.
inline constexpr std::string_view kTestMailSentText = "Test Activation Request successfully sent.";
inline constexpr std::string_view kTestMailFailedText =
    "Error sending Test Activation Request. Please check your SMTP data.";
inline constexpr std::string_view kTestMailNotComposedText =
    "The Test Activation Request could not be composed. Please check the test mail data.";

// Everything a test mail is made from besides the test customer settings: in
// the window the controls of the "Test Configuration" and "Outgoing E-Mail"
// pages, on the command line the stored rule.
struct TestActivationMailInput {
  std::string sRecipient;  // the mailbox the rule reads
  std::string sProject;
  std::string sModuleID;
  std::string sRequesterAddress;  // the sender of the mail
  std::string sSerial;            // used unless bRandomSerial
  bool bRandomSerial = true;
  bool bRandomInstcodes = true;
  bool bOldAutoblock = false;
  CustomerInfoLevel level = CustomerInfoLevel::Full;
  int iLanguage = 20000;  // the translator's current language number

  std::string sSMTPServer;
  int iSMTPPort = 0;
  std::string sSMTPAccount;
  std::string sSMTPPassword;
  bool bSMTPUseSSL = false;
  std::string sSMTPSSLMethod;  // method word; empty when none is chosen
  std::string sSMTPTLS;        // TLS mode word
  // The rule's SMTP log-in (its password from where the rule keeps it, or an
  // OAuth 2.0 token); without it the password above logs in.
  std::function<MailLogin()> smtpLogin;
};

// The input from the stored fields of rule (EMailAddressForActivation, the
// Testmail... fields and the SMTP fields); the block form, the customer
// information level and the language keep their defaults.
TestActivationMailInput TestActivationMailInputOfRule(const TInstance& rule);

// Composes the test mail from input and the test customer settings of ini,
// sends it, and adds the outcome line to output. Inputs are not checked: an
// empty recipient or sender goes to the SMTP server, which decides. True
// when the server took the mail; failures are logged.
bool SendTestActivationMail(const TestActivationMailInput& input, TQSIni& ini, OutputLines& output);

}  // namespace brevora
