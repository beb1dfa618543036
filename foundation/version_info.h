#pragma once
// Version information of program files. Every executable we build carries a
// version block (an ELF section "brevora_version" of "name=value" lines, see
// cmake/version_block.cpp.in). TQSInfo reads the running program's block once;
// TApplicationInfo reads the numbers of any file on request. A file without a
// block gives the numbers 0 and empty texts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/date_time.h"

namespace brevora {

// The "name=value" lines of a file's version block; nothing when the file is
// unreadable, not an ELF file, or has no block.
std::optional<std::map<std::string, std::string>> ReadVersionBlock(std::string_view filename);

// The program file of the running process.
std::string RunningProgramFile();

class TQSInfo {
 public:
  // Reads the running program's file.
  TQSInfo();
  // Reads the given file instead (tests, and the help links of other files).
  explicit TQSInfo(std::string_view filename);

  // Major.minor.release of the file version, e.g. "1.0.0".
  std::string GetVersion() const;
  // The same of the product version.
  std::string GetProductVersion() const;
  // Major.minor.release.build, as the activation requests carry it.
  std::string ProgramVersionText() const;
  // The program's title at start-up and in the log: "Brevora 1.0.0 (1)".
  std::string ProgramTitle() const;

  TDateTime fFileDate = 0;
  uint16_t fMajor = 0, fMinor = 0, fRelease = 0, fBuild = 0;
  uint16_t fProductMajor = 0, fProductMinor = 0, fProductRelease = 0, fProductBuild = 0;
  std::string fCompanyName, fFileDescription, fLegalCopyright, fOriginalFilename, fComments,
      fProductName, fLegalTrademarks;

 private:
  void Read(std::string_view filename);
};

class TApplicationInfo {
 public:
  // True when the file's version block was read; V1..V4 stay 0 otherwise.
  bool GetBuildInfo(std::string_view sFilename);

  std::string FileDate;  // the file's last-write date, without time of day
  uint16_t V1 = 0, V2 = 0, V3 = 0, V4 = 0;
};

}  // namespace brevora
