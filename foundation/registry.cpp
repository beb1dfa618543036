/*
 * Keeps the settings store in one SQLite database file per root and gives TRegistry its
 * connection, key and typed value handling. Connect opens a root's file on first need: read-only
 * when the process may not change the file, otherwise read-write with a busy wait shared across
 * the process, a once-per-file integrity check that moves damaged files aside, WAL journaling and
 * the schema. Keys are rows of registry_keys and values rows of registry_values, both matched
 * without letter case. A TRegistry holds the open key's path next to its connection, so a
 * successful OpenKey must come before any value call. Lock and damage problems are collected
 * process-wide and printed once each on stderr.
 */
#include "foundation/registry.h"

#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "foundation/date_time.h"
#include "foundation/folders.h"
#include "foundation/text_utils.h"

namespace brevora {

namespace fs = std::filesystem;

namespace {
// How long one process waits, in all, for another one's lock before the
// store answers "locked": a second program holding the store must not make
// every setting wait again.
constexpr int kBusyBudgetMs = 5000;
// Each retry sleeps this long, so the budget allows at most 250 sleeps in the whole process before
// busy calls fail.
constexpr int kBusyStepMs = 20;
// Total time this process has waited on locks; only a write step that goes through sets it back to
// 0.
std::atomic<int> gBusyWaitedMs{0};

// Returning 1 makes SQLite retry, 0 makes the call fail with SQLITE_BUSY, which ThrowStoreError
// reports as locked. Once the budget is spent, every later busy call fails at once without
// sleeping, until a write succeeds.
int WaitWhileBusy(void*, int) {
  if (gBusyWaitedMs.load() >= kBusyBudgetMs)
    return 0;
  sqlite3_sleep(kBusyStepMs);
  gBusyWaitedMs += kBusyStepMs;
  return 1;
}

// Problems with the stores that this process met, each said once on stderr
// (the log may not be open yet: it reads its own settings from the store).
struct StoreProblems {
  std::mutex mutex;
  // Problem texts in the order first met, without repeats.
  std::vector<std::string> lines;
  // Files already checked by CheckStoreOnce.
  std::set<std::string> checkedFiles;
  // Sticky: once a lock was met it stays true for the process.
  bool locked = false;
};

StoreProblems& Problems() {
  static StoreProblems problems;
  return problems;
}

void ReportStoreProblem(const std::string& text, bool locked) {
  StoreProblems& problems = Problems();
  std::lock_guard<std::mutex> guard(problems.mutex);
  // The locked flag is updated before the repeat check, so a repeated lock message still marks the
  // store as locked.
  problems.locked = problems.locked || locked;
  if (std::find(problems.lines.begin(), problems.lines.end(), text) != problems.lines.end())
    return;
  problems.lines.push_back(text);
  std::fprintf(stderr, "brevora: %s\n", text.c_str());
}

// A null file name from SQLite gives "".
std::string DatabaseFileOf(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  return file ? file : "";
}

// Busy and locked codes become a recorded problem naming the file; any other code carries SQLite's
// last message for the connection. Both throw RegistryError, so callers catch one type.
[[noreturn]] void ThrowStoreError(sqlite3* db, int rc) {
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    const std::string text = "the settings database " + DatabaseFileOf(db) +
                             " is locked by another process; settings can be neither read "
                             "nor written until it is free";
    ReportStoreProblem(text, true);
    throw RegistryError("settings store: " + text);
  }
  throw RegistryError(std::string("settings store: ") + sqlite3_errmsg(db));
}

// COLLATE NOCASE makes "Software" and "software" one key and one value name. The value column has
// no declared type, so it keeps text, integer or blob as bound; type stores the RegistryDataType
// number.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS registry_keys("
    "  path TEXT PRIMARY KEY COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS registry_values("
    "  key TEXT NOT NULL COLLATE NOCASE,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  value,"
    "  PRIMARY KEY (key, name));";

// A non-empty BREVORA_REGISTRY_DIR wins and keeps the two roots in separate subfolders; an empty
// base folder yields "", which RegistryFileOf and Connect treat as no store.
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
  // A failed prepare (for example, no tables yet in a file opened read-only) throws RegistryError
  // through ThrowStoreError.
  Statement(sqlite3* db, const char* sql) {
    if (const int rc = sqlite3_prepare_v2(db, sql, -1, &fStatement, nullptr); rc != SQLITE_OK)
      ThrowStoreError(db, rc);
  }
  ~Statement() { sqlite3_finalize(fStatement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as a normalized key may
    // end before Step; the length is passed, so the view needs no terminating null.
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
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
      // A write went through, so no lock is held any more: the next wait
      // may be long again. (Reads pass beside a writer's lock.)
      if (!sqlite3_stmt_readonly(fStatement))
        gBusyWaitedMs = 0;
      return rc == SQLITE_ROW;
    }
    // Any other code throws, including SQLITE_BUSY after the wait budget is spent.
    ThrowStoreError(sqlite3_db_handle(fStatement), rc);
  }
  // ReadInteger narrows this 64-bit result to 32 bits.
  int64_t Integer(int column) { return sqlite3_column_int64(fStatement, column); }
  std::string Text(int column) {
    const auto* text = sqlite3_column_text(fStatement, column);
    // The length comes from sqlite3_column_bytes, so embedded null bytes are kept; an SQL NULL
    // gives "".
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(fStatement, column)))
                : std::string();
  }
  std::vector<uint8_t> Blob(int column) {
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(fStatement, column));
    // A zero-length blob comes back as a null pointer, giving an empty vector.
    return bytes ? std::vector<uint8_t>(bytes, bytes + sqlite3_column_bytes(fStatement, column))
                 : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* fStatement = nullptr;
};

