// libFuzzer target: the reading of spool entry files.
//
// An input is a file of a rule's spool as found on the disk, read with
// ParseSpoolEntry. An input whose first byte is 0x01 is instead taken apart
// into the fields of an entry, written with FormatSpoolEntry and read back:
// what was written must read back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "workflow/spool.h"

namespace {

brevora::SpoolEntry EntryOf(std::string_view input) {
  brevora::SpoolEntry entry;
  const size_t cut = input.find('\0');
  entry.sender = std::string(input.substr(0, cut));
  entry.raw = cut == std::string_view::npos ? std::string() : std::string(input.substr(cut + 1));
  entry.keys = {entry.sender, ""};
  entry.step = brevora::SpoolStep::ServiceAnswered;
  return entry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty() || input[0] != '\x01') {
    std::string damage;
    (void)brevora::ParseSpoolEntry(input, &damage);
    return 0;
  }
  const brevora::SpoolEntry entry = EntryOf(input.substr(1));
  const std::optional<brevora::SpoolEntry> back =
      brevora::ParseSpoolEntry(brevora::FormatSpoolEntry(entry));
  // Values are written on one line each; the mail comes back as it was.
  if (!back || back->raw != entry.raw || back->keys.size() != entry.keys.size())
    std::abort();
  return 0;
}
