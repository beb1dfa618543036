// "brevora demo" as an operator runs it: local servers and the emulator come
// up, the answer mail is printed, and afterwards nothing of the demo is left:
// no process, no open port, no folder, and the operator's own settings and
// rule file are as they were.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/read_file.h"
#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::CliProgram;
using test_support::ProgramResult;
using test_support::ReadWholeFile;
using test_support::RunProgram;
using test_support::StartedProgram;
using test_support::TempFolder;

// Every file below the folder with its content.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[entry.path().string()] = ReadWholeFile(entry.path());
  }
  return files;
}

// The processes whose command line names something below the folder.
std::vector<std::string> ProcessesMentioning(const std::string& folder) {
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::string line;
    try {
      line = ReadWholeFile(entry.path() / "cmdline");
    } catch (const std::ios_base::failure&) {
      continue;  // the process ended while the list was read
    }
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(folder) != std::string::npos)
      found.push_back(pid + ": " + line);
  }
  return found;
}

bool Accepts(int port) {
  const int socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      ::connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socketFd);
  return connected;
}

// The ports the demo said it used ("127.0.0.1:N").
std::vector<int> PortsNamedIn(const std::string& output) {
  std::vector<int> ports;
  const std::regex pattern("127\\.0\\.0\\.1:([0-9]+)");
  for (std::sregex_iterator it(output.begin(), output.end(), pattern), end; it != end; ++it)
    ports.push_back(std::stoi((*it)[1]));
  return ports;
}

std::string WorkingFolderNamedIn(const std::string& output) {
  std::smatch match;
  if (std::regex_search(output, match, std::regex("working in ([^\n]+)\n")))
    return match[1];
  return "";
}

class DemoCommandTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  DemoCommandTest() {
    AddEnvironment("TMPDIR", temp.str());
    // The operator's own configuration: a settings store and a rule file.
    const fs::path rules = data.path() / "Tolvane/Brevora";
    fs::create_directories(rules);
    std::ofstream(rules / "Brevora.xml")
        << "<Brevora><Instances><Instance name=\"Live\"><IncEMailServer>mail.vendor.example"
           "</IncEMailServer></Instance></Instances></Brevora>\n";
    const ProgramResult stored = RunProgram(
        CliProgram(), {"settings", "set", "--new", "machine", "Demo\\Marker", "string", "operator"},
        Environment());
    EXPECT_EQ(stored.exitCode, 0) << stored.err;
    before = Snapshot(store.path());
    beforeRules = Snapshot(data.path());
  }

  test_support::EnvironmentList Environment(const test_support::EnvironmentList& extra = {}) const {
    test_support::EnvironmentList environment = ProgramSandbox::Environment();
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
  }

  // Nothing of the demo is left, and the operator's files are as they were.
  void ExpectNothingLeft(const std::string& output) {
    const std::string folder = WorkingFolderNamedIn(output);
    if (!folder.empty()) {
      EXPECT_FALSE(fs::exists(folder)) << folder;
    }
    EXPECT_TRUE(fs::is_empty(temp.path())) << "left in " << temp.str();
    EXPECT_EQ(ProcessesMentioning(temp.str()), std::vector<std::string>());
    for (const int port : PortsNamedIn(output))
      EXPECT_FALSE(Accepts(port)) << "port " << port << " still open";
    EXPECT_EQ(Snapshot(store.path()), before);
    EXPECT_EQ(Snapshot(data.path()), beforeRules);
  }

  TempFolder temp;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> beforeRules;
};

