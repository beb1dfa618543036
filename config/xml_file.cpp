#include "config/xml_file.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <regex>
#include <system_error>
#include <utility>

namespace brevora {

namespace fs = std::filesystem;

namespace {

XmlSaveHook& SaveHook() {
  static XmlSaveHook hook;
  return hook;
}

std::string ErrnoText(int error) {
  return std::strerror(error);
}

// Closes a descriptor and removes a temporary file unless released.
class TemporaryFile {
 public:
  TemporaryFile(int fd, std::string path) : fFd(fd), fPath(std::move(path)) {}
  ~TemporaryFile() {
    if (fFd >= 0)
      ::close(fFd);
    if (!fPath.empty())
      ::unlink(fPath.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fFd; }
  const std::string& path() const { return fPath; }
  // Closes the descriptor; false (errno set) when the close reported an error.
  bool Close() {
    const int fd = std::exchange(fFd, -1);
    return ::close(fd) == 0;
  }
  // The file is no longer removed at the end (renamed, or deliberately left).
  void Keep() { fPath.clear(); }

 private:
  int fFd;
  std::string fPath;
};

void WriteAll(int fd, const std::string& data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      throw XmlFileError("cannot write \"" + path + "\": " + ErrnoText(errno));
    }
    done += static_cast<size_t>(written);
  }
}

class StringWriter : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
  std::string text;
};

