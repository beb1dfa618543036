#pragma once
// A scripted mail server on 127.0.0.1 that plays back a protocol trace as
// BREVORA_MAIL_TRACE writes it: "S: " lines are sent, "C: " lines must come
// from the client in that order, "# " lines are notes. A "****" in a C: line
// (a masked secret) matches whatever the client sent from there to the end of
// its line. So a session captured in the field becomes a regression test:
// play it to the code and check that the whole script was used.
//
// A POP3 mail (RETR, TOP) is sent in its wire form again: the trace keeps it
// as the program got it. IMAP literals are not rebuilt: replay IMAP sessions
// whose answers come as lines (SEARCH, STORE, EXAMINE).
//
// It serves one connection (a trace of several connections is split at its
// "# connection" notes; the first one is played) and stops at the end of the
// script, at the first line that differs, or when the client hangs up.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brevora::test_support {

class TraceReplayServer {
 public:
  // Throws std::runtime_error when it cannot listen.
  explicit TraceReplayServer(const std::string& trace);
  ~TraceReplayServer();
  TraceReplayServer(const TraceReplayServer&) = delete;
  TraceReplayServer& operator=(const TraceReplayServer&) = delete;

  int Port() const { return fPort; }
  // Waits up to ten seconds for the session to end; true when every line of
  // the script was played and matched.
  bool WholeScriptUsed();
  // What went wrong: the first line that differed (expected and received), or
  // the lines the client never reached.
  std::string Mismatch() const;

 private:
  struct Line {
    bool fromClient = false;
    std::string text;
  };
  static std::vector<Line> ScriptOf(const std::string& trace);
  void Serve();
  void Fail(std::string text);

  std::vector<Line> fScript;
  int fListener = -1;
  int fPort = 0;
  std::thread fThread;
  std::atomic<bool> fDone{false};
  std::atomic<bool> fWholeScript{false};
  mutable std::mutex fLock;
  std::string fMismatch;
};

// Whether a received client line matches the script's line ("****" matches
// the rest of the line).
bool TraceLineMatches(const std::string& scripted, const std::string& received);

}  // namespace brevora::test_support
