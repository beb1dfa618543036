#pragma once
// The scenario file of the activation service emulator: how it answers the
// calls for each entry key.
//
//   # comment
//   *          code=0                      every key without a line of its own
//   K-3015     code=3015 message="No such key"
//   K-KEYS     keys=K1;a;K2;b
//   K-SLOW     delay=1500
//   K-DOWN     mode=fault
//
// A line is an entry key (or "*") and settings name=value, separated by
// blanks; a value with blanks goes between double quotes; a word that starts
// with "#" begins a comment. Settings:
//   code=N           Returncode of CheckModule (and of the other record calls)
//   keys=TEXT        Keys; default: generated keys when code is 0, else none
//   message=TEXT     Errormessage
//   ack=N            Ack (default: a new number per call)
//   delay=MS         wait so long before answering
//   mode=M           answer | fault | http500 | not-xml | no-result | hang |
//                    huge (a well-formed answer of 50 MB) |
//                    entity (keys "&j;", an entity XML does not define)
//   ticket-skew=S    seconds added to the moment of the returned ticket
//   ticket=TEXT      the returned ticket as given instead of a made one
//   ack-mode=M, ack-code=N   the same for the Acknowledge of this key's answer
//   ci-mode=M,  ci-code=N    the same for SendCustomerinfo with this key
// Without a file, or for a key without a line and without "*", every call
// succeeds with generated keys.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brevora::emulator {

enum class AnswerMode { Answer, Fault, Http500, NotXml, NoResult, Hang, Huge, Entity };

// "answer", "fault", ...; nothing for an unknown word.
std::optional<AnswerMode> AnswerModeFromText(std::string_view text);
std::string_view AnswerModeText(AnswerMode mode);

struct Outcome {
  AnswerMode mode = AnswerMode::Answer;
  int32_t code = 0;
  std::optional<std::string> keys;
  std::optional<std::string> message;
  std::optional<int32_t> ack;
  int delayMs = 0;
  // Delays of one operation only (instead of delayMs), so a client can be
  // caught between two calls of one request.
  std::optional<int> ackDelayMs;
  std::optional<int> ciDelayMs;
  double ticketSkewSeconds = 0;
  std::optional<std::string> ticket;
  AnswerMode ackMode = AnswerMode::Answer;
  int32_t ackCode = 0;
  AnswerMode ciMode = AnswerMode::Answer;
  int32_t ciCode = 0;
};

class Scenario {
 public:
  // Reads a scenario file; std::runtime_error naming the file and line when
  // it cannot be read.
  static Scenario FromFile(const std::string& path);
  static Scenario FromText(std::string_view text, std::string_view source);

  // The outcome for an entry key: its line, else "*", else the default.
  Outcome For(std::string_view entryKey) const;

 private:
  std::map<std::string, Outcome, std::less<>> fOutcomes;
};

}  // namespace brevora::emulator
