/*
 * Builds and sends a test activation request mail. TestActivationMailInputOfRule copies a rule's
 * recipient, test request data and SMTP settings into an input. SendTestActivationMail composes
 * the request from that input and the ini's customer data, then sends it by SMTP. Each call adds
 * one line to output: not composed, sent or failed.
 */
#include "workflow/test_activation_mail.h"

#include <exception>

#include "config/instance.h"
#include "foundation/date_time.h"
#include "foundation/qs_ini.h"
#include "foundation/security_words.h"
#include "logging/app_log.h"
#include "request/activation_params.h"
#include "workflow/mail_login.h"
#include "workflow/outgoing_mail.h"
#include "workflow/run_output.h"

namespace brevora {

TestActivationMailInput TestActivationMailInputOfRule(const TInstance& rule) {
  TestActivationMailInput input;
  input.sRecipient = rule.EMailAddressForActivation;
  input.sProject = rule.TestmailProjectname;
  input.sModuleID = rule.TestmailModuleID;
  input.sRequesterAddress = rule.TestmailEMail;
  input.sSerial = rule.TestmailSerial;
  input.bRandomSerial = rule.TestmailRandomSerial;
  input.bRandomInstcodes = rule.TestmailRandomInstcodes;
  input.sSMTPServer = rule.SMTPServer;
  input.iSMTPPort = rule.SMTPPort;
  input.sSMTPAccount = rule.SMTPAccount;
  input.sSMTPPassword = rule.SMTPPassword;
  input.bSMTPUseSSL = rule.SMTPUseSSL;
  input.sSMTPSSLMethod = rule.SMTPSSLMethod;
  input.sSMTPTLS = rule.SMTPTLS;
  // The password from where the rule keeps it, or the OAuth 2.0 token.
  input.smtpLogin = [login = RuleMailLogin(rule, MailDirection::Outgoing)] { return login; };
  return input;
}

bool SendTestActivationMail(const TestActivationMailInput& input, TQSIni& ini,
                            OutputLines& output) {
  applog::Debug("Creating test Activation Request E-Mail...");
  TestRequestMail mail;
  try {
    TActivationParams request;
    // With bRandomSerial set, the given serial is ignored and RandomSerial supplies the entry key.
    request.sEntryKey = input.bRandomSerial ? RandomSerial() : input.sSerial;
    request.sProject = input.sProject;
    request.sModuleID = input.sModuleID;
    request.sEMail = input.sRequesterAddress;
    request.iLanguage = input.iLanguage;
    FillTestCustomerData(ini, input.level, request);
    if (!ComposeTestRequestMail(request, InstallationCodes(input.bRandomInstcodes),
                                input.bOldAutoblock, NowDateTime(), mail)) {
      output.Add(kTestMailNotComposedText);
      return false;
    }
  } catch (const std::exception& error) {
    applog::Error("Error composing the test Activation Request E-Mail.", error);
    output.Add(kTestMailNotComposedText);
    return false;
  }

  // smtpLogin is called only when it is set. Otherwise the last argument is null and only the
  // account and password fields are passed.
  const MailLogin login = input.smtpLogin ? input.smtpLogin() : MailLogin{};
  const bool sent = SendSMTPMail(
      mail.sSenderAddress, mail.sSenderName, mail.sSubject, mail.slBody, {input.sRecipient},
      nullptr, nullptr, nullptr, input.sSMTPServer, input.iSMTPPort, input.sSMTPAccount,
      input.sSMTPPassword, input.bSMTPUseSSL, SSLMethodFromText(input.sSMTPSSLMethod),
      TLSModeFromText(input.sSMTPTLS), input.smtpLogin ? &login : nullptr);
  output.Add(sent ? kTestMailSentText : kTestMailFailedText);
  return sent;
}

}  // namespace brevora
