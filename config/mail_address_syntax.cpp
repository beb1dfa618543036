/*
 * Checks rule address fields by parsing them with GMime. Mailboxes flattens the parsed list,
 * opening groups, and rejects results with a mailbox lacking a local part or domain, or where the
 * parser dropped an "@" of the input. MailAddressProblem wants exactly one mailbox;
 * MailAddressListProblem splits on ";" and checks each non-empty entry on its own.
 */
#include "config/mail_address_syntax.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/text_utils.h"

namespace brevora {

namespace {

void InitMime() {
  static std::once_flag once;
  // call_once makes the library initialise once per process, whichever thread parses first.
  std::call_once(once, [] { g_mime_init(); });
}

size_t AtSigns(std::string_view text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '@'));
}

// The mailboxes of text, groups opened; nullopt when the parser finds none
// or a mailbox without a domain.
std::optional<std::vector<std::string>> Mailboxes(const std::string& text) {
  InitMime();
  InternetAddressList* parsed = internet_address_list_parse(nullptr, text.c_str());
  if (!parsed)
    return std::nullopt;
  std::vector<std::string> found;
  std::vector<InternetAddress*> pending;
  for (int i = 0; i < internet_address_list_length(parsed); ++i)
    pending.push_back(internet_address_list_get_address(parsed, i));
  bool sound = true;
  // An index loop is needed because group members are appended to pending while it is walked, so
  // nested groups are opened too; the loop stops at the first unsound mailbox.
  for (size_t i = 0; i < pending.size() && sound; ++i) {
    InternetAddress* address = pending[i];
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      InternetAddressList* members =
          internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
      for (int m = 0; members && m < internet_address_list_length(members); ++m)
        pending.push_back(internet_address_list_get_address(members, m));
      continue;
    }
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    const std::string_view mailbox = addr ? addr : "";
    const size_t at = mailbox.rfind('@');
    // Sound needs an "@" with text on both sides: "@b" and "a@" fail.
    sound = at != std::string_view::npos && at > 0 && at + 1 < mailbox.size();
    const char* name = internet_address_get_name(address);
    // The name is joined to the mailbox only so the "@" count below also covers display names.
    found.emplace_back(std::string(mailbox) + (name ? name : ""));
  }
  g_object_unref(parsed);
  if (!sound || found.empty())
    return std::nullopt;
  // The parser drops what it cannot place ("a@b@c" gives "a@b"): every "@"
  // of the text must be in what it found.
  size_t kept = 0;
  for (const std::string& mailbox : found)
    kept += AtSigns(mailbox);
  if (kept != AtSigns(text))
    return std::nullopt;
  return found;
}

std::string NotAnAddress(const std::string& text) {
  return "\"" + text + "\" is not a mail address (name@domain.example)";
}

}  // namespace

std::optional<std::string> MailAddressProblem(std::string_view text) {
  const std::string address = TrimControlAndBlank(text);
  if (address.empty())
    return "no mail address is given";
  // Quotes can hold separators inside a display name, so this quick check only applies to unquoted
  // text; "a@x, b@y" is refused here.
  if (address.find_first_of(";,") != std::string::npos && address.find('"') == std::string::npos)
    return "\"" + address + "\" is more than one mail address";
  const std::optional<std::vector<std::string>> found = Mailboxes(address);
  if (!found)
    return NotAnAddress(address);
  // Catches what the quick check let through, such as a group with two members.
  if (found->size() != 1)
    return "\"" + address + "\" is more than one mail address";
  return std::nullopt;
}

std::optional<std::string> MailAddressListProblem(std::string_view text) {
  TextList entries;
  SplitText(text, ";", entries);
  for (const std::string& raw : entries) {
    const std::string entry = TrimControlAndBlank(raw);
    // An entry may still name several mailboxes, since only ";" splits entries here.
    if (!entry.empty() && !Mailboxes(entry))
      return NotAnAddress(entry);
  }
  return std::nullopt;
}

}  // namespace brevora