// All parents of a normalized key, the key itself last: "A\B" gives "A", "A\B".
std::vector<std::string> KeyAndParents(const std::string& key) {
  // Expects a normalized key: "A\B\C" gives "A", "A\B", "A\B\C"; a key without backslashes gives
  // just itself.
  std::vector<std::string> paths;
  for (size_t pos = key.find('\\'); pos != std::string::npos; pos = key.find('\\', pos + 1))
    paths.push_back(key.substr(0, pos));
  paths.push_back(key);
  return paths;
}

// A file name as an SQLite URI path ("%", "?" and "#" escaped).
std::string UriPath(const std::string& file) {
  // With SQLITE_OPEN_URI these three characters would be read as escape, query or fragment marks;
  // "/a#b" becomes "file:/a%23b".
  std::string uri = "file:";
  for (char c : file) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      // Four bytes hold "%", two hex digits and the terminating null.
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  return uri;
}

bool Answers(sqlite3* db) {
  // Opening can succeed on a file SQLite cannot actually read; this query reads the schema, so
  // such a file is rejected here.
  return sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) ==
         SQLITE_OK;
}

// Opens a store this process may read but not change (another user's file,
// or a folder it cannot write): a shared-memory index or journal cannot be
// made there, so the file is read as it stands when no writer has one open.
sqlite3* OpenForReadingOnly(const std::string& file) {
  // "mode=ro" is tried first; "immutable=1" skips locking and change detection, so it comes last.
  // A failed handle is closed before the next try.
  for (const char* options : {"?mode=ro", "?immutable=1"}) {
    sqlite3* db = nullptr;
    const std::string uri = UriPath(file) + options;
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
            SQLITE_OK &&
        Answers(db))
      return db;
    sqlite3_close_v2(db);
  }
  return nullptr;
}

