#pragma once
// "brevora spool": what the rules' spools hold, and the operator's hand on
// the quarantine.
//
//   brevora spool list [RULE]   open and quarantined entries: rule, place,
//                               entry, sender, step, age, tries, reason
//   brevora spool show ENTRY    one entry's record and its mail
//   brevora spool retry ENTRY   back to the open entries, due at once
//   brevora spool drop ENTRY    removes the entry for good
//
// ENTRY is the entry's name as "list" shows it. retry and drop take the
// rule's lock, so they never meet a run of that rule.

#include <iosfwd>
#include <string_view>
#include <vector>

namespace brevora {

// args are the words after "spool"; returns a sysexits code.
int RunSpoolCommand(const std::vector<std::string_view>& args, std::ostream& out,
                    std::ostream& err);

// The command's usage text, as its --help prints it.
std::string_view SpoolCommandUsage();

}  // namespace brevora
