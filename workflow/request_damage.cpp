/*
 * Checks a decoded request for text that must not be answered, and gives the reason, or empty when
 * there is none. RequestDamage checks every block field for control characters and invalid UTF-8,
 * then passes the requester's address to RequesterAddressDamage. That function screens the address
 * by length, characters and encoded words before GMime parses it, and requires the parse to give
 * back the text unchanged as one bare mailbox. Shown makes the quoted excerpts the reasons carry.
 */
#include "workflow/request_damage.h"

#include <gmime/gmime.h>

#include "request/activation_params.h"
#include "workflow/gobject_ref.h"
#include "workflow/mime_message.h"

namespace brevora {

namespace {

// An excerpt of hostile text for a message: short, and in plain ASCII, so
// that it breaks neither a log line nor a notice.
std::string Shown(std::string_view text) {
  // Example: a 100-byte text shows its first 60 bytes, with each byte outside 32 to 126 as '?',
  // then "... (100 bytes)".
  constexpr size_t kLength = 60;
  std::string shown;
  for (const char c : text.substr(0, kLength)) {
    const auto code = static_cast<unsigned char>(c);
    shown += code < 32 || code >= 127 ? '?' : c;
  }
  if (text.size() > kLength)
    shown += "... (" + std::to_string(text.size()) + " bytes)";
  return "\"" + shown + "\"";
}

bool HasControlCharacter(std::string_view text) {
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    // Tab is allowed in request fields; the address check refuses it separately.
    if ((code < 32 && c != '\t') || code == 127)
      return true;
  }
  return false;
}

bool IsUtf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

std::string RequesterAddressDamage(std::string_view text) {
  if (text.empty())
    return "the requester's address is empty";
  if (text.size() > kMaxAddressLength)
    return "the requester's address is longer than " + std::to_string(kMaxAddressLength) +
           " bytes: " + Shown(text);
  if (HasControlCharacter(text) || text.find('\t') != std::string_view::npos)
    return "the requester's address holds a control character: " + Shown(text);
  if (!IsUtf8(text))
    return "the requester's address is not UTF-8: " + Shown(text);
  // An encoded word would be decoded by the parser into whatever it hides.
  if (text.find("=?") != std::string_view::npos)
    return "the requester's address holds an encoded word: " + Shown(text);
  EnsureMimeLibrary();
  const std::string copy(text);
  GRef<InternetAddressList> parsed(internet_address_list_parse(nullptr, copy.c_str()));
  // A comma-separated list parses into several addresses, and unreadable text into none; both are
  // refused.
  if (!parsed.get() || internet_address_list_length(parsed.get()) != 1)
    return "the requester's address is not exactly one address: " + Shown(text);
  InternetAddress* address = internet_address_list_get_address(parsed.get(), 0);
  if (!INTERNET_ADDRESS_IS_MAILBOX(address))
    return "the requester's address is a group: " + Shown(text);
  const char* name = internet_address_get_name(address);
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
  // Whatever the parser took for a name, a comment or a route makes the
  // address differ from the text as given.
  if ((name && *name) || !addr || copy != addr)
    return "the requester's address is not a plain address: " + Shown(text);
  const size_t at = copy.rfind('@');
  // A second check runs on the text itself: exactly one '@', with something on each side, and none
  // of the characters that quote, bracket, comment or separate addresses.
  if (at == std::string::npos || at == 0 || at + 1 == copy.size() || copy.find('@') != at ||
      copy.find_first_of(" ,;:<>()[]\"\\") != std::string::npos)
    return "the requester's address is not a plain address: " + Shown(text);
  return {};
}

std::string RequestDamage(const TActivationParams& request) {
  const TextList fields = request.BlockFields();
  const auto& names = TActivationParams::FieldNames();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (HasControlCharacter(fields[i]))
      return "the request field " + std::string(names[i]) +
             " holds a control character: " + Shown(fields[i]);
    if (!IsUtf8(fields[i]))
      return "the request field " + std::string(names[i]) + " is not UTF-8: " + Shown(fields[i]);
  }
  return RequesterAddressDamage(request.sEMail);
}

}  // namespace brevora
