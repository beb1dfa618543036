#pragma once
// A service that did not answer a call at all (no connection, no answer in
// time) counts as down for the rest of a run: the run asks it nothing more,
// answers the remaining requests at once with the "try later" response, and
// tells the supervisor once at the end, naming every request the silence
// cost (the one that met it too), instead of once per request.

#include <string>
#include <string_view>
#include <vector>

namespace brevora {

class SilentService {
 public:
  bool Down() const { return fDown; }
  void MarkDown() { fDown = true; }
  // A request answered with the "try later" response because the service
  // was silent (sender: the mail's From, serial: the request's entry key);
  // withoutAsking: the service was not asked for it.
  void AddRequest(std::string_view sender, std::string_view serial, bool withoutAsking);
  const std::vector<std::string>& Requests() const { return fRequests; }
  int AnsweredWithoutAsking() const { return fWithoutAsking; }
  // The supervisor's notice: its first line says what happened.
  std::string NoticeText(std::string_view ruleName, std::string_view serviceAddress) const;

 private:
  bool fDown = false;
  int fWithoutAsking = 0;
  std::vector<std::string> fRequests;
};

}  // namespace brevora
