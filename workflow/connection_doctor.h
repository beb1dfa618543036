#pragma once
// The connection doctor: tries every server a rule talks to, step by step and
// with the connection settings a workflow run and an upload use, and says
// for each step whether it worked and, when not, what that means and which
// setting to change.
//
// It changes nothing anywhere: no mail is fetched, marked, deleted or sent
// (the mailbox is only selected and searched, the SMTP session ends after
// NOOP), the activation service is only asked for its version (never for
// keys, which would use up an activation), and no folder is created on the
// hosting server. Every step is bounded by a time limit, so a server that
// stalls cannot hold the doctor.

#include <string>
#include <string_view>
#include <vector>

namespace brevora {

class TInstance;

enum class DoctorStatus { Ok, Failed, Skipped };

// What a failed step points at.
enum class DoctorFault {
  None,
  // The rule's settings cannot work as they are (no server name, no port, an
  // unreadable CA file); nothing was contacted for this step.
  Configuration,
  // A server could not be reached, or it refused or failed the step.
  Service,
};

struct DoctorStep {
  std::string service;  // "mailbox", "smtp", "service", "ftp"
  std::string step;     // "connect", "tls", "login", "select", ...
  DoctorStatus status = DoctorStatus::Ok;
  DoctorFault fault = DoctorFault::None;
  // What the step found; for a failure what it means and what to change,
  // naming the setting; for a skipped step why.
  std::string detail;
};

struct DoctorLimits {
  // The most any one step may wait, in seconds, whatever the settings allow.
  int stepSeconds = 20;
  // The hosting server's FTP port.
  int ftpPort = 21;
};

// "ok", "fail", "skipped".
std::string_view DoctorStatusWord(DoctorStatus status);

// The rule's mailbox: connect, tls, login, select (IMAP) or stat (POP3).
std::vector<DoctorStep> ExamineMailbox(const TInstance& rule, const DoctorLimits& limits);
// The rule's SMTP server: connect, tls, ehlo, auth.
std::vector<DoctorStep> ExamineSmtpServer(const TInstance& rule, const DoctorLimits& limits);
// The activation service: reach (HTTP, TLS, the rule's proxy) and answer.
std::vector<DoctorStep> ExamineActivationService(const TInstance& rule, const DoctorLimits& limits);
// The hosting server: connect, login, folder.
std::vector<DoctorStep> ExamineHostingServer(const TInstance& rule, const DoctorLimits& limits);
// All four, in that order.
std::vector<DoctorStep> ExamineConnections(const TInstance& rule, const DoctorLimits& limits);

}  // namespace brevora
