/*
 * Keeps one rule's OAuth tokens in a small JSON file and builds that file's path. TokenCacheFile
 * turns a data folder, rule name and direction into the path. SaveCachedTokens writes the tokens
 * to a sibling ".new" file, syncs it and renames it over the target. LoadCachedTokens reads them
 * back: a missing file means no tokens, while an unreadable or non-object file is an error.
 * ForgetCachedTokens deletes the file. Load and Save open with O_NOFOLLOW, so a symbolic link at
 * the file itself makes them fail.
 */
#include "oauth/token_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace brevora {
namespace {

using nlohmann::json;

// A token file is a few kilobytes; anything far larger is not ours.
constexpr off_t kMaxCacheBytes = 256 * 1024;

// Builds the message from the current errno, so it has to be made right after the failing system
// call, before anything else can change errno.
std::runtime_error Failure(const std::string& what, const std::string& file) {
  return std::runtime_error(what + " the token file " + file + ": " + std::strerror(errno));
}

// Loops because write may store fewer bytes than asked. An interrupted call (EINTR) is retried;
// any other failure, or a write of zero bytes, throws.
void WriteAll(int fd, const std::string& data, const std::string& file) {
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw Failure("Cannot write", file);
    written += static_cast<size_t>(n);
  }
}

// "tokens.json" gives ".", "/t.json" gives "/", and "/a/b/t.json" gives "/a/b".
std::string FolderOf(const std::string& file) {
  const auto slash = file.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
}

}  // namespace

std::optional<CachedTokens> LoadCachedTokens(const std::string& file) {
  // Only a missing file (ENOENT) counts as no tokens; a symbolic link, a permission error or any
  // other failure throws.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return std::nullopt;
    throw Failure("Cannot read", file);
  }
  struct stat status {};
  std::string text;
  // A failed fstat, a file that is not regular, or one over kMaxCacheBytes leaves text empty, and
  // the parse below then rejects it as damaged.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kMaxCacheBytes) {
    text.resize(static_cast<size_t>(status.st_size));
    const ssize_t n = ::read(fd, text.data(), text.size());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  ::close(fd);
  // With exceptions off, bad text parses to a discarded value, which is not an object.
  const json document = json::parse(text, nullptr, false);
  if (!document.is_object())
    throw std::runtime_error("The token file " + file + " is damaged; sign in again");
  CachedTokens tokens;
  // Missing keys fall back to "" and 0, so a file without signed_in_at still loads.
  tokens.accessToken = document.value("access_token", "");
  tokens.refreshToken = document.value("refresh_token", "");
  tokens.expiresAt = document.value("expires_at", 0LL);
  tokens.obtainedAt = document.value("obtained_at", 0LL);
  tokens.signedInAt = document.value("signed_in_at", 0LL);
  return tokens;
}

void SaveCachedTokens(const std::string& file, const CachedTokens& tokens) {
  const std::string folder = FolderOf(file);
  // mkdir makes only the last level, so the data folder itself must already exist; an existing
  // oauth folder is accepted.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw Failure("Cannot make the folder of", file);
  const json document{{"access_token", tokens.accessToken},
                      {"expires_at", static_cast<long long>(tokens.expiresAt)},
                      {"refresh_token", tokens.refreshToken},
                      {"obtained_at", static_cast<long long>(tokens.obtainedAt)},
                      {"signed_in_at", static_cast<long long>(tokens.signedInAt)}};
  // The temporary sits in the same folder so that rename can replace the target in one step. A
  // leftover from an earlier failed save is removed first so that O_EXCL can succeed.
  const std::string temporary = file + ".new";
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    throw Failure("Cannot write", file);
  // fsync runs before the rename so the renamed file already holds the whole text. On any failure
  // the half-written temporary is removed and the error is rethrown.
  try {
    WriteAll(fd, document.dump(2) + "\n", file);
    if (::fsync(fd) != 0)
      throw Failure("Cannot write", file);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw Failure("Cannot replace", file);
  }
}

bool ForgetCachedTokens(const std::string& file) {
  // errno is looked at only when unlink failed, because || stops at a success.
  return ::unlink(file.c_str()) == 0 || errno == ENOENT;
}

std::string TokenCacheFile(const std::string& dataFolder, const std::string& ruleName,
                           const std::string& direction) {
  std::string safe;
  bool changed = false;
  // Keeps ASCII letters, digits, '-' and '_' and turns every other byte into '_', so "My rule"
  // becomes "My_rule".
  for (const unsigned char c : ruleName) {
    const bool kept = std::isalnum(c) || c == '-' || c == '_';
    safe += kept ? static_cast<char>(c) : '_';
    changed = changed || !kept;
  }
  if (changed) {
    // Two names that differ only in the replaced characters keep two files.
    uint32_t hash = 2166136261u;
    // Hashes the original name byte by byte (xor, then multiply) and appends "~" plus eight hex
    // digits. "/d", "My rule", "in" gives "/d/oauth/My_rule~<8 hex>-in.json".
    for (const unsigned char c : ruleName)
      hash = (hash ^ c) * 16777619u;
    // Ten bytes hold the tilde, eight hex digits of a 32-bit value and the terminating NUL.
    char suffix[10];
    std::snprintf(suffix, sizeof suffix, "~%08x", hash);
    safe += suffix;
  }
  std::string folder = dataFolder;
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  return folder + "oauth/" + safe + "-" + direction + ".json";
}

}  // namespace brevora
