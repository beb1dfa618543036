/*
 * Prints every file and folder the program uses, one per line, each label padded to a fixed
 * column. Each path that exists neither as a file nor as a folder is marked as not there yet. When
 * startup found a manager file, the rule files are those of the loaded managers. Otherwise the
 * single rule file is listed. The relay's notices file is derived from its state file path.
 */
#include "app/paths_command.h"

#include <sysexits.h>

#include <ostream>
#include <string>

#include "app/relay_figures.h"
#include "app/serve_command.h"
#include "foundation/folders.h"
#include "foundation/registry.h"
#include "process/process_objects.h"
#include "workflow/relay_service.h"
#include "workflow/spool.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  brevora paths\n"
    "Prints every file and folder the program uses: the settings of both roots, the\n"
    "manager file and the rule files it names (or the lone rule file), the\n"
    "configuration folder, the log folder, the spool and the relay's state file.\n"
    "A file that does not exist yet is marked \"(not there yet)\".\n";

void PrintPath(std::ostream& out, std::string_view what, const std::string& path) {
  out << what;
  // Pads to column 22. "spool" gets 17 spaces, and a label of 22 or more characters gets none.
  for (size_t column = what.size(); column < 22; ++column)
    out << ' ';
  out << path;
  // A path may name either a file or a folder, so both tests must fail before it is marked.
  if (!FileExists(path) && !DirectoryExists(path))
    out << "  (not there yet)";
  out << "\n";
}

}  // namespace

int RunPathsCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                    std::ostream& out, std::ostream& err) {
  // No word is accepted, not even --help, which prints the usage to err and gives 64.
  if (!args.empty()) {
    err << kUsage;
    return EX_USAGE;
  }
  PrintPath(out, "settings (machine)", RegistryFileOf(RegistryRoot::LocalMachine));
  PrintPath(out, "settings (user)", RegistryFileOf(RegistryRoot::CurrentUser));
  const StartupSearchResult& startup = process.Startup();
  // An empty manager file path means startup found a lone rule file instead.
  if (!startup.managerFile.empty()) {
    PrintPath(out, "manager file", startup.managerFile);
    const TInstanceMgrs& managers = process.InstanceMgrs();
    for (int i = 0; i < managers.Count(); ++i) {
      const TInstanceMgr& manager = managers.GetItem(i);
      PrintPath(out, "rule file (" + std::to_string(manager.iID) + ")", manager.ConfigfilePath());
    }
  } else {
    PrintPath(out, "rule file", startup.ruleFile);
  }
  PrintPath(out, "configuration folder", startup.configurationFolder);
  PrintPath(out, "log folder", process.Log().GetLogPath());
  PrintPath(out, "spool", Spool::RootFolder());
  const std::string stateFile = RelayStateFile(startup.configurationFolder);
  PrintPath(out, "relay state", stateFile);
  PrintPath(out, "relay notices", NoticeFileBeside(stateFile));
  PrintPath(out, "relay figures", RelayMetricsFile(startup.configurationFolder, nullptr));
  return EX_OK;
}

std::string_view PathsCommandUsage() {
  return kUsage;
}

}  // namespace brevora
