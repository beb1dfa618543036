/*
 * Plays back one scripted mail session over a loopback TCP socket for tests. The constructor
 * parses the trace into client and server lines, binds a listener to a kernel-chosen port and
 * starts a thread running Serve. Serve accepts one client, sends each server line, and reads and
 * matches each client line in order. It reports through the atomic fDone and fWholeScript flags
 * and through the first failure text, kept under fLock. WholeScriptUsed waits on those flags,
 * Mismatch reads the text, and the destructor joins the thread before closing the listener.
 */
#include "support/trace_replay_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace brevora::test_support {
namespace {

constexpr const char* kMask = "****";

// Reads one line (without CR LF) from the socket; false when the peer hung
// up or nothing came within ten seconds.
bool ReadLine(int fd, std::string& pending, std::string& line) {
  // Bytes read past the first newline stay in pending for the next call, so one read that holds
  // several lines loses none of them.
  for (;;) {
    const auto end = pending.find('\n');
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      pending.erase(0, end + 1);
      return true;
    }
    pollfd readable{fd, POLLIN, 0};
    // Waits at most ten seconds for data; a timeout or a poll error counts as a silent client.
    if (poll(&readable, 1, 10000) <= 0)
      return false;
    char buffer[4096];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0)
      return false;
    pending.append(buffer, static_cast<size_t>(count));
  }
}

bool SendLine(int fd, const std::string& text) {
  const std::string line = text + "\r\n";
  size_t sent = 0;
  while (sent < line.size()) {
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE; the loop repeats
    // until partial sends add up to the whole line.
    const ssize_t count = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (count <= 0)
      return false;
    sent += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

bool TraceLineMatches(const std::string& scripted, const std::string& received) {
  const auto mask = scripted.find(kMask);
  if (mask == std::string::npos)
    return scripted == received;
  // Only the text before the mask must match; anything, including nothing, may follow it. For
  // example "PASS ****" matches "PASS abc" and "PASS ", but not "PAS".
  return received.compare(0, mask, scripted, 0, mask) == 0 && received.size() >= mask;
}

std::vector<TraceReplayServer::Line> TraceReplayServer::ScriptOf(const std::string& trace) {
  std::vector<Line> script;
  std::istringstream lines(trace);
  std::string line;
  bool started = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // The first "# connection" note opens the session and the second one ends parsing; a C: or S:
    // line before any note also counts as the start, so the first note after it already ends the
    // script.
    if (line.rfind("# connection", 0) == 0) {
      if (started)
        break;  // the next connection's session
      started = true;
      continue;
    }
    if (line.rfind("C: ", 0) == 0 || line.rfind("S: ", 0) == 0) {
      started = true;
      // Drops the three-character prefix and keeps only the protocol text.
      script.push_back({line[0] == 'C', line.substr(3)});
    }
  }
  return script;
}

TraceReplayServer::TraceReplayServer(const std::string& trace) : fScript(ScriptOf(trace)) {
  fListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back
  // into address; the backlog of 1 fits the single connection Serve accepts.
  if (fListener < 0 || bind(fListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(fListener, 1) != 0 ||
      getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fListener >= 0)
      close(fListener);
    throw std::runtime_error("the replay server cannot listen on 127.0.0.1");
  }
  fPort = ntohs(address.sin_port);
  // Started last, so the thread sees fScript, fListener and fPort already set.
  fThread = std::thread([this] { Serve(); });
}

TraceReplayServer::~TraceReplayServer() {
  // The join waits for Serve to return, which during a live session can take up to the ten-second
  // read timeout.
  shutdown(fListener, SHUT_RDWR);
  if (fThread.joinable())
    fThread.join();
  close(fListener);
}

void TraceReplayServer::Fail(std::string text) {
  std::lock_guard lock(fLock);
  // Only the first failure is kept; later ones in the same session are dropped.
  if (fMismatch.empty())
    fMismatch = std::move(text);
}

void TraceReplayServer::Serve() {
  pollfd incoming{fListener, POLLIN, 0};
  // Waits up to ten seconds for the client to connect.
  const int client =
      poll(&incoming, 1, 10000) > 0 ? accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (client < 0) {
    Fail("no client connected");
    fDone = true;
    return;
  }
  std::string pending;
  size_t at = 0;
  // The trace keeps a POP3 mail as the program got it: without the dots the
  // server doubles and the line of one dot that ends it. Put both back.
  bool inPop3Mail = false;
  bool statusSent = false;
  for (; at < fScript.size(); ++at) {
    const Line& line = fScript[at];
    if (!line.fromClient) {
      // The first server line after a RETR or TOP is its status and goes out unchanged; every
      // later one is a body line, sent with its leading dot doubled. For example C: RETR 1, S:
      // +OK, S: .x, C: QUIT sends "+OK", then "..x", then "." before reading QUIT.
      const bool bodyLine = inPop3Mail && statusSent;
      statusSent = true;
      if (!SendLine(client, bodyLine && line.text.starts_with(".") ? "." + line.text : line.text))
        break;
      // The mail ends at the last server line before the next client line, or at the script's end;
      // the terminating dot line is added there.
      if (inPop3Mail && (at + 1 == fScript.size() || fScript[at + 1].fromClient)) {
        inPop3Mail = false;
        if (!SendLine(client, "."))
          break;
      }
      continue;
    }
    // Every client line resets the POP3 state, so only a RETR or TOP turns body handling on for
    // the answer that follows it.
    inPop3Mail = line.text.starts_with("RETR ") || line.text.starts_with("TOP ");
    statusSent = false;
    std::string received;
    if (!ReadLine(client, pending, received)) {
      Fail("the client hung up or went silent before script line " + std::to_string(at + 1) +
           ": C: " + line.text);
      break;
    }
    if (!TraceLineMatches(line.text, received)) {
      Fail("script line " + std::to_string(at + 1) + " expected C: " + line.text +
           "\n                received C: " + received);
      break;
    }
  }
  // True only if the loop ran past the last line without a break.
  fWholeScript = at == fScript.size();
  close(client);
  fDone = true;
}

bool TraceReplayServer::WholeScriptUsed() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls fDone every 10 ms for at most ten seconds; the result is false if the session is still
  // running then.
  while (!fDone && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fDone && fWholeScript;
}

std::string TraceReplayServer::Mismatch() const {
  std::lock_guard lock(fLock);
  return fMismatch;
}

}  // namespace brevora::test_support
