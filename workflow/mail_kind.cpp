/*
 * Sorts a fetched mail for a run. AutomaticMailReason first rules out mail that must never be
 * answered: an Auto-Submitted word other than "no", a "<>" return path, or a From that lists one
 * of the rule's two sender addresses. Only then does ClassifyMailText parse the text into the
 * request and check it with RequestDamage. ClassifyFetchedMail fixes this order, so an automatic
 * mail is Other even when it carries a valid request.
 */
#include "workflow/mail_kind.h"

#include <gmime/gmime.h>

#include <algorithm>

#include "config/instance.h"
#include "foundation/text_utils.h"
#include "request/activation_params.h"
#include "workflow/gobject_ref.h"
#include "workflow/mime_message.h"
#include "workflow/request_damage.h"

namespace brevora {

// request is filled by ParseMailMessage even when the result is DamagedRequest; damage is written
// only when it is given and something is wrong.
MailKind ClassifyMailText(std::string_view text, TActivationParams& request, std::string* damage) {
  if (request.ParseMailMessage(text)) {
    std::string found = RequestDamage(request);
    if (found.empty())
      return MailKind::Request;
    if (damage)
      *damage = std::move(found);
    return MailKind::DamagedRequest;
  }
  // A damaged block, or an old form without kelm3.so.
  if (text.find(kBlockStartLine.substr(4)) != std::string_view::npos)
    return MailKind::UnreadableRequest;
  return MailKind::Other;
}

namespace {

// Whether the header's addresses (a list, names allowed) hold the address.
bool ListsAddress(const std::string& header, const std::string& address) {
  // An address that trims to empty never matches, so an empty sender setting of the rule matches
  // no From.
  const std::string wanted = LowerAscii(TrimControlAndBlank(address));
  if (header.empty() || wanted.empty())
    return false;
  EnsureMimeLibrary();
  // A header that GMime cannot parse at all counts as not listing the address.
  GRef<InternetAddressList> list(internet_address_list_parse(nullptr, header.c_str()));
  if (!list.get())
    return false;
  for (int i = 0; i < internet_address_list_length(list.get()); ++i) {
    InternetAddress* entry = internet_address_list_get_address(list.get(), i);
    // Group entries are skipped, so an address that appears only inside a group ("Team: a@x;") is
    // not found.
    if (!INTERNET_ADDRESS_IS_MAILBOX(entry))
      continue;
    const char* found = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(entry));
    if (found && LowerAscii(TrimControlAndBlank(found)) == wanted)
      return true;
  }
  return false;
}

}  // namespace

std::string AutomaticMailReason(const MimeMessage& mail, const TInstance& rule) {
  const std::string autoSubmitted = LowerAscii(TrimControlAndBlank(mail.Header("Auto-Submitted")));
  // "no" may carry comments or parameters after it ("no (person)").
  const std::string word = autoSubmitted.substr(0, autoSubmitted.find_first_of(" \t;("));
  if (!autoSubmitted.empty() && word != "no")
    return "it is marked \"Auto-Submitted: " + TrimControlAndBlank(mail.Header("Auto-Submitted")) +
           "\" (sent by a program)";
  std::string returnPath = TrimControlAndBlank(mail.Header("Return-Path"));
  // Blanks inside the brackets are removed, so "< >" also counts as an empty return path.
  returnPath.erase(std::remove(returnPath.begin(), returnPath.end(), ' '), returnPath.end());
  if (returnPath == "<>")
    return "it has an empty return path (a delivery report)";
  const std::string from = mail.Header("From");
  // Both the response sender and the internal sender address are checked.
  for (const std::string* own : {&rule.ResponseSenderAddress, &rule.InternalSenderAddress})
    if (ListsAddress(from, *own))
      return "it comes from the relay's own sender address " + TrimControlAndBlank(*own);
  return {};
}

MailKind ClassifyFetchedMail(const MimeMessage& mail, std::string_view text, const TInstance& rule,
                             TActivationParams& request, std::string* damage,
                             std::string& automatic) {
  // automatic is overwritten on every call and left empty when the mail may be answered; request
  // stays untouched for an automatic mail.
  automatic = AutomaticMailReason(mail, rule);
  if (!automatic.empty())
    return MailKind::Other;
  return ClassifyMailText(text, request, damage);
}

}  // namespace brevora
