/*
 * Resolves the program's folders from environment variables with fixed fallbacks and strips
 * trailing slashes from them. Filesystem checks use the error_code overloads, so a missing or
 * unreadable path answers false instead of throwing. OpenInShell starts the desktop opener as a
 * child process and returns without waiting for it.
 */
#include "foundation/folders.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "foundation/text_utils.h"

// posix_spawnp needs the process environment so that the opener inherits it.
extern char** environ;

namespace brevora {

namespace fs = std::filesystem;

namespace {
std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// A lone "/" is kept: "/tmp/" gives "/tmp", while "///" gives "/".
std::string WithoutTrailingDelimiter(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}
}  // namespace

std::string GetCommonAppDataFolder() {
  const std::string overridden = EnvironmentValue("BREVORA_COMMON_DATA_DIR");
  return WithoutTrailingDelimiter(overridden.empty() ? "/var/lib" : overridden);
}

std::string GetUserAppDataFolder() {
  const std::string xdg = EnvironmentValue("XDG_CONFIG_HOME");
  if (!xdg.empty())
    return WithoutTrailingDelimiter(xdg);
  const std::string home = EnvironmentValue("HOME");
  // Without HOME the answer is empty rather than a root-relative "/.config".
  if (home.empty())
    return {};
  return WithoutTrailingDelimiter(home) + "/.config";
}

std::string GetTempFolder() {
  const std::string tmp = EnvironmentValue("TMPDIR");
  return WithoutTrailingDelimiter(tmp.empty() ? "/tmp" : tmp);
}

std::string GetProgramFolder() {
  std::error_code error;
  // The /proc/self/exe link names the running program; if it cannot be read, the result is empty.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : program.parent_path().string();
}

std::string GetComputerNameText() {
  char name[256] = {};
  // The buffer starts zeroed and one byte is held back, so a truncated name still ends in a null.
  if (gethostname(name, sizeof name - 1) != 0)
    return {};
  // Longer host names are cut to their first 15 characters.
  return std::string(name).substr(0, 15);
}

bool DirectoryExists(std::string_view path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(fs::path(path), error);
}

bool FileExists(std::string_view path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(fs::path(path), error);
}

bool ForceDirectories(std::string_view path) {
  if (path.empty())
    return false;
  std::error_code error;
  // The result of the creation is not checked; success is judged by DirectoryExists afterwards, so
  // a folder that already existed also gives true.
  fs::create_directories(fs::path(path), error);
  return DirectoryExists(path);
}

bool OpenInShell(std::string_view target) {
  // Control characters and blanks around the target are dropped; a target with nothing left starts
  // no process.
  const std::string trimmed = TrimControlAndBlank(target);
  if (trimmed.empty())
    return false;
  std::string opener = "xdg-open";
  // argv needs non-const char pointers, and opener and trimmed must outlive the posix_spawnp call.
  char* argv[] = {opener.data(), const_cast<char*>(trimmed.c_str()), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, opener.c_str(), nullptr, nullptr, argv, environ) != 0)
    return false;
  // The opener runs on its own; a detached thread reaps it so that it does
  // not linger as a zombie, and the caller never waits.
  std::thread([child] {
    int status = 0;
    waitpid(child, &status, 0);
  }).detach();
  return true;
}

}  // namespace brevora
