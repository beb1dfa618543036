// Request mails made once with "brevora compose-request" under the built-in
// keys and kept in tests/fixtures/key_material. Requests already sent, mails
// saved in the field and other installations were written under those keys, so
// the program agreeing with itself is not enough: a changed key or cipher must
// fail here. The old-form mail is decoded by the kelm3 stand-in.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "request/activation_params.h"
#include "request_fixtures.h"
#include "workflow/request_mail.h"

namespace brevora {
namespace {

using test_support::CaughtRequestLog;

std::string KeyMaterialFixture(const std::string& name) {
  const auto path =
      std::filesystem::path(BREVORA_TEST_SOURCE_DIR) / "fixtures" / "key_material" / name;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open())
    throw std::runtime_error("missing fixture " + path.string());
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct SavedRequest {
  const char* name;
  const char* file;
  const char* versionLine;  // the log line that tells how the block was read
  // The block fields from the first on, as BlockFields gives them; the fields
  // after these have their empty values.
  std::vector<std::string> fields;
};

class SavedRequestMailTest : public ::testing::TestWithParam<SavedRequest> {};

TEST_P(SavedRequestMailTest, ReadsToItsFields) {
  const SavedRequest& c = GetParam();
  CaughtRequestLog log;
  TRequestMail mail;
  mail.msg.Parse(KeyMaterialFixture(c.file));
  TActivationParams read;
  ASSERT_TRUE(read.ParseMailMessage(mail.GetMessageText())) << log.All();
  EXPECT_EQ(log.Starting("Debug: Trying version 3 autoblock...").empty(), c.versionLine == nullptr)
      << log.All();
  if (c.versionLine) {
    EXPECT_TRUE(log.Has(c.versionLine)) << log.All();
  }

  const TextList fields = read.BlockFields();
  const auto& names = TActivationParams::FieldNames();
  ASSERT_EQ(fields.size(), names.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    const bool isFlag = names[i][0] == 'b';
    const std::string expected = i < c.fields.size() ? c.fields[i] : isFlag ? "false" : "";
    EXPECT_EQ(fields[i], expected) << names[i];
  }
}

constexpr const char* kCodes =
    "01010101;02020202;03030303;04040404;05050505;06060606;07070707;08080808;09090909;10101010;"
    "11111111;12121212;13131313;";

INSTANTIATE_TEST_SUITE_P(
    KeyMaterial, SavedRequestMailTest,
    ::testing::Values(SavedRequest{"Version4",
                                   "request_v4.eml",
                                   nullptr,
                                   {"SER-4711-V4",
                                    "Grüße & Co Designer",
                                    "John Doe / ABC Company",
                                    "jd@example.org",
                                    "M-9",
                                    "10000",
                                    kCodes,
                                    "12345",
                                    "ABC Company",
                                    "John",
                                    "Doe",
                                    "Dear Mr.",
                                    "",
                                    "CEO",
                                    "876 Lowland Ave.",
                                    "",
                                    "60608",
                                    "Chicago",
                                    "Illinois",
                                    "United States",
                                    "1-234-567890",
                                    "",
                                    "https://www.abc-company.example",
                                    "true",
                                    "false",
                                    "true",
                                    "false",
                                    "",
                                    "",
                                    "MyReseller",
                                    "1.0.0"}},
                      SavedRequest{"OldForm",
                                   "request_old_form.eml",
                                   "Debug: Seems to be a valid version 3 autoblock...",
                                   {"SER-4711-OLD", "Grüße & Co Designer", "John Doe / ABC Company",
                                    "jd@example.org", "M-9", "10000", kCodes}}),
    [](const ::testing::TestParamInfo<SavedRequest>& row) { return row.param.name; });

}  // namespace
}  // namespace brevora
