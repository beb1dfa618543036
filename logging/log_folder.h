#pragma once
// The log's default folder when the "LogPath" setting says nothing. A program
// that can write beside itself (a build folder, an unpacked copy) logs into
// "log/" there. An installed program never writes into its system folder: it
// logs into /var/log/brevora when run by root (the service), and into the
// user's state folder otherwise, so users never share one temporary folder.
// A unit with LogsDirectory= names its folder in $LOGS_DIRECTORY, which goes
// first.

#include <string>

namespace brevora {

inline constexpr const char* kSystemLogFolder = "/var/log/brevora/";

// What the choice depends on, gathered from the running process.
struct LogFolderFacts {
  std::string programFolder;
  bool programFolderWritable = false;
  bool runByRoot = false;
  std::string stateHome;      // $XDG_STATE_HOME
  std::string home;           // $HOME
  std::string tempFolder;     // the last resort, as before
  std::string logsDirectory;  // $LOGS_DIRECTORY: the service manager's LogsDirectory=
};

LogFolderFacts CurrentLogFolderFacts();

// The folder, with a trailing "/".
std::string DefaultLogFolder(const LogFolderFacts& facts);

}  // namespace brevora
