/*
 * Gives the editor tests a frozen clock at FixedNow, a rule with a single daily schedule, a rule
 * with each edited field set away from its default, and that rule serialized as text for
 * comparison. SetDailySchedule and FillEveryField both clear the schedules first, so calling both
 * leaves only the schedule of the last call. RuleXml saves the rule under an Instances root
 * element and returns pugixml's text, so two rules compare equal only if every field is saved
 * alike.
 */
#include "support/full_rule.h"

#include <pugixml.hpp>

#include <sstream>

namespace brevora::test_support {

TDateTime FixedNow() {
  return EncodeDate(2026, 12, 12) + EncodeTime(9, 30, 0, 0);
}

ClockSource FixedClock() {
  // The clock returns the same moment on every call, so code reading the time sees 09:30 on
  // FixedNow's day.
  return [] { return TimePointFromDateTime(FixedNow()); };
}

void SetDailySchedule(TInstance& rule) {
  rule.Schedules.Clear();
  TSchedule& schedule = rule.Schedules.Add();
  schedule.Schedulename = "Standard";
  schedule.RunMode = TSchedule::kRunModeDaily;
  // The run-at date is FixedNow's day and the run-at time is 10:00, the next full hour after
  // 09:30.
  schedule.RunAtDate = EncodeDate(2026, 12, 12);
  schedule.RunAtTime = EncodeTime(10, 0, 0, 0);
}

void FillEveryField(TInstance& rule) {
  // A value with blanks around it and a non-ASCII letter, so trimming or a lost character shows in
  // the saved text.
  rule.IncEMailServer = " mail.zürich.example ";  // blanks around are kept
  rule.IncEMailAccount = "relay";
  // Holds characters that XML must escape in the saved element.
  rule.IncEMailPassword = "p&ss<word>";
  // 99995 is above 65535, the limit of a TCP port.
  rule.IncEMailPort = 99995;
  rule.IncEMailPOType = 0;
  rule.IncEMailUseSSL = false;
  rule.IncEMailSSLMethod = "TLS v1.2";
  rule.IncEMailTLS = "Require TLS";
  rule.IgnoreNonActivationMessages = false;
  rule.ForwardOtherAddress = "other@example.com";
  rule.WebServiceAddress = "http://127.0.0.1:8080/service";
  rule.LocalProxyServer = "proxy.example";
  rule.LocalProxyPort = 3128;
  rule.UseLocalIEProxy = true;
  rule.UseLocalProxy = true;
  rule.UseProjectFromRequest = false;
  rule.DefaultProject = "project";
  rule.UseModuleFromRequest = false;
  rule.DefaultModule = "module";
  rule.ForwardSuccessfullyProcessedMessages = false;
  rule.ForwardSuccessfullyAddress = "done@example.com";
  rule.ForwardErroneousProcessedMessages = false;
  rule.ForwardErroneousAddress = "failed@example.com";
  rule.ResponseSenderAddress = "keys@example.com";
  rule.ResponseSenderName = "Key Desk";
  rule.MirrorAllAnswers = true;
  rule.ResponseBCCAddresses = "a@example.com;b@example.com;";
  rule.DefaultLanguage = 10000;
  rule.EMailAddressForActivation = "relay@example.com";
  rule.TestmailProjectname = "test-project";
  rule.TestmailModuleID = "MOD42";
  rule.TestmailEMail = "tester@example.com";
  rule.TestmailSerial = "SER-1";
  rule.TestmailRandomSerial = false;
  rule.TestmailRandomInstcodes = false;
  rule.SMTPServer = "smtp.example";
  rule.SMTPPort = 2525;
  rule.SMTPAccount = "smtp-user";
  rule.SMTPPassword = "smtp-pass";
  rule.SMTPUseSSL = false;
  rule.SMTPSSLMethod = "TLS v1.1";
  rule.SMTPTLS = "Explicit TLS";
  rule.InternalSenderAddress = "relay-admin@example.com";
  rule.InternalSenderName = "Relay";
  rule.CCAddresses = "cc@example.com";
  rule.BCCAddresses = "bcc@example.com";
  rule.SupervisorAddress = "boss@example.com";
  rule.FTPServer = "ftp.example";
  // Blanks around a number held as text, kept as written.
  rule.HostingNumber = " 123 ";
  rule.HostingPassword = "hosting-pass";
  rule.FTPPassiveMode = true;
  rule.LastInformMail = EncodeDate(2026, 1, 2) + EncodeTime(3, 4, 5, 0);
  rule.InformIntervall = 7;

  // Init fills the language list. Each language's texts carry its own number, so texts swapped
  // between languages change the saved text; the success body also holds CRLF line breaks and an
  // empty line.
  rule.ResponseLanguages.Init();
  for (int i = 0; i < rule.ResponseLanguages.Count(); ++i) {
    TResponseLanguage& language = rule.ResponseLanguages.GetItem(i);
    const std::string number = std::to_string(language.Language);
    language.EMailSubjectSuccess = "Keys " + number;
    language.EMailSuccess = "Line 1 " + number + "\r\n\r\nLine 3\r\n";
    language.EMailSubjectNotInList = "Not listed " + number;
  }
  rule.Schedules.Clear();
  TSchedule& schedule = rule.Schedules.Add();
  schedule.Schedulename = "Nightly";
  schedule.RunMode = TSchedule::kRunModeDaily;
  schedule.RunDailyAt = EncodeTime(7, 45, 30, 0);
  // Both interval options are switched on, with values away from zero: every 15 minutes and every
  // 3 days.
  schedule.RunEveryXMinutes = true;
  schedule.RunMinutes = 15;
  schedule.RunEveryXDays = true;
  schedule.RunDays = 3;
  // What the editor writes for the unused "Run at" values on FixedNow().
  schedule.RunAtDate = EncodeDate(2026, 12, 12);
  schedule.RunAtTime = EncodeTime(10, 0, 0, 0);
}

std::string RuleXml(const TInstance& rule) {
  pugi::xml_document doc;
  // SaveAsXMLNode writes the rule into the new Instances element, which is the document's single
  // root.
  rule.SaveAsXMLNode(doc.append_child("Instances"));
  std::ostringstream text;
  doc.save(text);
  return text.str();
}

}  // namespace brevora::test_support
