#pragma once
// "brevora paths": every file and folder the program uses, one a line, so an
// operator knows what to back up, edit or remove without reading the code.

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

class ProcessObjects;

// args are the words after "paths" (none). Returns 0.
int RunPathsCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                    std::ostream& out, std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view PathsCommandUsage();

}  // namespace brevora
