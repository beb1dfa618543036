#pragma once
// Loading and saving the XML documents of the configuration files.
//
// Loading keeps comments and processing instructions as child nodes (they
// count as positions where a reader limits how many elements it takes) and
// drops text that is only white space between elements, so indentation never
// becomes a node.
//
// Saving never leaves a half-written file behind: the document goes into a
// new file in the target's folder, is flushed to the disk and then renamed
// over the target in one step. A save that fails at any point leaves the old
// file as it was.

#include <sys/stat.h>
#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brevora {

// The parse options of every configuration file.
inline constexpr unsigned kXmlParseOptions =
    pugi::parse_default | pugi::parse_comments | pugi::parse_pi;

// Why a file could not be loaded or saved: a message for the log that names
// the cause ("No such file or directory", "Start-end tags mismatch at line 4,
// column 7", ...).
class XmlFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads path into doc (replacing its content). A document declared in an
// 8-bit code page other than ISO-8859-1 (windows-1252, ...) is turned into
// UTF-8 first, its declaration then naming UTF-8. False with the cause in
// reason when the file is missing, unreadable, in an unknown encoding or
// not well-formed XML.
bool LoadXmlFile(const std::string& path, pugi::xml_document& doc, std::string& reason);
// The same; seen is told the file's status and its bytes as read, before the
// parse (one read serves the parse and a reader's note of the file).
bool LoadXmlFile(
    const std::string& path, pugi::xml_document& doc, std::string& reason,
    const std::function<void(const struct stat& status, std::string_view bytes)>& seen);

// Who may read a file that a save creates. A save that replaces a file keeps
// that file's permission bits either way.
enum class XmlFileAccess {
  OwnerOnly,  // 0600: the file holds passwords
  Shared,     // 0666 less the process's umask
};

// Whether a save that replaces a file keeps the previous one as
// "<file>.bak" (one generation, same permission bits).
enum class XmlFileBackup { None, KeepPrevious };

// Writes doc to path as UTF-8 with an XML declaration and two-blank
// indentation, replacing the file. Throws XmlFileError with the cause; the
// old file then is untouched.
void SaveXmlFile(const pugi::xml_document& doc, const std::string& path, XmlFileAccess access,
                 XmlFileBackup backup = XmlFileBackup::None);

// Test seam. While installed, every save calls the hook once the temporary
// file is complete and synced, just before it replaces the target. Returning
// false stops the save there as if the process had ended at that moment (the
// temporary file is left behind, the target untouched, and the save throws
// XmlFileError); an exception thrown by the hook makes the save fail normally.
using XmlSaveHook = std::function<bool(const std::string& temporaryPath)>;

class ScopedXmlSaveHook {
 public:
  explicit ScopedXmlSaveHook(XmlSaveHook hook);
  ~ScopedXmlSaveHook();
  ScopedXmlSaveHook(const ScopedXmlSaveHook&) = delete;
  ScopedXmlSaveHook& operator=(const ScopedXmlSaveHook&) = delete;
};

// A rule file path written in one pair of double quotes stands for the path
// between them; a lone double quote is the empty path. Other texts are
// returned as they are.
std::string UnquotedPath(std::string_view path);

// A decimal integer of 32 bits as the configuration files store it: an
// optional sign and digits, blanks around allowed. False for anything else,
// the empty text included.
bool TryDecimalToInt32(std::string_view text, int32_t& out);
int32_t DecimalToInt32(std::string_view text, int32_t fallback);

// The folder part of a path, ending in "/"; empty for a bare file name.
std::string FolderOfPath(std::string_view path);

}  // namespace brevora
