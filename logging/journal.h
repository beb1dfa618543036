#pragma once
// The system journal, for a program that runs under the service manager:
// each line becomes one record with its priority and the fields of what the
// program was doing (logging/log_fields.h), written natively, so
// "journalctl -p warning" and "journalctl BREVORA_RULE=Standard" find it
// whatever the log file's switches say.

#include <string>
#include <string_view>
#include <vector>

namespace brevora {

// The journal's priority of a log level: 3 error, 4 warning, 6 info, 7 debug.
int JournalPriority(int level);

// The fields of one record, "NAME=value" each: MESSAGE, PRIORITY,
// SYSLOG_IDENTIFIER, then BREVORA_RULE (the log's prefix while a run has set
// one, else the RULE field) and BREVORA_<name> for every other field in force.
std::vector<std::string> JournalFields(int level, std::string_view prefix, std::string_view text);

// Whether the error output is the journal's stream: JOURNAL_STREAM names its
// device and inode, as the service manager sets it for a unit.
bool ErrorOutputIsJournal();

// Writes one record; false when the journal did not take it.
bool SendToJournal(const std::vector<std::string>& fields);

}  // namespace brevora
