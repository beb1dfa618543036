/*
 * Forecasts, for each mail found by a look into a rule's mailbox, what a workflow run would do
 * with it, without doing it. ForecastMail settles each mail in a fixed order: a mail the look
 * could not take whole, then a mail over the run's size or part limits, then a fully parsed mail
 * classified by ClassifyFetchedMail. Request mails are filled in by ForecastRequest and other
 * mails by ForecastOther. DryRunRule drives PreviewMailbox and collects one forecast per previewed
 * mail. The rule's active response language is changed along the way.
 */
#include "workflow/dry_run.h"

#include "config/instance.h"
#include "config/response_language.h"
#include "logging/app_log.h"
#include "request/activation_params.h"
#include "workflow/mail_kind.h"
#include "workflow/request_mail.h"
#include "workflow/run_limits.h"

namespace brevora {

namespace {

// Adds double quotes around the text; quotes inside the text are left as they are.
std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Null gives an empty text, which ForecastRequest reads as "no response language". A name "X" for
// number 7 gives "X (7)"; without a name it gives "language (7)".
std::string LanguageText(const TResponseLanguage* language) {
  if (!language)
    return {};
  const std::string name = LanguageNameFromNumber(language->Language);
  return (name.empty() ? "language" : name) + " (" + std::to_string(language->Language) + ")";
}

// The service takes the rule's project and module only when they are set.
std::string Chosen(bool fromRequest, const std::string& ruleValue,
                   const std::string& requestValue) {
  // Example: with fromRequest false, rule "P1" and request "P2", the result is "P1". An empty rule
  // value gives "P2", and fromRequest true always gives "P2".
  return fromRequest || ruleValue.empty() ? requestValue : ruleValue;
}

// The request's language is made active first, so the forecast reads the language a run would
// choose. This changes the rule object itself. A forward address is filled in only when the rule's
// flag for it is set.
void ForecastRequest(TInstance& rule, const TActivationParams& request, MailForecast& forecast) {
  forecast.action = "answer";
  rule.SetActiveLanguage(request.iLanguage);
  forecast.language = LanguageText(rule.GetActiveLanguage());
  forecast.project = Chosen(rule.UseProjectFromRequest, rule.DefaultProject, request.sProject);
  forecast.module = Chosen(rule.UseModuleFromRequest, rule.DefaultModule, request.sModuleID);
  forecast.answerTo = request.sEMail;
  forecast.service = rule.WebServiceAddress;
  if (rule.ForwardSuccessfullyProcessedMessages)
    forecast.forwardWhenSuccessful = rule.ForwardSuccessfullyAddress;
  if (rule.ForwardErroneousProcessedMessages)
    forecast.forwardWhenRefused = rule.ForwardErroneousAddress;

  // No active language leaves the language empty, so the forecast says that no answer would be
  // sent.
  if (forecast.language.empty())
    forecast.text =
        "an activation request; the rule has no response language, so no answer "
        "would be sent to " +
        forecast.answerTo;
  else
    forecast.text = "answer in " + forecast.language + " to " + forecast.answerTo +
                    " with project " + Quoted(forecast.project) + " and module " +
                    Quoted(forecast.module) + ", after asking the activation service at " +
                    forecast.service;
  if (!forecast.forwardWhenSuccessful.empty())
    forecast.text += "; forward to " + forecast.forwardWhenSuccessful + " when successful";
  if (!forecast.forwardWhenRefused.empty())
    forecast.text += "; forward to " + forecast.forwardWhenRefused + " when refused or failed";
}

// The only source of forwardTo; with IgnoreNonActivationMessages set it stays empty.
void ForecastOther(const TInstance& rule, MailForecast& forecast) {
  if (rule.IgnoreNonActivationMessages) {
    forecast.action = "ignore";
    forecast.text = "not an activation request: ignore (counted and dropped)";
    return;
  }
  forecast.action = "forward";
  forecast.forwardTo = rule.ForwardOtherAddress;
  forecast.text = "not an activation request: forward to " + forecast.forwardTo;
}

}  // namespace

// The checks run in this order: problem, then size, then a full parse. The first two read only the
// header, which is enough to name the mail.
MailForecast ForecastMail(TInstance& rule, const PreviewedMail& previewed) {
  const RunLimits limits = RunLimits::FromSettings();
  const std::string& raw = previewed.raw;
  TRequestMail mail(rule);
  MailForecast forecast;
  if (!previewed.problem.empty()) {
    mail.msg.ParseHeaderOnly(raw);
    forecast.mail = MakeMailName(mail.msg.Header("From"), mail.msg.Subject());
    forecast.action = "unknown";
    forecast.text = previewed.problem + "; the run reads it with a fetch of its own";
    return forecast;
  }
  // The limit is converted to size_t before multiplying, so a limit of 10 MB becomes 10485760
  // bytes without int overflow.
  const std::string tooLarge =
      TooLargeReason(raw, size_t(limits.maxMailSizeMB) * 1024 * 1024, size_t(limits.maxMimeParts));
  if (!tooLarge.empty()) {
    mail.msg.ParseHeaderOnly(raw);
    forecast.mail = MakeMailName(mail.msg.Header("From"), mail.msg.Subject());
    forecast.action = "quarantine";
    forecast.text = "too large to be handled (" + tooLarge + "): keep in the quarantine";
    return forecast;
  }
  mail.msg.Parse(raw);
  forecast.mail = MakeMailName(mail.msg.Header("From"), mail.msg.Subject());
  TActivationParams request;
  std::string damage;
  std::string automatic;
  // Depending on the kind returned, the classifier fills request, damage or automatic.
  switch (ClassifyFetchedMail(mail.msg, mail.GetMessageText(), rule, request, &damage, automatic)) {
    case MailKind::Request:
      ForecastRequest(rule, request, forecast);
      break;
    case MailKind::DamagedRequest:
      forecast.action = "quarantine";
      forecast.text = "a damaged activation request (" + damage +
                      "): keep in the quarantine and tell the supervisor; no answer";
      break;
    case MailKind::UnreadableRequest:
      // Called only for its forwardTo; its action and text are replaced just below.
      ForecastOther(rule, forecast);
      forecast.action = "quarantine";
      forecast.text =
          "carries a request block that can not be read: keep in the quarantine "
          "and tell the supervisor" +
          (forecast.forwardTo.empty() ? "" : "; forward to " + forecast.forwardTo);
      break;
    case MailKind::Other:
      ForecastOther(rule, forecast);
      if (!automatic.empty())
        forecast.text = "never answered, " + automatic + "; " + forecast.text;
      break;
  }
  return forecast;
}

// Each previewed mail is forecast as the preview reaches it; the preview's own result becomes
// result.mailbox.
DryRunResult DryRunRule(TInstance& rule) {
  DryRunResult result;
  applog::Info("Dry run for instance " + rule.GetInstanceComboName() + "...");
  result.mailbox = PreviewMailbox(
      rule, [&](const PreviewedMail& mail) { result.mails.push_back(ForecastMail(rule, mail)); });
  return result;
}

}  // namespace brevora
