#pragma once
// The emulated activation service, apart from its HTTP server: it takes one
// received POST and gives the answer to send.
//
// It serves the eleven operations at any path. It checks that the SOAPAction
// names the operation of the body, and that each ticket it receives was made
// under the outgoing ticket key within one minute of its own clock; a call
// with a bad ticket is answered with return code 3050. The tickets it returns
// are made under the incoming ticket key. How each call ends comes from the
// scenario file, read again for every call so it can be edited while the
// emulator runs. Every received call is written as one JSON line to the call
// log before it is answered.

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "scenario.h"

namespace brevora::emulator {

// The return code of a call whose ticket was missing, unreadable or more
// than a minute off.
inline constexpr int32_t kTicketRejected = 3050;

struct ReceivedCall {
  std::string target;  // as in the request line (absolute when sent to a proxy)
  std::string soapAction;
  std::string contentType;
  std::string body;
};

struct Answer {
  int status = 200;
  std::string contentType = "text/xml; charset=utf-8";
  std::string body;
};

class EmulatedService {
 public:
  struct Options {
    std::string scenarioFile;  // empty: every call succeeds
    std::string callLogFile;   // empty: no call log
  };
  // Throws std::runtime_error when the scenario or the call log cannot be
  // opened.
  explicit EmulatedService(Options options);

  // Thread-safe.
  Answer Handle(const ReceivedCall& call);
  // Ends every hanging call (answered with status 503).
  void Stop();

 private:
  Scenario CurrentScenario();
  void WriteCallLog(const std::string& line);
  void WaitUntilStopped();
  int32_t NextAck(const std::string& entryKey);
  std::string EntryKeyOfAck(int32_t ack);

  Options fOptions;
  std::mutex fLock;  // guards the call log, the ack map and the counters
  std::ofstream fCallLog;
  std::map<int32_t, std::string> fAckKeys;
  int32_t fNextAck = 1000;
  int fSequence = 0;
  std::mutex fStopLock;
  std::condition_variable fStopped;
  bool fStopping = false;
};

}  // namespace brevora::emulator
