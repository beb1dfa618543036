/*
 * Tests DecodeLegacyBlock, which looks for the library kelm3.so in a search folder, lets it decode
 * an old-form request block and must not leave it loaded. Each test builds the carrier from
 * FullRequest with GetOldAutoblock and calls the decoder. IsLoaded then probes with RTLD_NOLOAD
 * whether the library is still mapped. ScopedLegacyLibraryFolder sends the search to another
 * folder for its lifetime. That lets the tests cause a missing library and a library without the
 * decoding function, and each case is checked against its exact log line.
 */
#include "request/legacy_decoder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "foundation/folders.h"
#include "foundation/text_utils.h"
#include "request_fixtures.h"
#include "support/sandbox.h"
#include "workflow/request_block_writer.h"

namespace brevora {
namespace {

using test_support::CaughtRequestLog;
using test_support::FullRequest;
using test_support::TempFolder;

// The stand-ins of tools/kelm3, as the build puts them beside this program.
std::string StandInPath() {
  return GetProgramFolder() + "/kelm3.so";
}
std::string NoExportsFolder() {
  return GetProgramFolder() + "/kelm3-no-exports";
}

// True while the library at path is loaded into this process.
bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD never loads anything: it returns a handle only if the library is already mapped,
  // and that handle adds a reference, so it has to be closed at once.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle)
    return false;
  dlclose(handle);
  return true;
}

// The old-form carrier of request as a reader cleans it (line breaks removed).
std::string OldCarrier(const TActivationParams& request) {
  return ReplaceAll(GetOldAutoblock(request), "\r\n", "");
}

TEST(LegacyDecoderTest, TheStandInDecodesOldFormBlocksAndIsUnloadedAfterwards) {
  ASSERT_TRUE(FileExists(StandInPath())) << "the build puts the stand-in beside the tests";
  CaughtRequestLog log;
  const TActivationParams request = FullRequest();
  EXPECT_EQ(DecodeLegacyBlock(OldCarrier(request)),
            "SER-1234-ABCD#-#Lumen & Co Designer#-#Jürgen Größmann / Müller & Söhne#-#"
            "jg@example.org#-#MOD7#-#10000#-#01010101;02020202;03020202;");
  // The decoder has already returned, so the library must be unloaded again after a successful
  // decode.
  EXPECT_FALSE(IsLoaded(StandInPath()));
  EXPECT_TRUE(log.lines.empty()) << log.All();
}

TEST(LegacyDecoderTest, ABlockTheLibraryCannotDecodeGivesTheEmptyText) {
  CaughtRequestLog log;
  // Three inputs the library cannot decode; each must give the empty text, leave nothing loaded
  // and log nothing.
  for (const char* block : {"", "not a carrier", "AAAAAAAAAAAAAAAAAAAAAA=="}) {
    EXPECT_EQ(DecodeLegacyBlock(block), "") << block;
    EXPECT_FALSE(IsLoaded(StandInPath())) << block;
  }
  EXPECT_TRUE(log.lines.empty()) << log.All();
}

TEST(LegacyDecoderTest, AMissingLibraryIsLoggedByName) {
  TempFolder empty;
  const ScopedLegacyLibraryFolder folder(empty.str());
  CaughtRequestLog log;
  EXPECT_EQ(DecodeLegacyBlock(OldCarrier(FullRequest())), "");
  ASSERT_EQ(log.lines.size(), 1u) << log.All();
  // An rfind starting at position 0 returns 0 only when the line begins with that prefix.
  EXPECT_EQ(log.lines[0].rfind("Error: Can not find kelm3.so Error: ", 0), 0u) << log.lines[0];
  EXPECT_NE(log.lines[0].find(empty.str() + "/kelm3.so"), std::string::npos) << log.lines[0];
  // The installed package's folder is searched too, after the program's own.
  const size_t packaged = log.lines[0].find("/usr/lib/brevora/kelm3.so");
  EXPECT_NE(packaged, std::string::npos) << log.lines[0];
  // The packaged path must come after the temp folder's path in the message, which shows that the
  // program's own folder is searched first.
  EXPECT_GT(packaged, log.lines[0].find(empty.str())) << log.lines[0];
}

TEST(LegacyDecoderTest, ALibraryWithoutTheDecodingFunctionIsLoggedAndUnloaded) {
  const std::string path = NoExportsFolder() + "/kelm3.so";
  ASSERT_TRUE(FileExists(path));
  const ScopedLegacyLibraryFolder folder(NoExportsFolder());
  CaughtRequestLog log;
  EXPECT_EQ(DecodeLegacyBlock(OldCarrier(FullRequest())), "");
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"Error: Expected function can not be found in kelm3.so"});
  EXPECT_FALSE(IsLoaded(path));
}

TEST(LegacyDecoderTest, TheFolderComesBackAfterTheScope) {
  {
    TempFolder empty;
    const ScopedLegacyLibraryFolder folder(empty.str());
  }
  // Once the scope has ended, the earlier folder is back, the library is found, and the decode
  // gives a non-empty text again.
  EXPECT_NE(DecodeLegacyBlock(OldCarrier(FullRequest())), "");
}

}  // namespace
}  // namespace brevora
