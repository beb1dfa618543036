#pragma once
// The limits a workflow run keeps, from the machine's settings under
// "\Software\Tolvane\Brevora" (written with their defaults when first read):
//   AnswerMaxTries     10   failed answers before an entry goes to quarantine
//   AnswerMaxHours     24   hours after the first failed answer, likewise
//   AnswerRetryMinutes 5    pause after the first failed answer; it doubles
//                           with every further failure, up to 6 hours (0:
//                           every run tries again)
//   RunLockWaitSeconds 30   how long a run waits for another run of its rule
//   MaxMailSizeMB      25   a larger mail is not taken apart but quarantined
//   MaxMimeParts       1000 likewise a mail with more MIME parts

#include <chrono>
#include <cstdint>

namespace brevora {

struct RunLimits {
  int answerMaxTries = 10;
  int answerMaxHours = 24;
  int answerRetryMinutes = 5;
  int runLockWaitSeconds = 30;
  int maxMailSizeMB = 25;
  int maxMimeParts = 1000;

  // The settings as stored (defaults where they cannot be read).
  static RunLimits FromSettings();

  // The pause before the next try after tries failed answers.
  std::chrono::seconds RetryPause(int tries) const;
};

}  // namespace brevora
