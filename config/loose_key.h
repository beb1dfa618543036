#pragma once
// Rule names and rule file paths as the rule list compares them: letter case
// and blanks (and control characters) around ignored.

#include <string>
#include <string_view>

namespace brevora {

// Equal after lower-casing and stripping blanks around.
bool SameLooseText(std::string_view a, std::string_view b);

// The form in which SameLooseText compares: lower case, no blanks around.
std::string LooseKey(std::string_view text);

}  // namespace brevora
