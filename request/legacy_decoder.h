#pragma once
// The maker's decoding library kelm3.so, which decodes request blocks of the
// older version 3. The library lies outside the program. It is loaded afresh
// for every decoding and unloaded afterwards, also when the decoding fails;
// nothing is kept between calls.
//
// The library is looked for in the program's folder first, then in the
// installed package's folder /usr/lib/brevora, then by the system's library
// search (LD_LIBRARY_PATH, the linker cache, the system folders). It exports
//   const char* GetDecdKVS(const char* block)  the decoded fields joined by "#-#",
//                                              owned by the library, or null;
//   void FreeDecsKVS(const char* text)         releases what GetDecdKVS returned.

#include <string>
#include <string_view>

namespace brevora {

inline constexpr std::string_view kLegacyLibraryName = "kelm3.so";
inline constexpr std::string_view kPackagedLegacyLibraryFolder = "/usr/lib/brevora";

// The library's answer for a cleaned carrier text, copied; empty when the
// library is missing or lacks GetDecdKVS (both logged at error level) or gives
// no answer. The caller decides whether the answer is usable (it holds "#-#").
std::string DecodeLegacyBlock(std::string_view block);

// While it lives, the library is looked for in folder instead of the program's
// folder (for tests; the package's folder and the system's library search
// still follow).
class ScopedLegacyLibraryFolder {
 public:
  explicit ScopedLegacyLibraryFolder(std::string folder);
  ~ScopedLegacyLibraryFolder();
  ScopedLegacyLibraryFolder(const ScopedLegacyLibraryFolder&) = delete;
  ScopedLegacyLibraryFolder& operator=(const ScopedLegacyLibraryFolder&) = delete;

 private:
  std::string fPrevious;
  bool fHadPrevious;
};

}  // namespace brevora
