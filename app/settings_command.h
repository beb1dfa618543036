#pragma once
// "brevora settings": shows and changes the stored settings of both roots, so
// an operator can see and set what the window and the relay read without a
// registry editor.

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

// args are the words after "settings". Returns the process exit code.
int RunSettingsCommand(const std::vector<std::string_view>& args, std::ostream& out,
                       std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view SettingsCommandUsage();

}  // namespace brevora