bool MayChange(const std::string& file) {
  const std::string folder = fs::path(file).parent_path().string();
  // The folder must be writable too, as SQLite makes its -wal and -shm files beside the database.
  return ::access(file.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0;
}

// Checks a store once per process. A damaged one is moved aside (where the
// folder allows), so it is never silently replaced by defaults; false when
// it is damaged.
bool CheckStoreOnce(sqlite3* db, const std::string& file) {
  {
    StoreProblems& problems = Problems();
    std::lock_guard<std::mutex> guard(problems.mutex);
    // The file is marked as checked before the check runs, so even a file found damaged is not
    // checked again.
    if (!problems.checkedFiles.insert(file).second)
      return true;
  }
  std::string verdict;
  sqlite3_stmt* check = nullptr;
  // quick_check(1) stops at the first problem; a single row "ok" means the file passed.
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_step(check);
  if (rc == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(check, 0);
    verdict = text ? reinterpret_cast<const char*>(text) : "";
  } else {
    verdict = sqlite3_errmsg(db);
  }
  sqlite3_finalize(check);
  // A lock says nothing about the contents, so it counts as sound; any other failure to prepare or
  // step counts as damage, with SQLite's message as the verdict.
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED || verdict == "ok")
    return true;

  const std::string aside = file + ".broken-" + MomentForFileName();
  std::error_code error;
  fs::rename(file, aside, error);
  if (error) {
    ReportStoreProblem("the settings database " + file + " is damaged (" + verdict +
                           ") and cannot be moved aside (" + error.message() +
                           "); the program runs on default settings",
                       false);
  } else {
    // The WAL and shared-memory files go with the database, so they are not applied to a new file
    // of the same name; a missing helper is ignored.
    for (const char* helper : {"-wal", "-shm"}) {
      std::error_code ignored;
      fs::rename(file + helper, aside + helper, ignored);
    }
    ReportStoreProblem("the settings database " + file + " is damaged (" + verdict +
                           ") and was moved aside to " + aside +
                           "; the program starts on default settings",
                       false);
  }
  // False whether or not the move worked, so Connect never uses the damaged handle.
  return false;
}
}  // namespace

std::vector<std::string> RegistryProblems() {
  StoreProblems& problems = Problems();
  std::lock_guard<std::mutex> guard(problems.mutex);
  // Returns a copy taken under the lock, so other threads may keep reporting.
  return problems.lines;
}

bool RegistryWasLocked() {
  StoreProblems& problems = Problems();
  std::lock_guard<std::mutex> guard(problems.mutex);
  return problems.locked;
}

// "//A//B/" gives "A\B": separators unified, runs collapsed, ends stripped.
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

namespace {
// Once set by MakeRegistryReadOnlyForThisProcess it is never cleared.
std::atomic<bool> gReadOnlyProcess{false};
}  // namespace

void MakeRegistryReadOnlyForThisProcess() {
  gReadOnlyProcess = true;
}

// The environment is read on each call; " User ,machine" forces both roots, as names are trimmed
// and compared without letter case.
bool IsRegistryRootForcedReadOnly(RegistryRoot root) {
  if (gReadOnlyProcess)
    return true;
  const char* roots = std::getenv("BREVORA_REGISTRY_READONLY_ROOTS");
  if (!roots)
    return false;
  TextList names;
  SplitText(roots, ",", names);
  return std::any_of(names.begin(), names.end(), [root](const std::string& name) {
    return SameTextAscii(TrimControlAndBlank(name), RegistryRootName(root));
  });
}

// Owns the handle and closes it on destruction. writable is true only when opened for writing and
// SQLite reports the main database as writable.
struct TRegistry::Database {
  sqlite3* handle = nullptr;
  bool writable = false;
  ~Database() { sqlite3_close_v2(handle); }
};

TRegistry::TRegistry(bool writeAccess) : fWriteAccess(writeAccess) {}
TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(RegistryRoot root) {
  // The open key and connection belong to the old root's file, so both are dropped; choosing the
  // same root keeps them.
  if (root == fRoot)
    return;
  CloseKey();
  fDatabase.reset();
  fRoot = root;
}

