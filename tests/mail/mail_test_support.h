#pragma once
// What the tests of mailbox reading and outgoing mail share: the servers, a
// captured log with a settings store of its own, the two settings the mail
// connections read, and the protocol trace.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "foundation/qs_ini.h"
#include "mail/captured_log.h"
#include "support/read_file.h"
#include "support/sandbox.h"
#include "support/test_servers.h"
#include "workflow/request_mail.h"

namespace brevora::mail_test {

using test_support::ReadWholeFile;
using test_support::ScopedEnv;
using test_support::StoredMail;
using test_support::TempFolder;
using test_support::TestMailbox;
using test_support::TestServers;

inline void SetExtraCAFile(const std::string& path) {
  TQSIni().sTLSCAFile.SetAsString(path);
}
inline void SetTimeout(int seconds) {
  TQSIni().iTimeout.SetAsInteger(seconds);
}

inline std::string Base64(const std::string& text) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    unsigned value = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size())
      value |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size())
      value |= static_cast<unsigned char>(text[i + 2]);
    out += table[(value >> 18) & 63];
    out += table[(value >> 12) & 63];
    out += i + 1 < text.size() ? table[(value >> 6) & 63] : '=';
    out += i + 2 < text.size() ? table[value & 63] : '=';
  }
  return out;
}

// Switches the protocol trace on for the life of the object.
class TraceFile {
 public:
  TraceFile() : fEnv("BREVORA_MAIL_TRACE", (fFolder / "trace.txt").c_str()) {}
  std::string Text() const { return ReadWholeFile(fFolder / "trace.txt"); }
  std::filesystem::path Path() const { return fFolder.path() / "trace.txt"; }

 private:
  TempFolder fFolder;
  ScopedEnv fEnv;
};

// How a test reads a mailbox: the arguments of ReadFromMailServer.
struct MailboxAccess {
  int poType = 1;  // 0 POP3, else IMAP
  std::string listener = "imap";
  bool useSSL = false;
  std::string method;
  std::string tls;
};

class MailTest : public ::testing::Test {
 protected:
  MailTest() : servers(TestServers::Get()) {}

  // Reads one mail of the box as a workflow run does.
  int Read(TRequestMail& mail, const MailboxAccess& access, const std::string& user,
           const std::string& password) {
    const auto start = std::chrono::steady_clock::now();
    const int result = mail.ReadFromMailServer("Rule", access.poType, servers.host(),
                                               servers.port(access.listener), user, password,
                                               access.useSSL, access.method, access.tls);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
  }
  int Read(TRequestMail& mail, const MailboxAccess& access, const TestMailbox& box) {
    return Read(mail, access, box.user(), box.password());
  }

  CapturedLog log;
  TestServers servers;
  double seconds = 0;  // how long the last Read took
};

}  // namespace brevora::mail_test
