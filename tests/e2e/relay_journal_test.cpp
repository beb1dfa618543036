// The relay under the service manager with its log file switched off: the
// error of a failed run still reaches the journal as a record of its own,
// with its priority and the run's exit code. The records go to a datagram
// socket of the test's own (the journal's test seam), in the journal's own
// datagram form.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sysexits.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/date_time.h"
#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::CliProgram;
using test_support::ProgramResult;
using test_support::RunProgram;
using test_support::TempFolder;

// A bound datagram socket; the records that reached it.
class JournalSocket {
 public:
  explicit JournalSocket(const std::string& path) : fPath(path) {
    fFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound = ::bind(fFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~JournalSocket() { ::close(fFd); }
  JournalSocket(const JournalSocket&) = delete;
  JournalSocket& operator=(const JournalSocket&) = delete;

  std::vector<std::string> Records() const {
    std::vector<std::string> records;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::recv(fFd, buffer, sizeof buffer, 0)) > 0)
      records.emplace_back(buffer, static_cast<size_t>(n));
    return records;
  }
  bool bound = false;

 private:
  std::string fPath;
  int fFd = -1;
};

TEST(RelayJournalTest, AFailedRunReachesTheJournalWithTheLogOff) {
  TempFolder store, data, sockets;
  fs::create_directories(data.path() / "Tolvane/Brevora");
  // A rule without a mailbox that is due: its run fails.
  std::ofstream(data / "Tolvane/Brevora/Brevora.xml")
      << "<Brevora><Instances><Instance name=\"Standard\"><Schedules><Schedule>"
      << "<Schedulename>S</Schedulename><RunDailyAt>1899-12-30 03:00:00</RunDailyAt>"
      << "<RunEveryXMinutes>true</RunEveryXMinutes><RunMinutes>720</RunMinutes>"
      << "</Schedule></Schedules></Instance></Instances></Brevora>\n";
  std::ostringstream state;
  state.precision(17);
  state << "Standard\t" << NowDateTime() - 0.9 << "\t0 0 0 0 0 0\n";
  std::ofstream(data / "Tolvane/Brevora/relay.state") << state.str();

  const std::string path = sockets / "journal.socket";
  JournalSocket journal(path);
  ASSERT_TRUE(journal.bound) << std::strerror(errno);
  // The error output is the journal's stream, as under the service manager.
  const ProgramResult result = RunProgram(
      "/bin/sh",
      {"-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" serve --once",
       CliProgram()},
      {{"BREVORA_REGISTRY_DIR", store.str()},
       {"BREVORA_COMMON_DATA_DIR", data.str()},
       {"BREVORA_TEST_JOURNAL_SOCKET", path}});
  EXPECT_EQ(result.exitCode, EX_UNAVAILABLE) << result.err;

  const std::vector<std::string> records = journal.Records();
  std::string all;
  bool failureRecorded = false;
  for (const std::string& record : records) {
    all += record + "----\n";
    failureRecorded =
        failureRecorded || (record.find("PRIORITY=3\n") != std::string::npos &&
                            record.find("SYSLOG_IDENTIFIER=brevora\n") != std::string::npos &&
                            record.find("ended with exit code 69") != std::string::npos);
  }
  EXPECT_TRUE(failureRecorded) << all << result.err;
  EXPECT_EQ(result.err.find("ended with exit code 69"), std::string::npos)
      << "a line the journal took is not written twice\n"
      << result.err;
}

}  // namespace
}  // namespace brevora
