/*
 * Tests the base-36 digit helpers. NrOf turns one character into 0..35 and folds letter case.
 * CharOf does the reverse and gives lowercase letters. IntToBase36 pads a number to a fixed width.
 * Base62Char adds uppercase letters as 36..61. Bad input gives -1 or an empty string and sends an
 * ErrorReport, which ReportCollector catches for the test to check.
 */
#include "foundation/digits.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/error_report.h"

namespace brevora {
namespace {

// Collects what the functions report while it lives.
class ReportCollector {
 public:
  // The lambda captures this, so the sink writes into this object's vector for as long as the
  // collector lives.
  ReportCollector() {
    SetErrorReportSink([this](const ErrorReport& r) { reports.push_back(r); });
  }
  // Putting back an empty sink stops later reports from writing into a vector that has been
  // destroyed.
  ~ReportCollector() { SetErrorReportSink({}); }
  std::vector<ErrorReport> reports;
};

TEST(NrOf, DigitsLettersAndReports) {
  ReportCollector collector;
  EXPECT_EQ(NrOf("0"), 0);
  EXPECT_EQ(NrOf("9"), 9);
  EXPECT_EQ(NrOf("a"), 10);
  EXPECT_EQ(NrOf("Z"), 35);
  EXPECT_TRUE(collector.reports.empty());

  // "ab" fails the one-character length check, and so does the empty string, which is why both
  // reports carry the same code.
  EXPECT_EQ(NrOf("ab"), -1);
  EXPECT_EQ(NrOf(""), -1);
  EXPECT_EQ(NrOf("#"), -1);
  ASSERT_EQ(collector.reports.size(), 3u);
  EXPECT_EQ(collector.reports[0].code, "#qsfile004");
  EXPECT_EQ(collector.reports[0].output, "String too long in NrOf(ab)");
  EXPECT_EQ(collector.reports[1].code, "#qsfile004");
  EXPECT_EQ(collector.reports[2].code, "#qsfile005");
  EXPECT_EQ(collector.reports[2].output, "Wrong Character in NrOf(\"#\")");
  EXPECT_EQ(collector.reports[2].errorClass, 4);
  EXPECT_TRUE(collector.reports[2].show);
}

TEST(CharOf, RangeAndReport) {
  ReportCollector collector;
  EXPECT_EQ(CharOf(0), "0");
  EXPECT_EQ(CharOf(35), "z");
  EXPECT_EQ(CharOf(36), "");
  EXPECT_EQ(CharOf(-1), "");
  ASSERT_EQ(collector.reports.size(), 2u);
  EXPECT_EQ(collector.reports[0].output, "Digit out of range in CharOf(36)");
  // This round trip covers every digit. CharOf(35) gives "z", and NrOf accepts either case, so 35
  // comes back.
  for (int n = 0; n < 36; ++n)
    EXPECT_EQ(NrOf(CharOf(n)), n);
}

TEST(IntToBase36, DigitsAndOutOfRangeReport) {
  ReportCollector collector;
  // 36^4 - 1 = 1679615 is the largest four-digit value, so every digit is 35 ("z").
  EXPECT_EQ(IntToBase36(36LL * 36 * 36 * 36 - 1, 4), "zzzz");
  EXPECT_EQ(IntToBase36(0, 4), "0000");
  // 37 = 1*36 + 1 gives "11", padded with one leading zero to width 3.
  EXPECT_EQ(IntToBase36(37, 3), "011");
  EXPECT_EQ(IntToBase36(123456789, 13), "000000021i3v9");  // 13 digits: no overflow
  EXPECT_TRUE(collector.reports.empty());

  // 36^2 does not fit two digits: the leading digit 36 is left out and reported.
  EXPECT_EQ(IntToBase36(36 * 36, 2), "0");
  // Only the dropped leading digit is reported; the low digits that fit raise nothing.
  ASSERT_EQ(collector.reports.size(), 1u);
  EXPECT_EQ(collector.reports[0].code, "#qsfile008");
  EXPECT_EQ(collector.reports[0].output, "iDigit out of range [0..35]: 36");
}

TEST(Base62Char, AlphabetAndFallback) {
  EXPECT_EQ(Base62Char(0), "0");
  EXPECT_EQ(Base62Char(10), "a");
  EXPECT_EQ(Base62Char(35), "z");
  EXPECT_EQ(Base62Char(36), "A");
  EXPECT_EQ(Base62Char(61), "Z");
  // Values outside 0..61 fall back to "0" here, where CharOf gives an empty string.
  EXPECT_EQ(Base62Char(62), "0");
  EXPECT_EQ(Base62Char(-1), "0");
}

}  // namespace
}  // namespace brevora
