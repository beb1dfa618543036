/*
 * Installs a real log as the process's log for the object's life and collects each line it emits
 * through the memo-viewer callback into fLines. Texts, Count and All only search those collected
 * lines. The destructor undoes the constructor in reverse: it uninstalls the log before stopping
 * the viewer.
 */
#include "support/captured_log.h"

#include <algorithm>

#include "logging/app_log.h"

namespace brevora::test_support {

CapturedLog::CapturedLog() {
  fLog.SetLogPath(fFolder.str());
  fLog.SetLoggingEnabled(true);
  fLog.StartMemoViewer([this](const std::string& line) { fLines.push_back(line); });
  InstallAppLog(&fLog);
}

CapturedLog::~CapturedLog() {
  InstallAppLog(nullptr);
  fLog.StopMemoViewer();
}

std::vector<std::string> CapturedLog::Texts(const std::string& tag) const {
  // The tag is matched with a blank on each side; for tag "Debug", the line "... [Debug] x" gives
  // "x". Lines without the header are skipped.
  const std::string header = " [" + tag + "] ";
  std::vector<std::string> texts;
  for (const std::string& line : fLines) {
    const auto at = line.find(header);
    if (at != std::string::npos)
      texts.push_back(line.substr(at + header.size()));
  }
  return texts;
}

int CapturedLog::Count(const std::string& text) const {
  // Counts lines, not occurrences: a line holding the text twice adds one.
  return static_cast<int>(std::count_if(fLines.begin(), fLines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

std::string CapturedLog::All() const {
  std::string all;
  for (const std::string& line : fLines)
    all += line + "\n";
  return all;
}

}  // namespace brevora::test_support
