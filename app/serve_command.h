#pragma once
// "brevora serve": the unattended relay service. Runs every rule of every
// manager at the moments its schedules give, until SIGTERM or SIGINT (the
// mail in hand is finished first); SIGHUP reads changed files at once.
//
//   brevora serve              run until stopped
//   brevora serve --once       run the rules that are due now, then exit
//   brevora serve --dry-run    print the plan of the next 24 hours, run nothing

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

class ProcessObjects;

// args are the words after "serve". Returns the process exit code: 0 when
// the relay ended as asked, 65 when its state file cannot be used, 64 for a
// usage error.
int RunServeCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                    std::ostream& out, std::ostream& err);

struct RelayShard;

// The file the relay keeps its due moments in, in the configuration folder:
// "relay.state", or "relay-K-of-N.state" for shard K/N (shards on one host
// keep their moments apart).
std::string RelayStateFile(const std::string& configurationFolder);
std::string RelayStateFile(const std::string& configurationFolder, const RelayShard* shard);

// The command's usage text, as its --help prints it.
std::string_view ServeCommandUsage();

}  // namespace brevora
