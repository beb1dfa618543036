#pragma once
// What the connection doctor's checks share: the report of one service's
// steps, the log lines of a finished report, and the words of the advice
// that more than one server gets. Used by connection_doctor.cpp (the
// activation service and the hosting server) and
// connection_doctor_mail.cpp (the mailbox and the SMTP server).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/text_utils.h"
#include "logging/app_log.h"
#include "workflow/connection_doctor.h"

namespace brevora::doctor {

inline constexpr const char* kSetCaFile =
    "set TLSCAFile (brevora settings set user 'Software\\Tolvane\\Brevora\\TLSCAFile' string "
    "FILE) to the CA certificate that signed the server's certificate";

inline bool IsBlankText(std::string_view text) {
  return TrimControlAndBlank(text).empty();
}

inline bool IsPortNumber(int port) {
  return port >= 1 && port <= 65535;
}

inline std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The steps of one service, filled in their order.
class StepReport {
 public:
  explicit StepReport(std::string service) : fService(std::move(service)) {}

  void Ok(std::string_view step, std::string detail) {
    Add(step, DoctorStatus::Ok, DoctorFault::None, std::move(detail));
  }
  void Fail(std::string_view step, DoctorFault fault, std::string detail) {
    Add(step, DoctorStatus::Failed, fault, std::move(detail));
  }
  void Skip(std::string_view step, std::string detail) {
    Add(step, DoctorStatus::Skipped, DoctorFault::None, std::move(detail));
  }
  // The steps after a failed one.
  void SkipAfter(std::string_view failedStep, const std::vector<std::string_view>& steps) {
    for (std::string_view step : steps)
      Skip(step, "not tried: the step \"" + std::string(failedStep) + "\" failed");
  }

  std::vector<DoctorStep> Steps() && { return std::move(fSteps); }

 private:
  void Add(std::string_view step, DoctorStatus status, DoctorFault fault, std::string detail) {
    fSteps.push_back({fService, std::string(step), status, fault, std::move(detail)});
  }

  std::string fService;
  std::vector<DoctorStep> fSteps;
};

inline void LogSteps(const std::vector<DoctorStep>& steps) {
  for (const DoctorStep& step : steps)
    applog::Debug("Connection doctor: " + step.service + " " + step.step + ": " +
                  std::string(DoctorStatusWord(step.status)) +
                  (step.detail.empty() ? "" : ": " + step.detail));
}

}  // namespace brevora::doctor
