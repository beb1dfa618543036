#pragma once
// "brevora parse": reads a mail and prints the activation request in it, field
// by field, or why it is not one (the lines the log gets), so an operator can
// try the reading rules without a mailbox.

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

// args are the words after "parse"; in is read for the file name "-". A
// folder gets one line per .eml file in it. Returns 0 for a request (every
// file's a request), 65 when a mail holds none, 66 when a file or the folder
// cannot be read (or holds no .eml file), 64 for a usage error.
int RunParseCommand(const std::vector<std::string_view>& args, std::istream& in, std::ostream& out,
                    std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view ParseCommandUsage();

}  // namespace brevora
