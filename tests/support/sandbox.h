#pragma once
// Test sandboxes: a temporary folder that lives as long as the object, and a
// settings store moved into such a folder (both roots), so tests never touch
// the real store or each other.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace brevora::test_support {

// A folder a test names, with short ways to its paths.
class Folder {
 public:
  explicit Folder(std::filesystem::path path) : fPath(std::move(path)) {}

  const std::filesystem::path& path() const { return fPath; }
  std::string str() const { return fPath.string(); }
  // A path below the folder.
  std::string operator/(const std::string& name) const { return (fPath / name).string(); }

 private:
  std::filesystem::path fPath;
};

// A fresh, empty temporary folder, removed with everything in it at the end.
class TempFolder : public Folder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

// Sets an environment variable for the life of the object (nullptr unsets it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string fName;
  std::optional<std::string> fOld;
};

// Points the settings store (both roots) into a fresh temporary folder.
// MakeMachineRootReadOnly() makes the machine root refuse writes the way a
// root without rights does, which works for the superuser as well.
class RegistrySandbox {
 public:
  RegistrySandbox();
  void MakeMachineRootReadOnly();
  void MakeRootsWritable();
  const TempFolder& folder() const { return fFolder; }

 private:
  TempFolder fFolder;
  ScopedEnv fDir;
  std::optional<ScopedEnv> fReadOnly;
};

}  // namespace brevora::test_support