// Line and column (both from 1) of a byte offset.
std::string PositionText(const std::string& data, ptrdiff_t offset) {
  if (offset < 0)
    return {};
  const size_t end = std::min(static_cast<size_t>(offset), data.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < end; ++i) {
    if (data[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The file a save really replaces: the target of a symbolic link, so the
// link itself stays.
fs::path SaveTarget(const std::string& path) {
  fs::path target(path);
  std::error_code error;
  if (fs::is_symlink(target, error)) {
    fs::path resolved = fs::weakly_canonical(target, error);
    if (!error)
      return resolved;
  }
  return target;
}

// The encoding a document's XML declaration names, as written; empty when
// it names none.
std::string DeclaredEncoding(const std::string& data) {
  static const std::regex declaration(
      R"(^(?:\xEF\xBB\xBF)?<\?xml[^>]*?\sencoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])");
  std::smatch match;
  const std::string head = data.substr(0, 512);
  if (std::regex_search(head, match, declaration))
    return match[1].str();
  return {};
}

// Encodings the XML parser reads by itself: everything else declared in
// an 8-bit code page is turned into UTF-8 first.
bool ParserReadsEncoding(std::string encoding) {
  std::transform(encoding.begin(), encoding.end(), encoding.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return encoding.empty() || encoding == "utf-8" || encoding == "utf8" ||
         encoding == "iso-8859-1" || encoding == "latin1" || encoding == "iso_8859-1" ||
         encoding == "us-ascii" || encoding == "ascii" || encoding.starts_with("utf-16") ||
         encoding.starts_with("utf-32");
}

// The bytes of data, read as encoding, in UTF-8. False with the cause in
// reason when the encoding is unknown or a byte has no meaning in it.
bool ConvertToUtf8(const std::string& data, const std::string& encoding, std::string& out,
                   std::string& reason) {
  iconv_t converter = ::iconv_open("UTF-8", encoding.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    reason = "unknown encoding \"" + encoding + "\"";
    return false;
  }
  out.assign(data.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(data.data());
  size_t inLeft = data.size();
  char* target = out.data();
  size_t outLeft = out.size();
  const size_t done = ::iconv(converter, &in, &inLeft, &target, &outLeft);
  const int error = errno;
  ::iconv_close(converter);
  if (done == static_cast<size_t>(-1)) {
    reason = "byte " + std::to_string(data.size() - inLeft) + " is not " + encoding + ": " +
             ErrnoText(error);
    return false;
  }
  out.resize(out.size() - outLeft);
  return true;
}

// The declaration of a converted document names UTF-8 from now on.
void DeclareUtf8(std::string& data, const std::string& encoding) {
  const size_t end = data.find("?>");
  const size_t at = data.find(encoding);
  if (at != std::string::npos && at < end)
    data.replace(at, encoding.size(), "UTF-8");
}

}  // namespace

bool LoadXmlFile(const std::string& path, pugi::xml_document& doc, std::string& reason) {
  return LoadXmlFile(path, doc, reason, {});
}

bool LoadXmlFile(
    const std::string& path, pugi::xml_document& doc, std::string& reason,
    const std::function<void(const struct stat& status, std::string_view bytes)>& seen) {
  doc.reset();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = ErrnoText(errno);
    return false;
  }
  std::string data;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    reason = ErrnoText(EISDIR);
    return false;
  }
  // Read straight into the text, sized by the file (and grown should the
  // file grow while it is read).
  data.resize(static_cast<size_t>(std::max<off_t>(info.st_size, 0)) + 1);
  size_t have = 0;
  for (;;) {
    if (have == data.size())
      data.resize(data.size() * 2);
    const ssize_t got = ::read(fd, data.data() + have, data.size() - have);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      reason = ErrnoText(errno);
      ::close(fd);
      return false;
    }
    if (got == 0)
      break;
    have += static_cast<size_t>(got);
  }
  data.resize(have);
  ::close(fd);
  if (seen)
    seen(info, data);

  // Files written elsewhere may be in an 8-bit code page such as
  // windows-1252; the program works in UTF-8 and saves UTF-8.
  pugi::xml_encoding encoding = pugi::encoding_auto;
  if (const std::string declared = DeclaredEncoding(data); !ParserReadsEncoding(declared)) {
    std::string converted;
    if (!ConvertToUtf8(data, declared, converted, reason))
      return false;
    DeclareUtf8(converted, declared);
    data = std::move(converted);
    encoding = pugi::encoding_utf8;
  }

  const pugi::xml_parse_result result =
      doc.load_buffer(data.data(), data.size(), kXmlParseOptions, encoding);
  if (!result) {
    reason = std::string(result.description()) + PositionText(data, result.offset);
    doc.reset();
    return false;
  }
  return true;
}

namespace {

// Keeps the file at target as "<target>.bak", replacing an older backup in
// one step: the backup is a second name of the same file where the file
// system allows, else a copy with the same permission bits.
void KeepBackup(const fs::path& target, const struct stat& old) {
  const std::string backup = target.string() + ".bak";
  const std::string staging = target.string() + ".bak-" + std::to_string(::getpid());
  ::unlink(staging.c_str());
  if (::link(target.c_str(), staging.c_str()) != 0) {
    std::error_code error;
    fs::copy_file(target, staging, fs::copy_options::overwrite_existing, error);
    if (error || ::chmod(staging.c_str(), old.st_mode & 07777) != 0) {
      ::unlink(staging.c_str());
      throw XmlFileError("cannot keep the previous file as \"" + backup +
                         "\": " + (error ? error.message() : ErrnoText(errno)));
    }
  }
  if (::rename(staging.c_str(), backup.c_str()) != 0) {
    const int error = errno;
    ::unlink(staging.c_str());
    throw XmlFileError("cannot keep the previous file as \"" + backup + "\": " + ErrnoText(error));
  }
}

}  // namespace

void SaveXmlFile(const pugi::xml_document& doc, const std::string& path, XmlFileAccess access,
                 XmlFileBackup backup) {
  if (path.empty())
    throw XmlFileError("no file name");
  const fs::path target = SaveTarget(path);
  const std::string targetText = target.string();
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (!target.has_filename())
    throw XmlFileError("\"" + path + "\" names no file");

  StringWriter writer;
  doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);

  struct stat old {};
  const bool replacing = ::stat(targetText.c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode))
    throw XmlFileError("\"" + targetText + "\" is a folder");

  // A new name in the target's folder, so the rename cannot cross file systems.
  static std::atomic<unsigned> counter{0};
  const mode_t createMode = access == XmlFileAccess::OwnerOnly ? 0600 : 0666;
  int fd = -1;
  std::string temporaryPath;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporaryPath = (folder / ("." + target.filename().string() + ".tmp-" +
                               std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                        .string();
    fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    if (fd < 0 && errno != EEXIST)
      throw XmlFileError("cannot create \"" + temporaryPath + "\": " + ErrnoText(errno));
  }
  if (fd < 0)
    throw XmlFileError("cannot create a temporary file beside \"" + targetText + "\"");
  TemporaryFile temporary(fd, temporaryPath);

  if (replacing) {
    // The new file takes over who may read the old one. Handing it to the
    // old owner works only with the rights to do so; that is no failure.
    if (::fchmod(temporary.fd(), old.st_mode & 07777) != 0)
      throw XmlFileError("cannot set the permissions of \"" + temporaryPath +
                         "\": " + ErrnoText(errno));
    if (::fchown(temporary.fd(), old.st_uid, old.st_gid) != 0) {
      // Not the owner's rights: the file stays ours.
    }
  }
  WriteAll(temporary.fd(), writer.text, temporaryPath);
  if (::fsync(temporary.fd()) != 0)
    throw XmlFileError("cannot write \"" + temporaryPath + "\": " + ErrnoText(errno));
  if (!temporary.Close())
    throw XmlFileError("cannot write \"" + temporaryPath + "\": " + ErrnoText(errno));

  if (const XmlSaveHook& hook = SaveHook(); hook && !hook(temporaryPath)) {
    temporary.Keep();
    throw XmlFileError("saving \"" + targetText + "\" was interrupted");
  }

  if (replacing && backup == XmlFileBackup::KeepPrevious)
    KeepBackup(target, old);
  if (::rename(temporaryPath.c_str(), targetText.c_str()) != 0)
    throw XmlFileError("cannot replace \"" + targetText + "\": " + ErrnoText(errno));
  temporary.Keep();

  // Make the rename itself durable; a folder that cannot be synced is no failure.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
}

ScopedXmlSaveHook::ScopedXmlSaveHook(XmlSaveHook hook) {
  SaveHook() = std::move(hook);
}

ScopedXmlSaveHook::~ScopedXmlSaveHook() {
  SaveHook() = nullptr;
}

std::string UnquotedPath(std::string_view path) {
  if (!path.empty() && path.front() == '"' && path.back() == '"')
    return path.size() == 1 ? std::string() : std::string(path.substr(1, path.size() - 2));
  return std::string(path);
}

bool TryDecimalToInt32(std::string_view text, int32_t& out) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
    text.remove_suffix(1);
  const bool plus = !text.empty() && text.front() == '+';
  if (plus)
    text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-'))
    return false;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return false;
  out = value;
  return true;
}

int32_t DecimalToInt32(std::string_view text, int32_t fallback) {
  int32_t value = fallback;
  return TryDecimalToInt32(text, value) ? value : fallback;
}

std::string FolderOfPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

}  // namespace brevora
