#include "logging/log_folder.h"

#include <unistd.h>

#include <cstdlib>

#include "foundation/folders.h"
#include "foundation/text_utils.h"

namespace brevora {

namespace {

// The folders the package and "make install" put programs into. Root can
// write there, but logs do not belong there.
bool IsSystemProgramFolder(const std::string& folder) {
  return folder == "/bin" || folder == "/sbin" || folder == "/usr" || folder.starts_with("/usr/");
}

// The XDG rule: a relative or empty value is ignored.
bool IsUsableStateHome(const std::string& folder) {
  return folder.starts_with("/");
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

LogFolderFacts CurrentLogFolderFacts() {
  LogFolderFacts facts;
  // Several folders are separated by ":"; the first is the log's.
  const std::string logs = Env("LOGS_DIRECTORY");
  facts.logsDirectory = logs.substr(0, logs.find(':'));
  facts.programFolder = GetProgramFolder();
  facts.programFolderWritable =
      !facts.programFolder.empty() && ::access(facts.programFolder.c_str(), W_OK) == 0;
  facts.runByRoot = ::geteuid() == 0;
  facts.stateHome = Env("XDG_STATE_HOME");
  facts.home = Env("HOME");
  facts.tempFolder = GetTempFolder();
  return facts;
}

std::string DefaultLogFolder(const LogFolderFacts& facts) {
  if (facts.logsDirectory.starts_with("/"))
    return WithTrailingPathDelimiter(facts.logsDirectory);
  if (facts.programFolderWritable && !IsSystemProgramFolder(facts.programFolder))
    return WithTrailingPathDelimiter(facts.programFolder) + "log/";
  if (facts.runByRoot)
    return kSystemLogFolder;
  if (IsUsableStateHome(facts.stateHome))
    return WithTrailingPathDelimiter(facts.stateHome) + "brevora/log/";
  if (!facts.home.empty())
    return WithTrailingPathDelimiter(facts.home) + ".local/state/brevora/log/";
  return WithTrailingPathDelimiter(facts.tempFolder) + "log/";
}

}  // namespace brevora
