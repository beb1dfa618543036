#include "foundation/registry.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "foundation/folders.h"
#include "foundation/text_utils.h"

namespace brevora {

namespace fs = std::filesystem;

namespace {
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS registry_keys("
    "  path TEXT PRIMARY KEY COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS registry_values("
    "  key TEXT NOT NULL COLLATE NOCASE,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  value,"
    "  PRIMARY KEY (key, name));";

std::string RegistryFolderOf(RegistryRoot root) {
  if (const char* dir = std::getenv("BREVORA_REGISTRY_DIR"); dir && *dir)
    return std::string(dir) + (root == RegistryRoot::LocalMachine ? "/machine" : "/user");
  const std::string base =
      root == RegistryRoot::LocalMachine ? GetCommonAppDataFolder() : GetUserAppDataFolder();
  return base.empty() ? std::string() : base + "/Tolvane/Brevora";
}

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &fStatement, nullptr) != SQLITE_OK)
      throw RegistryError(std::string("settings store: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(fStatement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::string_view text) {
    sqlite3_bind_text(fStatement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int index, int64_t number) {
    sqlite3_bind_int64(fStatement, index, number);
    return *this;
  }
  Statement& BindBlob(int index, const std::vector<uint8_t>& bytes) {
    sqlite3_bind_blob(fStatement, index, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  // True while a row is available.
  bool Step() {
    const int rc = sqlite3_step(fStatement);
    if (rc == SQLITE_ROW)
      return true;
    if (rc == SQLITE_DONE)
      return false;
    throw RegistryError(std::string("settings store: ") +
                        sqlite3_errmsg(sqlite3_db_handle(fStatement)));
  }
  int64_t Integer(int column) { return sqlite3_column_int64(fStatement, column); }
  std::string Text(int column) {
    const auto* text = sqlite3_column_text(fStatement, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(fStatement, column)))
                : std::string();
  }
  std::vector<uint8_t> Blob(int column) {
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(fStatement, column));
    return bytes ? std::vector<uint8_t>(bytes, bytes + sqlite3_column_bytes(fStatement, column))
                 : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* fStatement = nullptr;
};

// All parents of a normalized key, the key itself last: "A\B" gives "A", "A\B".
std::vector<std::string> KeyAndParents(const std::string& key) {
  std::vector<std::string> paths;
  for (size_t pos = key.find('\\'); pos != std::string::npos; pos = key.find('\\', pos + 1))
    paths.push_back(key.substr(0, pos));
  paths.push_back(key);
  return paths;
}
}  // namespace

std::string NormalizeRegistryKey(std::string_view key) {
  std::string result(key);
  std::replace(result.begin(), result.end(), '/', '\\');
  // Collapse doubled separators, then strip the outer ones.
  std::string collapsed;
  for (char c : result)
    if (c != '\\' || collapsed.empty() || collapsed.back() != '\\')
      collapsed += c;
  while (!collapsed.empty() && collapsed.front() == '\\')
    collapsed.erase(0, 1);
  while (!collapsed.empty() && collapsed.back() == '\\')
    collapsed.pop_back();
  return collapsed;
}

std::string RegistryFileOf(RegistryRoot root) {
  const std::string folder = RegistryFolderOf(root);
  return folder.empty() ? std::string() : folder + "/registry.db";
}

std::string_view RegistryRootName(RegistryRoot root) {
  return root == RegistryRoot::LocalMachine ? "machine" : "user";
}

bool IsRegistryRootForcedReadOnly(RegistryRoot root) {
  const char* roots = std::getenv("BREVORA_REGISTRY_READONLY_ROOTS");
  if (!roots)
    return false;
  TextList names;
  SplitText(roots, ",", names);
  return std::any_of(names.begin(), names.end(), [root](const std::string& name) {
    return SameTextAscii(TrimControlAndBlank(name), RegistryRootName(root));
  });
}

struct TRegistry::Database {
  sqlite3* handle = nullptr;
  bool writable = false;
  ~Database() { sqlite3_close_v2(handle); }
};

TRegistry::TRegistry(bool writeAccess) : fWriteAccess(writeAccess) {}
TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(RegistryRoot root) {
  if (root == fRoot)
    return;
  CloseKey();
  fDatabase.reset();
  fRoot = root;
}

TRegistry::Database* TRegistry::Connect(bool forWriting) {
  if (fDatabase && (fDatabase->writable || !forWriting))
    return fDatabase.get();
  if (forWriting && (!fWriteAccess || IsRegistryRootForcedReadOnly(fRoot)))
    return nullptr;
  const std::string file = RegistryFileOf(fRoot);
  if (file.empty())
    return nullptr;
  if (!forWriting && !FileExists(file))
    return nullptr;
  if (forWriting) {
    std::error_code error;
    fs::create_directories(fs::path(file).parent_path(), error);
  }

  auto database = std::make_unique<Database>();
  const int flags =
      SQLITE_OPEN_READWRITE | (forWriting ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(file.c_str(), &database->handle, flags, nullptr) != SQLITE_OK)
    return nullptr;
  sqlite3_busy_timeout(database->handle, kBusyTimeoutMs);
  database->writable = forWriting && !sqlite3_db_readonly(database->handle, "main");
  if (forWriting && !database->writable)
    return nullptr;
  if (database->writable) {
    char* message = nullptr;
    if (sqlite3_exec(database->handle, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &message) !=
            SQLITE_OK ||
        sqlite3_exec(database->handle, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
      sqlite3_free(message);
      return nullptr;
    }
  }
  fDatabase = std::move(database);
  return fDatabase.get();
}

bool TRegistry::IsCurrentKey(std::string_view key) const {
  return fKeyOpen && SameTextAscii(fCurrentPath, NormalizeRegistryKey(key));
}

bool TRegistry::KeyExists(std::string_view key) {
  Database* database = Connect(false);
  if (!database)
    return false;
  try {
    Statement query(database->handle, "SELECT 1 FROM registry_keys WHERE path = ?");
    return query.Bind(1, NormalizeRegistryKey(key)).Step();
  } catch (const RegistryError&) {
    return false;  // e.g. a store file that has no tables yet
  }
}

bool TRegistry::OpenKey(std::string_view key, bool create) {
  CloseKey();
  const std::string path = NormalizeRegistryKey(key);
  if (!create)
    return OpenKeyReadOnly(path);
  Database* database = Connect(true);
  if (!database)
    return false;
  try {
    for (const std::string& parent : KeyAndParents(path))
      Statement(database->handle, "INSERT OR IGNORE INTO registry_keys(path) VALUES (?)")
          .Bind(1, parent)
          .Step();
  } catch (const RegistryError&) {
    return false;
  }
  fCurrentPath = path;
  fKeyOpen = true;
  return true;
}

bool TRegistry::OpenKeyReadOnly(std::string_view key) {
  CloseKey();
  const std::string path = NormalizeRegistryKey(key);
  if (!KeyExists(path))
    return false;
  fCurrentPath = path;
  fKeyOpen = true;
  return true;
}

void TRegistry::CloseKey() {
  fCurrentPath.clear();
  fKeyOpen = false;
}

void TRegistry::RequireKey() const {
  if (!fKeyOpen || !fDatabase)
    throw RegistryError("settings store: no key is open");
}

void TRegistry::RequireWritable() {
  RequireKey();
  if (!Connect(true))
    throw RegistryError("settings store: the root cannot be written");
}

bool TRegistry::ValueExists(std::string_view name) {
  if (!fKeyOpen || !fDatabase)
    return false;
  try {
    Statement query(fDatabase->handle, "SELECT 1 FROM registry_values WHERE key = ? AND name = ?");
    return query.Bind(1, fCurrentPath).Bind(2, name).Step();
  } catch (const RegistryError&) {
    return false;
  }
}

RegistryDataType TRegistry::GetDataType(std::string_view name) {
  RequireKey();
  Statement query(fDatabase->handle, "SELECT type FROM registry_values WHERE key = ? AND name = ?");
  if (!query.Bind(1, fCurrentPath).Bind(2, name).Step())
    throw RegistryError("settings store: no value " + std::string(name));
  return static_cast<RegistryDataType>(query.Integer(0));
}

namespace {
void RequireType(RegistryDataType actual, RegistryDataType expected, std::string_view name) {
  if (actual != expected)
    throw RegistryError("settings store: value " + std::string(name) +
                        " is stored as another kind");
}
}  // namespace

std::string TRegistry::ReadString(std::string_view name) {
  RequireType(GetDataType(name), RegistryDataType::String, name);
  Statement query(fDatabase->handle,
                  "SELECT value FROM registry_values WHERE key = ? AND name = ?");
  query.Bind(1, fCurrentPath).Bind(2, name).Step();
  return query.Text(0);
}

int32_t TRegistry::ReadInteger(std::string_view name) {
  RequireType(GetDataType(name), RegistryDataType::Integer, name);
  Statement query(fDatabase->handle,
                  "SELECT value FROM registry_values WHERE key = ? AND name = ?");
  query.Bind(1, fCurrentPath).Bind(2, name).Step();
  return static_cast<int32_t>(query.Integer(0));
}

std::vector<uint8_t> TRegistry::ReadBinaryData(std::string_view name) {
  RequireType(GetDataType(name), RegistryDataType::Binary, name);
  Statement query(fDatabase->handle,
                  "SELECT value FROM registry_values WHERE key = ? AND name = ?");
  query.Bind(1, fCurrentPath).Bind(2, name).Step();
  return query.Blob(0);
}

namespace {
constexpr const char* kUpsert =
    "INSERT INTO registry_values(key, name, type, value) VALUES (?, ?, ?, ?) "
    "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, value = excluded.value";
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
  RequireWritable();
  Statement(fDatabase->handle, kUpsert)
      .Bind(1, fCurrentPath)
      .Bind(2, name)
      .Bind(3, static_cast<int64_t>(RegistryDataType::String))
      .Bind(4, value)
      .Step();
}

void TRegistry::WriteInteger(std::string_view name, int32_t value) {
  RequireWritable();
  Statement(fDatabase->handle, kUpsert)
      .Bind(1, fCurrentPath)
      .Bind(2, name)
      .Bind(3, static_cast<int64_t>(RegistryDataType::Integer))
      .Bind(4, static_cast<int64_t>(value))
      .Step();
}

void TRegistry::WriteBinaryData(std::string_view name, const std::vector<uint8_t>& value) {
  RequireWritable();
  Statement(fDatabase->handle, kUpsert)
      .Bind(1, fCurrentPath)
      .Bind(2, name)
      .Bind(3, static_cast<int64_t>(RegistryDataType::Binary))
      .BindBlob(4, value)
      .Step();
}

bool TRegistry::DeleteValue(std::string_view name) {
  RequireWritable();
  Statement(fDatabase->handle, "DELETE FROM registry_values WHERE key = ? AND name = ?")
      .Bind(1, fCurrentPath)
      .Bind(2, name)
      .Step();
  return sqlite3_changes(fDatabase->handle) > 0;
}

std::vector<std::string> TRegistry::GetValueNames() {
  std::vector<std::string> names;
  if (!fKeyOpen || !fDatabase)
    return names;
  Statement query(fDatabase->handle,
                  "SELECT name FROM registry_values WHERE key = ? ORDER BY name");
  query.Bind(1, fCurrentPath);
  while (query.Step())
    names.push_back(query.Text(0));
  return names;
}

std::vector<std::string> TRegistry::GetAllKeyPaths() {
  std::vector<std::string> paths;
  Database* database = Connect(false);
  if (!database)
    return paths;
  try {
    Statement query(database->handle, "SELECT path FROM registry_keys ORDER BY path");
    while (query.Step())
      paths.push_back(query.Text(0));
  } catch (const RegistryError&) {
    paths.clear();
  }
  return paths;
}

std::vector<std::string> TRegistry::GetKeyNames(std::string_view key) {
  const std::string parent = NormalizeRegistryKey(key);
  std::vector<std::string> names;
  for (const std::string& path : GetAllKeyPaths()) {
    if (parent.empty()) {
      if (path.find('\\') == std::string::npos)
        names.push_back(path);
      continue;
    }
    if (path.size() <= parent.size() + 1 || path[parent.size()] != '\\' ||
        !SameTextAscii(path.substr(0, parent.size()), parent))
      continue;
    const std::string rest = path.substr(parent.size() + 1);
    if (rest.find('\\') == std::string::npos)
      names.push_back(rest);
  }
  return names;
}

}  // namespace brevora
