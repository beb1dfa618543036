#pragma once
// While the relay runs, a rule's supervisor gets at most one notice an hour.
// A notice a run wants to send is kept (in a file beside the relay's state,
// so a restart loses none); after the rule's run, and at every later look,
// the kept notices of a rule go out together in one mail that names every
// one of them, once the hour since the rule's last notice is over. Fifty
// failed requests are then one mail, not fifty.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

class TInstance;

struct KeptNotice {
  int64_t at = 0;     // seconds since 1970
  std::string entry;  // the spool entry in hand when it was made; may be empty
  std::string subject;
  std::string text;
};

class SupervisorNoticeLimit {
 public:
  // What sends a notice: true when the SMTP server took it.
  using Send =
      std::function<bool(TInstance& rule, const std::string& subject, const std::string& text)>;

  explicit SupervisorNoticeLimit(std::string file,
                                 std::chrono::seconds interval = std::chrono::hours(1));

  const std::string& File() const { return fFile; }

  // Keeps a notice of the rule for its next mail.
  void Keep(const std::string& rule, std::string_view subject, std::string_view text);

  // Sends the rule's kept notices as one mail when there are any and the
  // interval since its last notice is over; true when one went out. A mail
  // that is not taken keeps them for the next try.
  bool SendKept(TInstance& rule, const Send& send);

  // When the rule's kept notices may go out (seconds since 1970); 0 when
  // none are kept.
  int64_t SendableAt(const std::string& rule);

  // The notices kept for a rule.
  std::vector<KeptNotice> Kept(const std::string& rule);

  // The subject and text of the mail that sends kept notices.
  static std::string MailSubject(const std::string& rule, const std::vector<KeptNotice>& kept);
  static std::string MailText(const std::string& rule, const std::vector<KeptNotice>& kept,
                              size_t dropped);

 private:
  struct RuleNotices {
    int64_t lastSent = 0;
    size_t dropped = 0;  // kept beyond the limit: counted, not named
    std::vector<KeptNotice> kept;
  };
  // The file is read before and written after every change, so what the
  // relay kept survives a restart.
  void Load();
  void Save();

  std::string fFile;
  std::chrono::seconds fInterval;
  std::map<std::string, RuleNotices> fRules;
};

// The limit the supervisor notices of this process go by, for the life of
// the object (the relay sets it); without one, every notice goes out at once.
class ScopedSupervisorNoticeLimit {
 public:
  explicit ScopedSupervisorNoticeLimit(SupervisorNoticeLimit& limit);
  ~ScopedSupervisorNoticeLimit();
  ScopedSupervisorNoticeLimit(const ScopedSupervisorNoticeLimit&) = delete;
  ScopedSupervisorNoticeLimit& operator=(const ScopedSupervisorNoticeLimit&) = delete;

 private:
  SupervisorNoticeLimit* fPrevious;
};

SupervisorNoticeLimit* CurrentSupervisorNoticeLimit();

}  // namespace brevora
