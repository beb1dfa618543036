/*
 * Implements the test sandboxes. A temporary folder gets a name unique to the process and object,
 * and is deleted with its contents on destruction. Environment variables are set for a scope and
 * then restored. The settings store is redirected into a temporary folder through such variables.
 */
#include "support/sandbox.h"

#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace brevora::test_support {

namespace {
std::filesystem::path MakeUniqueFolder() {
  static std::atomic<int> counter{0};
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The process id keeps parallel test processes apart and the counter keeps folders of one
    // process apart; create_directory returns false for a taken name, so the loop tries the next
    // number.
    const auto candidate =
        base / ("brevora-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    if (std::filesystem::create_directory(candidate))
      return candidate;
  }
  throw std::runtime_error("cannot make a temporary folder");
}
}  // namespace

TempFolder::TempFolder() : Folder(MakeUniqueFolder()) {}

TempFolder::~TempFolder() {
  std::error_code error;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path(), error);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : fName(name) {
  if (const char* old = std::getenv(name))
    fOld = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (fOld)
    setenv(fName.c_str(), fOld->c_str(), 1);
  else
    unsetenv(fName.c_str());
}

// fFolder is declared before fDir, so the folder exists before its path is exported; destruction
// runs in reverse, restoring the variables before the folder is removed.
RegistrySandbox::RegistrySandbox() : fDir("BREVORA_REGISTRY_DIR", fFolder.str().c_str()) {}

void RegistrySandbox::MakeMachineRootReadOnly() {
  // Resetting first restores the earlier value, so the new ScopedEnv saves the value from before
  // the sandbox and not the one it replaces.
  fReadOnly.reset();
  fReadOnly.emplace("BREVORA_REGISTRY_READONLY_ROOTS", "machine");
}

void RegistrySandbox::MakeRootsWritable() {
  fReadOnly.reset();
}

}  // namespace brevora::test_support
