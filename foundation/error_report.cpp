/*
 * The sink lives in a function-local static, created on first use; ReportError does nothing while
 * it is empty.
 */
#include "foundation/error_report.h"

#include <utility>

namespace brevora {
namespace {
ErrorReportSink& Sink() {
  static ErrorReportSink sink;
  return sink;
}
}  // namespace

void SetErrorReportSink(ErrorReportSink sink) {
  Sink() = std::move(sink);
}

void ReportError(const ErrorReport& report) {
  if (Sink())
    Sink()(report);
}

}  // namespace brevora
