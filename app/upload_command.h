#pragma once
// "brevora upload [NAME]": uploads the rule file of a rule to its hosting
// server by FTP, as the window's "Upload Configuration to Hosting Server"
// does (without saving first: the command changes no rule, so the file on
// disk is what the rule holds).
//
//   brevora upload [NAME] [--port N]   NAME: default the active rule;
//                                      --port: another port than 21

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

class ProcessObjects;

// args are the words after "upload". Returns the exit code: 0 when the file
// was stored, 66 when the rule does not exist, 69 when the upload failed, 64
// for a usage error.
int RunUploadCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                     std::ostream& out, std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view UploadCommandUsage();

}  // namespace brevora
