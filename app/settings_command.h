#pragma once
// "brevora settings": shows and changes the stored settings of both roots, so
// an operator can see and set what the window and the relay read without a
// registry editor.

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

class ProcessObjects;

// args are the words after "settings". Returns the process exit code: 66 for
// a name the program does not read (set without --new) or no stored value
// (get), 65 for a value that does not parse as its kind or a kind that
// differs from the stored one.
int RunSettingsCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                       std::ostream& out, std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view SettingsCommandUsage();

}  // namespace brevora
