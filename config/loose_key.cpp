#include "config/loose_key.h"

#include "foundation/text_utils.h"

namespace brevora {
namespace {

// The text without blanks (and control characters) around it.
std::string_view TrimmedView(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
    text.remove_suffix(1);
  return text;
}

}  // namespace

// Compared from the end, where rule file paths of one folder differ.
bool SameLooseText(std::string_view a, std::string_view b) {
  a = TrimmedView(a);
  b = TrimmedView(b);
  if (a.size() != b.size())
    return false;
  for (size_t i = a.size(); i-- > 0;) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

std::string LooseKey(std::string_view text) {
  return LowerAscii(TrimmedView(text));
}

}  // namespace brevora
