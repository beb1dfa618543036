/*
 * Reads version data for a program file: the raw bytes of the named section of a 64-bit ELF file
 * are parsed as "Name=Value" lines, and the file's last write time is taken from the file system.
 * TQSInfo and TApplicationInfo both go through ReadVersionBlock and SplitVersion, then fill their
 * own fields. Every offset and size read from the file is checked against the file size before
 * use, and any failure gives std::nullopt rather than an exception.
 */
#include "foundation/version_info.h"

#include <elf.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "foundation/text_utils.h"

namespace brevora {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kVersionSection = "brevora_version";

// Reads size bytes at offset; false when the file is shorter.
bool ReadAt(std::ifstream& file, uint64_t offset, void* target, uint64_t size) {
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(static_cast<char*>(target), static_cast<std::streamsize>(size));
  // good() is false once the read came up short, which is how a truncated file shows.
  return file.good();
}

// The raw bytes of the named section of a 64-bit ELF file. Every offset and
// size is checked against the file, as the file may be anything.
std::optional<std::string> ReadElfSection(std::string_view filename, std::string_view name) {
  std::ifstream file{std::string(filename), std::ios::binary};
  if (!file)
    return std::nullopt;
  std::error_code error;
  const uint64_t fileSize = fs::file_size(fs::path(filename), error);
  if (error)
    return std::nullopt;
  auto fits = [fileSize](uint64_t offset, uint64_t size) {
    // Written as a subtraction after the offset test, so offset + size cannot overflow.
    return offset <= fileSize && size <= fileSize - offset;
  };

  Elf64_Ehdr header{};
  if (!fits(0, sizeof header) || !ReadAt(file, 0, &header, sizeof header))
    return std::nullopt;
  // Checks the ELF magic, the 64-bit class, the section header entry size this code reads with, a
  // non-empty table and a name table index inside it.
  if (std::string_view(reinterpret_cast<const char*>(header.e_ident), 4) != ELFMAG ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum)
    return std::nullopt;

  std::vector<Elf64_Shdr> sections(header.e_shnum);
  const uint64_t tableSize = uint64_t{header.e_shnum} * sizeof(Elf64_Shdr);
  if (!fits(header.e_shoff, tableSize) || !ReadAt(file, header.e_shoff, sections.data(), tableSize))
    return std::nullopt;

  const Elf64_Shdr& names = sections[header.e_shstrndx];
  if (!fits(names.sh_offset, names.sh_size))
    return std::nullopt;
  std::string nameTable(names.sh_size, '\0');
  if (!ReadAt(file, names.sh_offset, nameTable.data(), names.sh_size))
    return std::nullopt;

  for (const Elf64_Shdr& section : sections) {
    if (section.sh_name >= nameTable.size())
      continue;
    // The std::string's own terminating NUL bounds the name even when the table lacks one at its
    // end.
    const std::string_view sectionName(nameTable.c_str() + section.sh_name);
    // SHT_NOBITS sections take no bytes in the file, so their offset and size cannot be read.
    if (sectionName != name || section.sh_type == SHT_NOBITS)
      continue;
    // The first section with the name decides; if its bytes lie outside the file, later sections
    // are not tried.
    if (!fits(section.sh_offset, section.sh_size))
      return std::nullopt;
    std::string bytes(section.sh_size, '\0');
    if (!ReadAt(file, section.sh_offset, bytes.data(), section.sh_size))
      return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

// "1.2.3.4" split into four numbers; missing or bad parts stay 0.
std::array<uint16_t, 4> SplitVersion(const std::string& text) {
  std::array<uint16_t, 4> numbers{};
  TextList parts;
  SplitText(text, ".", parts);
  for (size_t i = 0; i < parts.size() && i < numbers.size(); ++i) {
    try {
      // std::stoul parses a leading number and stops at the first non-digit, so "3b" gives 3; "x"
      // throws and gives 0, and "-1" wraps to a huge value and gives 0.
      const unsigned long value = std::stoul(parts[i]);
      numbers[i] = value > 0xFFFF ? 0 : static_cast<uint16_t>(value);
    } catch (const std::exception&) {
      numbers[i] = 0;
    }
  }
  return numbers;
}

std::optional<TDateTime> FileLastWriteTime(std::string_view filename) {
  std::error_code error;
  const auto written = fs::last_write_time(fs::path(filename), error);
  if (error)
    return std::nullopt;
  const auto system = std::chrono::file_clock::to_sys(written);
  // Converts to the system clock, then to the duration of SystemTimePoint for
  // DateTimeFromTimePoint.
  return DateTimeFromTimePoint(std::chrono::time_point_cast<SystemTimePoint::duration>(system));
}

std::string ValueOf(const std::map<std::string, std::string>& block, const std::string& name) {
  const auto found = block.find(name);
  return found == block.end() ? std::string() : found->second;
}
}  // namespace

std::optional<std::map<std::string, std::string>> ReadVersionBlock(std::string_view filename) {
  const std::optional<std::string> bytes = ReadElfSection(filename, kVersionSection);
  if (!bytes)
    return std::nullopt;
  std::map<std::string, std::string> block;
  // Only the text before the first NUL counts, as the section may be padded.
  const std::string text = bytes->substr(0, bytes->find('\0'));
  TextList lines;
  SplitText(text, "\n", lines);
  for (const std::string& line : lines) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos)
      block[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return block;
}

std::string RunningProgramFile() {
  std::error_code error;
  // /proc/self/exe links to the running program on Linux; on error the path is empty, and Read
  // then finds neither a date nor a version block.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : program.string();
}

TQSInfo::TQSInfo() {
  Read(RunningProgramFile());
}

TQSInfo::TQSInfo(std::string_view filename) {
  Read(filename);
}

void TQSInfo::Read(std::string_view filename) {
  // The date is set to 0 when the time cannot be read, even if the version block can.
  fFileDate = FileLastWriteTime(filename).value_or(0);
  const auto block = ReadVersionBlock(filename);
  if (!block)
    return;
  const auto file = SplitVersion(ValueOf(*block, "FileVersion"));
  fMajor = file[0], fMinor = file[1], fRelease = file[2], fBuild = file[3];
  const auto product = SplitVersion(ValueOf(*block, "ProductVersion"));
  fProductMajor = product[0], fProductMinor = product[1], fProductRelease = product[2],
  fProductBuild = product[3];
  fCompanyName = ValueOf(*block, "CompanyName");
  fFileDescription = ValueOf(*block, "FileDescription");
  fLegalCopyright = ValueOf(*block, "LegalCopyright");
  fOriginalFilename = ValueOf(*block, "OriginalFilename");
  fComments = ValueOf(*block, "Comments");
  fProductName = ValueOf(*block, "ProductName");
  fLegalTrademarks = ValueOf(*block, "LegalTrademarks");
}

std::string TQSInfo::GetVersion() const {
  return std::to_string(fMajor) + "." + std::to_string(fMinor) + "." + std::to_string(fRelease);
}

std::string TQSInfo::GetProductVersion() const {
  return std::to_string(fProductMajor) + "." + std::to_string(fProductMinor) + "." +
         std::to_string(fProductRelease);
}

std::string TQSInfo::ProgramVersionText() const {
  return GetVersion() + "." + std::to_string(fBuild);
}

std::string TQSInfo::ProgramTitle() const {
  // Gives, for example, "Name 1.2.3 (4)", with the build number in brackets.
  return fProductName + " " + GetVersion() + " (" + std::to_string(fBuild) + ")";
}

bool TApplicationInfo::GetBuildInfo(std::string_view sFilename) {
  // Cleared first, so a failed read leaves zeros and an empty date rather than old values.
  V1 = V2 = V3 = V4 = 0;
  FileDate.clear();
  if (const auto written = FileLastWriteTime(sFilename))
    FileDate = DateToText(*written);
  const auto block = ReadVersionBlock(sFilename);
  if (!block)
    return false;
  const auto numbers = SplitVersion(ValueOf(*block, "FileVersion"));
  V1 = numbers[0], V2 = numbers[1], V3 = numbers[2], V4 = numbers[3];
  return true;
}

}  // namespace brevora
