#pragma once
// "brevora help-link [PAGE]": prints the address of the online help that the
// window's help icon opens on that page (the help's start page without one),
// so an operator on a machine without a display can still find the help.

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

class ProcessObjects;

// args are the words after "help-link": at most one page name. Returns 0, or
// 64 for a page the window does not have.
int RunHelpLinkCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                       std::ostream& out, std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view HelpLinkCommandUsage();

}  // namespace brevora
