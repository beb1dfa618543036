#pragma once
// The settings store: a registry of keys and typed values kept in one SQLite
// database per root. The machine root is shared by all users of the computer,
// the user root belongs to the current user. Key and value names compare
// without regard to letter case; each value keeps its stored kind, so reading
// a string where a number is stored fails like a registry does.
//
// Files: /var/lib/Tolvane/Brevora/registry.db (machine) and
// $XDG_CONFIG_HOME/Tolvane/Brevora/registry.db (user). BREVORA_REGISTRY_DIR
// moves both (to <dir>/machine/ and <dir>/user/). A root whose file cannot be
// written answers no to every write; BREVORA_REGISTRY_READONLY_ROOTS
// ("machine", "user" or both, comma-separated) makes a root behave so even for
// the superuser, whom file permissions do not stop.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

enum class RegistryRoot { LocalMachine, CurrentUser };

// The stored kind of a value.
enum class RegistryDataType { String, Integer, Binary };

struct RegistryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Database file of a root.
std::string RegistryFileOf(RegistryRoot root);
// Whether writes to the root are refused by BREVORA_REGISTRY_READONLY_ROOTS.
bool IsRegistryRootForcedReadOnly(RegistryRoot root);
// Makes both roots refuse every write from now on, in this process only: a
// command that only shows things creates no settings database.
void MakeRegistryReadOnlyForThisProcess();
std::string_view RegistryRootName(RegistryRoot root);

// One open view on the store, like a registry object: choose a root, open a
// key, then read, write and delete values of that key. Reading and writing
// operations throw RegistryError on failure (missing value, wrong kind, no
// open key, database error); the opening operations answer with a bool.
class TRegistry {
 public:
  explicit TRegistry(bool writeAccess);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  void SetRootKey(RegistryRoot root);
  RegistryRoot RootKey() const { return fRoot; }
  // The path of the open key ("" when none), in its normal form without
  // leading or trailing backslashes.
  const std::string& CurrentPath() const { return fCurrentPath; }
  bool HasCurrentKey() const { return fKeyOpen; }
  // Whether the open key is the given path (letter case and backslashes aside).
  bool IsCurrentKey(std::string_view key) const;

  // Opens a key; with create, missing keys (and their parents) are made.
  // Needs write access to create; answers false when the key is missing or
  // the store cannot be opened.
  bool OpenKey(std::string_view key, bool create);
  bool OpenKeyReadOnly(std::string_view key);
  bool KeyExists(std::string_view key);
  void CloseKey();

  bool ValueExists(std::string_view name);
  RegistryDataType GetDataType(std::string_view name);
  std::string ReadString(std::string_view name);
  int32_t ReadInteger(std::string_view name);
  std::vector<uint8_t> ReadBinaryData(std::string_view name);
  void WriteString(std::string_view name, std::string_view value);
  void WriteInteger(std::string_view name, int32_t value);
  void WriteBinaryData(std::string_view name, const std::vector<uint8_t>& value);
  bool DeleteValue(std::string_view name);

  // Names of the open key's values, and of the keys directly below a key.
  std::vector<std::string> GetValueNames();
  std::vector<std::string> GetKeyNames(std::string_view key);
  // Every key path of the root, sorted.
  std::vector<std::string> GetAllKeyPaths();

 private:
  struct Database;
  Database* Connect(bool forWriting);
  void RequireKey() const;
  void RequireWritable();

  bool fWriteAccess;
  RegistryRoot fRoot = RegistryRoot::CurrentUser;
  std::string fCurrentPath;
  bool fKeyOpen = false;
  std::unique_ptr<Database> fDatabase;
};

// Problems with the settings databases that this process met (locked by
// another process, damaged and moved aside), one line each, in the words
// already said on stderr.
std::vector<std::string> RegistryProblems();
// Whether a database was found locked by another process.
bool RegistryWasLocked();

// "\Software\Tolvane\Brevora\" and "software/tolvane/brevora" both give
// "Software\Tolvane\Brevora" (letter case kept).
std::string NormalizeRegistryKey(std::string_view key);

}  // namespace brevora