TEST_F(DemoCommandTest, PrintsTheAnswerWithTheKeysAndLeavesNothingBehind) {
  const ProgramResult result =
      StartedProgram(CliProgram(), {"demo"}, Environment()).Wait(std::chrono::seconds(180));

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // The servers and the emulator were up.
  EXPECT_GE(PortsNamedIn(result.out).size(), 5u) << result.out;
  // The run answered the request, and the answer is printed.
  EXPECT_NE(result.out.find("The SMTP server took the answer mail(s)."), std::string::npos)
      << result.out;
  const size_t answer = result.out.find("[7/7] the answer mail to requester@customer.example");
  ASSERT_NE(answer, std::string::npos) << result.out;
  EXPECT_NE(result.out.find("DEMO-4711-0815-2026", answer), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\nTo: ", answer), std::string::npos) << result.out;
  ExpectNothingLeft(result.out);
}

// The same relay on OAuth 2.0 on both sides: the mailbox and the SMTP server take tokens from
// the stand-in endpoint, which the rule's client-credentials grant asks.
TEST_F(DemoCommandTest, OnOAuthTheRequestIsAnsweredToo) {
  const ProgramResult result = StartedProgram(CliProgram(), {"demo", "--oauth"}, Environment())
                                   .Wait(std::chrono::seconds(180));

  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("OAuth 2.0 on both sides: IMAP 127.0.0.1:"), std::string::npos)
      << result.out;
  const size_t answer = result.out.find("[7/7] the answer mail to requester@customer.example");
  ASSERT_NE(answer, std::string::npos) << result.out;
  EXPECT_NE(result.out.find("DEMO-4711-0815-2026", answer), std::string::npos) << result.out;
  ExpectNothingLeft(result.out);
}

TEST_F(DemoCommandTest, FailingStepsSayWhyAndLeaveNothingBehind) {
  // A servers folder whose check reports a missing package.
  TempFolder lacking;
  std::ofstream(lacking / "servers.py")
      << "import sys\n"
         "print('servers: missing packages: python3-aiosmtpd dovecot-pop3d')\n"
         "sys.exit(3)\n";
  TempFolder empty;
  // A copy of the program with a rule file beside it, which start-up would read first.
  TempFolder beside;
  fs::copy_file(CliProgram(), beside.path() / "brevora");
  std::ofstream(beside / "Brevora.xml") << "<Brevora/>\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    int exitCode;
    std::vector<std::string> messages;
    std::string program = CliProgram();
  };
  const std::vector<Case> cases = {
      {"emulator missing",
       {{"BREVORA_DEMO_EMULATOR", "/nonexistent/activation-service-emulator"}},
       69,
       {"the activation service emulator: cannot start /nonexistent/activation-service-emulator",
        "No such file or directory"}},
      {"emulator ends at once",
       {{"BREVORA_DEMO_EMULATOR", "/bin/false"}},
       69,
       {"the activation service emulator did not start"}},
      {"packages missing",
       {{"BREVORA_DEMO_SERVERS", lacking.str()}},
       69,
       {"need packages that are not installed: python3-aiosmtpd dovecot-pop3d",
        "bash scripts/install-deps", "apt-get install python3-aiosmtpd dovecot-pop3d"}},
      {"servers missing",
       {{"BREVORA_DEMO_SERVERS", empty.str()}},
       69,
       {"the local test servers are not there: " + empty.str() + "/servers.py is missing"}},
      {"rule file beside the program",
       {},
       78,
       {beside / "Brevora.xml" + " lies beside the program"},
       beside / "brevora"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const ProgramResult result = StartedProgram(row.program, {"demo"}, Environment(row.environment))
                                     .Wait(std::chrono::seconds(120));
    EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
    for (const std::string& message : row.messages)
      EXPECT_NE(result.err.find(message), std::string::npos) << message << "\n" << result.err;
    ExpectNothingLeft(result.out);
  }
}

TEST_F(DemoCommandTest, InterruptStopsEverything) {
  StartedProgram demo(CliProgram(), {"demo"}, Environment());
  // Once the emulator runs (it starts after the servers), the demo is in the middle of its work.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool emulatorUp = false;
  while (!emulatorUp && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& process : ProcessesMentioning(temp.str() + "/brevora-demo-"))
      emulatorUp = emulatorUp || process.find("--call-log") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(emulatorUp);
  demo.Signal(SIGINT);
  const ProgramResult result = demo.Wait(std::chrono::seconds(60));

  EXPECT_EQ(result.exitCode, 130) << result.out << result.err;
  EXPECT_NE(result.err.find("stopped by SIGINT"), std::string::npos) << result.err;
  EXPECT_NE(result.out.find("stopped the servers and the emulator; removed"), std::string::npos)
      << result.out;
  ExpectNothingLeft(result.out);
}

}  // namespace
}  // namespace brevora