TRegistry::Database* TRegistry::Connect(bool forWriting) {
  // A writable connection serves reads too; a read-only one is replaced when a write is asked for.
  if (fDatabase && (fDatabase->writable || !forWriting))
    return fDatabase.get();
  // Refusing here, before any folder or file is touched, means a read-only process or root never
  // creates a database.
  if (forWriting && (!fWriteAccess || IsRegistryRootForcedReadOnly(fRoot)))
    return nullptr;
  const std::string file = RegistryFileOf(fRoot);
  if (file.empty())
    return nullptr;
  // Reading never creates a file: a missing store gives null, which callers turn into false or
  // empty answers.
  if (!forWriting && !FileExists(file))
    return nullptr;
  if (forWriting) {
    std::error_code error;
    // A failure here is ignored; the open below then fails.
    fs::create_directories(fs::path(file).parent_path(), error);
  }

  auto database = std::make_unique<Database>();
  // Files this process may not change get no busy handler, journal switch or schema.
  if (!forWriting && !MayChange(file)) {
    database->handle = OpenForReadingOnly(file);
    if (!database->handle || !CheckStoreOnce(database->handle, file))
      return nullptr;
    fDatabase = std::move(database);
    return fDatabase.get();
  }
  // SQLITE_OPEN_FULLMUTEX lets threads share the handle; the file is created only when writing.
  const int flags =
      SQLITE_OPEN_READWRITE | (forWriting ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(file.c_str(), &database->handle, flags, nullptr) != SQLITE_OK)
    return nullptr;
  // Installed before the check, so the integrity check also waits out another process's lock.
  sqlite3_busy_handler(database->handle, WaitWhileBusy, nullptr);
  if (!CheckStoreOnce(database->handle, file)) {
    // Moved aside: a store for writing starts afresh, a reader finds none.
    sqlite3_close_v2(database->handle);
    database->handle = nullptr;
    // After a move aside a writer opens a fresh empty file, while a reader finds the file gone and
    // gets null.
    if (!forWriting ||
        sqlite3_open_v2(file.c_str(), &database->handle, flags, nullptr) != SQLITE_OK)
      return nullptr;
    sqlite3_busy_handler(database->handle, WaitWhileBusy, nullptr);
  }
  // SQLite may open a read-write request read-only when permissions forbid writing;
  // sqlite3_db_readonly catches that, and a read connection stays non-writable so a later write
  // reconnects.
  database->writable = forWriting && !sqlite3_db_readonly(database->handle, "main");
  if (forWriting && !database->writable)
    return nullptr;
  if (database->writable) {
    char* message = nullptr;
    // WAL lets readers work beside a writer; the schema uses IF NOT EXISTS, so running it on every
    // writable connect is harmless. On failure the unique_ptr closes the handle.
    if (sqlite3_exec(database->handle, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &message) !=
            SQLITE_OK ||
        sqlite3_exec(database->handle, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
      sqlite3_free(message);
      return nullptr;
    }
  }
  // Replaces any earlier connection; an open key path survives the swap.
  fDatabase = std::move(database);
  return fDatabase.get();
}

bool TRegistry::IsCurrentKey(std::string_view key) const {
  return fKeyOpen && SameTextAscii(fCurrentPath, NormalizeRegistryKey(key));
}

// Needs no open key; a store without tables answers false through the catch.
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

// The current key is closed first, so a failed open leaves none open.
bool TRegistry::OpenKey(std::string_view key, bool create) {
  CloseKey();
  const std::string path = NormalizeRegistryKey(key);
  if (!create)
    return OpenKeyReadOnly(path);
  Database* database = Connect(true);
  if (!database)
    return false;
  try {
    // INSERT OR IGNORE keeps existing rows, and each parent becomes a row so GetKeyNames finds
    // every level: "A\B" inserts "A" and "A\B". The inserts are separate statements, so an error
    // partway keeps the parents already added.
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
  // The key must already exist; KeyExists also makes the read connection that later value calls
  // use.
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
  // Both are checked, since SetRootKey drops the connection while CloseKey drops only the key.
  if (!fKeyOpen || !fDatabase)
    throw RegistryError("settings store: no key is open");
}

void TRegistry::RequireWritable() {
  RequireKey();
  // May replace a read-only connection with a writable one; throws when the root or this object
  // refuses writes.
  if (!Connect(true))
    throw RegistryError("settings store: the root cannot be written");
}

bool TRegistry::ValueExists(std::string_view name) {
  // Answers false instead of throwing, both without a key and on database errors.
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
  // The stored integer is cast back to RegistryDataType without a range check.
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
  // Two queries: GetDataType proves the row exists and has the right kind, so this Step's result
  // is not checked.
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
  // Values written by WriteInteger always fit in 32 bits.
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
// One statement replaces both value and kind, so writing a string over an integer changes the
// stored kind.
constexpr const char* kUpsert =
    "INSERT INTO registry_values(key, name, type, value) VALUES (?, ?, ?, ?) "
    "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, value = excluded.value";
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
  // Writes need an open key and a writable connection; the value's key row was made by OpenKey
  // with create.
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
  // sqlite3_changes counts the rows of this connection's last statement, so true only when a value
  // was really removed.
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
    // On any error the list is cleared, so callers never get a partial list.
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
    // Direct children only: with parent "A" the paths "A", "A\B", "A\B\C" and "AB\D" give just
    // "B". The size test skips the parent itself, the backslash test rules out "AB", and the
    // prefix compares without letter case.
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
