// The online help's address: product folder, version, topic per page.

#include "foundation/help_address.h"

#include <gtest/gtest.h>

#include <string>

namespace brevora {
namespace {

TEST(HelpAddressTest, ProductFolderVersionAndTopic) {
  struct Case {
    std::string product;
    int major, minor;
    std::string topic;
    std::string expected;
  };
  const std::string base = "http://help.brevora.example/onlinehelp/";
  const Case cases[] = {
      {"ar", 4, 2, "?scheduler.htm", base + "ar/was/admin/4.2/help2000/index.html?scheduler.htm"},
      {"sv", 1, 0, "?test.htm", base + "voruv/was/admin/1.0/help2000/index.html?test.htm"},
      // Only exactly "sv" picks the other product's help.
      {"SV", 1, 0, "", base + "ar/was/admin/1.0/help2000/index.html"},
      {"", 1, 0, "", base + "ar/was/admin/1.0/help2000/index.html"},
      {" sv", 1, 0, "", base + "ar/was/admin/1.0/help2000/index.html"},
      {"sv", 12, 34, "?hosting2.htm",
       base + "voruv/was/admin/12.34/help2000/index.html?hosting2.htm"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HelpAddress(c.product, c.major, c.minor, c.topic), c.expected) << c.product;
}

TEST(HelpAddressTest, TopicsByPageAndByWord) {
  EXPECT_EQ(HelpTopicOfPage("TabSheetRequestSource"), "?incoming_e_mail.htm");
  EXPECT_EQ(HelpTopicOfPage("TabSheetConfiguration"), "?outgoing_e_mail.htm");
  EXPECT_EQ(HelpTopicOfPage("TabSheetHosting"), "?hosting2.htm");
  // Pages without a topic of their own open the help's start page.
  for (const char* page : {"TabSheetDebug", "TabSheetCheck", "TabSheetParams", ""})
    EXPECT_EQ(HelpTopicOfPage(page), "") << page;

  ASSERT_TRUE(HelpPageOfWord("Scheduler"));
  EXPECT_EQ(HelpPageOfWord("Scheduler")->topic, "?scheduler.htm");
  EXPECT_FALSE(HelpPageOfWord("debug"));
  EXPECT_FALSE(HelpPageOfWord(""));
  // Every page is reachable by its word and gives the same topic either way.
  for (const HelpPage& page : HelpPages())
    EXPECT_EQ(HelpPageOfWord(page.word)->topic, HelpTopicOfPage(page.objectName));
}

}  // namespace
}  // namespace brevora
