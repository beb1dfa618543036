// A protocol trace written by BREVORA_MAIL_TRACE against the real server,
// played back by the scripted replay server to the same steps: the session
// matches line for line, and a step that changed is named where it differs.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/read_file.h"
#include "support/sandbox.h"
#include "support/test_servers.h"
#include "support/trace_replay_server.h"
#include "workflow/mail_connection.h"

namespace brevora {
namespace {

using test_support::ReadWholeFile;
using test_support::ScopedEnv;
using test_support::TempFolder;
using test_support::TestMailbox;
using test_support::TestServers;
using test_support::TraceLineMatches;
using test_support::TraceReplayServer;

struct Session {
  bool ok = false;
  std::string body;
  std::string failure;
};

// Logs in by POP3, asks the size and reads mail 1 with the command given.
Session ReadFirstMail(int port, const TestMailbox& mailbox, const std::string& sizeCommand) {
  MailConnectionSettings settings;
  settings.protocol = MailProtocol::Pop3;
  settings.host = "127.0.0.1";
  settings.port = port;
  settings.user = mailbox.user();
  settings.password = mailbox.password();
  settings.timeoutSeconds = 10;
  Session session;
  MailConnection connection(settings);
  session.ok = connection.Perform("/", sizeCommand, false) && connection.Perform("/1", "", true);
  session.body = connection.Body();
  session.failure = connection.Failure();
  return session;
}

TEST(TraceReplay, ACapturedSessionPlaysBackLineForLine) {
  const TestServers servers = TestServers::Get();
  TestMailbox mailbox(servers);
  mailbox.PutMails(1, 1);
  TempFolder folder;
  const std::string trace = folder / "trace.txt";
  Session recorded;
  {
    ScopedEnv tracing("BREVORA_MAIL_TRACE", trace.c_str());
    recorded = ReadFirstMail(servers.port("pop3_no_starttls"), mailbox, "STAT");
  }
  ASSERT_TRUE(recorded.ok) << recorded.failure;
  const std::string script = ReadWholeFile(trace);
  EXPECT_NE(std::string::npos, script.find("****")) << script;
  EXPECT_EQ(std::string::npos, script.find(mailbox.password())) << "the trace masks the password";

  TraceReplayServer replay(script);
  const Session replayed = ReadFirstMail(replay.Port(), mailbox, "STAT");
  EXPECT_TRUE(replayed.ok) << replayed.failure;
  EXPECT_TRUE(replay.WholeScriptUsed()) << replay.Mismatch();
  EXPECT_EQ(recorded.body, replayed.body);

  // The code changed a step: the replay names the line where it differs.
  TraceReplayServer changed(script);
  const Session differs = ReadFirstMail(changed.Port(), mailbox, "LIST");
  EXPECT_FALSE(differs.ok);
  EXPECT_FALSE(changed.WholeScriptUsed());
  EXPECT_NE(std::string::npos, changed.Mismatch().find("expected C: STAT")) << changed.Mismatch();
  EXPECT_NE(std::string::npos, changed.Mismatch().find("received C: LIST")) << changed.Mismatch();
}

TEST(TraceReplay, AMaskedSecretMatchesWhateverTheClientSends) {
  struct Case {
    const char* scripted;
    const char* received;
    bool matches;
  };
  for (const Case& c :
       {Case{"PASS ****", "PASS secret", true}, Case{"PASS ****", "PASS ", true},
        Case{"PASS ****", "USER secret", false},
        Case{"A001 AUTHENTICATE PLAIN ****", "A001 AUTHENTICATE PLAIN AGZvbwBi", true},
        Case{"STAT", "STAT", true}, Case{"STAT", "STAT ", false}, Case{"STAT", "LIST", false}}) {
    EXPECT_EQ(c.matches, TraceLineMatches(c.scripted, c.received))
        << c.scripted << " / " << c.received;
  }
}

}  // namespace
}  // namespace brevora
