// The files a privileged run writes are never reached through a link or in
// a folder another user may write, and new folders get their mode whatever
// the umask. Links "planted by another user" are made by the user nobody
// (runuser) when the tests run as root.

#include "logging/safe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "logging/log.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::RegistrySandbox;
using test_support::TempFolder;

// Masks st_mode with 07777 so that only the permission, setuid, setgid and sticky bits remain and
// the file-type bits are dropped. A failed stat records a test failure, and the zero-initialised
// struct then makes the result 0.
unsigned ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Runs a shell command as the user nobody; false when that is not possible.
bool AsNobody(const std::string& command) {
  // Stderr is discarded, so a missing runuser or a missing nobody account shows only as a nonzero
  // status. std::system returns the wait status, so a command that runs but fails also gives
  // false.
  const std::string line = "runuser -u nobody -- sh -c '" + command + "' 2>/dev/null";
  return std::system(line.c_str()) == 0;
}

// Each case gets a fresh TempFolder. The arrange step shapes either the folder or the file's place
// before one OpenAppendSafely call.
TEST(SafeFile, LinksAndFoldersOthersMayWriteAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& file)> arrange;
    const char* problem;  // empty: the file opens
  };
  const std::vector<Case> cases = {
      {"a plain folder of our own", [](const fs::path&, const fs::path&) {}, ""},
      {"a link in the file's place",
       [](const fs::path& folder, const fs::path& file) {
         // The link points at "victim", which does not exist yet. If the open followed the link
         // and created its target, "victim" would appear, and the check below catches that.
         fs::create_symlink(folder / "victim", file);
       },
       "is a symbolic link"},
      {"a folder in the file's place",
       [](const fs::path&, const fs::path& file) { fs::create_directory(file); },
       "not a regular file"},
      {"a named pipe in the file's place",
       [](const fs::path&, const fs::path& file) { ::mkfifo(file.c_str(), 0600); },
       "not a regular file"},
      {"a folder every user may write",
       [](const fs::path& folder, const fs::path&) { fs::permissions(folder, fs::perms::all); },
       "may be written by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path file = folder.path() / "brevora.log";
    c.arrange(folder.path(), file);
    std::string problem;

    // A negative descriptor means the open was refused, and problem then carries the reason the
    // cases match on.
    const int fd = OpenAppendSafely(file.string(), 0600, problem);

    // The test is for an empty problem string, which marks the one case that must open.
    if (*c.problem == '\0') {
      EXPECT_GE(fd, 0) << problem;
      EXPECT_EQ(ModeOf(file), 0600u);
    } else {
      EXPECT_LT(fd, 0);
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      // This check only bites in the link case. In every other case nothing ever names "victim",
      // so it holds trivially there.
      EXPECT_FALSE(fs::exists(folder.path() / "victim")) << "the link was followed";
    }
    // Only a descriptor that actually opened is closed, because refused cases return a negative
    // value.
    if (fd >= 0)
      ::close(fd);
  }
}

TEST(SafeFile, LinkPlantedByAnotherUserIsNeverFollowedByRoot) {
  // Only root can switch to nobody with runuser, and only a run as root makes a link from another
  // user dangerous.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root (runuser)";
  TempFolder place;
  // A folder the user nobody may write, as a misconfigured log folder is.
  const fs::path shared = place.path() / "shared";
  fs::create_directory(shared);
  // Leaves place at 0711, so nobody can pass through it to reach shared but cannot list it or
  // write in it. The victim therefore lies outside nobody's reach.
  fs::permissions(place.path(),
                  fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  // Gives shared mode 1777, world-writable with the sticky bit, which is what lets nobody create
  // the link there.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const fs::path victim = place.path() / "victim";
  // Known content, so that the final read proves the file was neither truncated nor appended to.
  std::ofstream(victim) << "root's file\n";
  ASSERT_TRUE(AsNobody("ln -s " + victim.string() + " " + (shared / "brevora.log").string()))
      << "runuser is needed";
  ASSERT_TRUE(fs::is_symlink(shared / "brevora.log"));

  // Both openers must refuse. The folder's openness is the reason they report here, ahead of the
  // link itself.
  for (auto* open : {&OpenAppendSafely, &OpenReadWriteSafely}) {
    std::string problem;
    EXPECT_LT(open((shared / "brevora.log").string(), 0600, problem), 0);
    EXPECT_NE(problem.find("may be written by other users"), std::string::npos) << problem;
  }
  // Even in a folder of its own a link is refused.
  fs::permissions(shared, fs::perms::owner_all, fs::perm_options::replace);
  std::string problem;
  EXPECT_LT(OpenAppendSafely((shared / "brevora.log").string(), 0600, problem), 0);
  EXPECT_NE(problem.find("symbolic link"), std::string::npos) << problem;
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "root's file\n");
}

TEST(SafeFile, FoldersGetTheirModeWhateverTheUmask) {
  // With mask 0 a plain mkdir would give exactly 0750, 022 would leave it unchanged, and 077 would
  // cut it to 0700. MakeFolders must give 0750 under all three.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    TempFolder folder;
    const mode_t old = ::umask(mask);
    std::string error;
    const bool made = MakeFolders((folder.path() / "a/b/c").string(), 0750, error);
    ::umask(old);
    ASSERT_TRUE(made) << error;
    // Checks the topmost and deepest new folders. Both must get the full 0750.
    EXPECT_EQ(ModeOf(folder.path() / "a"), 0750u);
    EXPECT_EQ(ModeOf(folder.path() / "a/b/c"), 0750u);
  }
}

TEST(SafeFile, LogFolderUnderAnOpenUmaskIsNotOpenToAll) {
  RegistrySandbox sandbox;
  TempFolder place;
  const fs::path logs = place.path() / "state" / "brevora" / "log";
  // With umask 0, a folder created with a plain 0777 mkdir would be open to everyone. That is the
  // situation this test guards against.
  const mode_t old = ::umask(0);
  {
    // The inner block ends the log's life before the umask is restored and before the folder modes
    // are checked.
    TLog log(RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log", "Brevora 1.0.0 (1)",
             "");
    // The trailing slash marks the path as a folder. None of state/brevora/log exists yet, so the
    // log has to create all three levels.
    log.SetLogPath(logs.string() + "/");
    log.SetLoggingEnabled(true);
    log.Info("first line");
    EXPECT_TRUE(fs::exists(log.CurrentFileName())) << log.CurrentFileName();
    EXPECT_EQ(ModeOf(log.CurrentFileName()), 0600u);
  }
  ::umask(old);
  // The deepest log folder and the first folder created under place, "state", must both be 0700
  // despite the zero umask.
  EXPECT_EQ(ModeOf(logs), 0700u);
  EXPECT_EQ(ModeOf(place.path() / "state"), 0700u);
}

}  // namespace
}  // namespace brevora
