#pragma once
// A small seam through which foundation code reports errors to the log.
// The log installs its sink at start-up; until then reports go nowhere.

#include <functional>
#include <string>

namespace brevora {

// An error report as the log's ErrorOut block takes it.
struct ErrorReport {
  std::string code;    // e.g. "#qsfile004"; empty for a plain error line
  std::string output;  // the text of the report
  int errorClass = 4;  // ErrorOut class
  bool show = true;    // whether the report is meant to be shown
};

using ErrorReportSink = std::function<void(const ErrorReport&)>;

// Installs the sink (an empty function removes it). Not thread-safe: set it at
// start-up and shutdown only.
void SetErrorReportSink(ErrorReportSink sink);

// Hands a report to the sink, if one is installed.
void ReportError(const ErrorReport& report);

}  // namespace brevora
