/*
 * Builds the operator's text for mails and lamps: MakeMailName runs sender and subject through
 * Shown, which turns control bytes into "?" and cuts long text with "...", and the Text methods
 * format a MailName or a plain lamp's current colour.
 */
#include "workflow/run_output.h"

namespace brevora {

namespace {

constexpr size_t kMaxNameLength = 120;

std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    // Cut between characters, never inside one.
    if (shown.size() >= kMaxNameLength && (code & 0xC0) != 0x80) {
      shown += "...";
      break;
    }
    // Bytes from 128 up pass unchanged, so UTF-8 text survives.
    shown += code < 32 || code == 127 ? '?' : c;
  }
  return shown;
}

}  // namespace

MailName MakeMailName(std::string_view sender, std::string_view subject) {
  return {Shown(sender), Shown(subject)};
}

std::string MailName::Text() const {
  return "[from " + (sender.empty() ? std::string("(no sender)") : sender) + ", \"" + subject +
         "\"]";
}

std::string LampColourName(LampColour colour) {
  if (colour == kLampGrey)
    return "grey";
  if (colour == kLampRed)
    return "red";
  if (colour == kLampGreen)
    return "green";
  if (colour == kLampBlue)
    return "blue";
  return "rgb(" + std::to_string(colour.r) + "," + std::to_string(colour.g) + "," +
         std::to_string(colour.b) + ")";
}

std::string PlainStatusLamp::Text() const {
  return lit ? LampColourName(onColour) + " (lit)" : LampColourName(offColour) + " (dark)";
}

}  // namespace brevora
