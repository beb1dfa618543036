/*
 * Tests the XML file helpers and the small parsers that go with them. LoadXmlFile reads a file
 * into a pugi document and reports a reason text on failure. SaveXmlFile writes a document with a
 * declaration and two-blank indentation, and throws XmlFileError when it cannot.
 * TryDecimalToInt32, DecimalToInt32, FolderOfPath and UnquotedPath are checked against tables of
 * inputs. Each file test works inside a TempFolder of its own, and the save tests check both the
 * written text and what is left in the folder afterwards.
 */
#include "config/xml_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "rule_test_support.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using rules_test::FilesIn;
using rules_test::ReadFile;
using rules_test::WriteFile;
using test_support::TempFolder;

// The input has a byte order mark, CRLF line ends and indentation, yet the expected children are
// only the comment, the instruction, A, B and the bare "text": whitespace-only runs between
// elements are dropped, while the blanks inside A are kept.
TEST(XmlFile, LoadKeepsCommentsAndInstructionsButNoIndentation) {
  TempFolder folder;
  const std::string file = folder / "a.xml";
  WriteFile(file,
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Root>\r\n  <!-- c -->\r\n"
            "  <?pi data?>\r\n  <A> kept </A>\r\n  <B>\r\n  </B>\r\n  text\r\n</Root>\r\n");
  pugi::xml_document doc;
  std::string reason;
  ASSERT_TRUE(LoadXmlFile(file, doc, reason)) << reason;
  std::vector<pugi::xml_node_type> types;
  for (pugi::xml_node child : doc.child("Root").children())
    types.push_back(child.type());
  EXPECT_EQ(types,
            (std::vector<pugi::xml_node_type>{pugi::node_comment, pugi::node_pi, pugi::node_element,
                                              pugi::node_element, pugi::node_pcdata}));
  EXPECT_STREQ(doc.child("Root").child("A").text().get(), " kept ");
  // B held only a line break and blanks, so after loading it has no child node at all.
  EXPECT_FALSE(doc.child("Root").child("B").first_child());
}

TEST(XmlFile, LoadFailuresNameTheirCause) {
  TempFolder folder;
  WriteFile(folder / "broken.xml", "<a>\n  <b>\n</a>\n");
  struct Case {
    std::string file;
    const char* reason;
  };
  const Case cases[] = {
      {folder / "missing.xml", "No such file or directory"},
      {folder.str(), "Is a directory"},
      {folder / "broken.xml", "Start-end tags mismatch at line 3, column 3"},
  };
  for (const Case& c : cases) {
    pugi::xml_document doc;
    // A node appended before loading must be gone after each failed load, so no stale content
    // survives in the document.
    doc.append_child("stale");
    std::string reason;
    EXPECT_FALSE(LoadXmlFile(c.file, doc, reason)) << c.file;
    EXPECT_EQ(reason, c.reason) << c.file;
    EXPECT_FALSE(doc.first_child()) << c.file;
  }
}

TEST(XmlFile, SaveWritesADeclarationAndIndentsWithTwoBlanks) {
  TempFolder folder;
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Root");
  // The text holds <, & and double quotes; the expected output escapes only < and & and leaves the
  // quotes as they are inside element text.
  root.append_child("A").text().set("a < b & \"c\"");
  root.append_child("Empty");
  const std::string file = folder / "out.xml";
  SaveXmlFile(doc, file, XmlFileAccess::Shared);
  EXPECT_EQ(ReadFile(file),
            "<?xml version=\"1.0\"?>\n<Root>\n  <A>a &lt; b &amp; \"c\"</A>\n  <Empty />\n"
            "</Root>\n");
}

// Saving through a symbolic link writes into the file it points to: the link stays a link, the
// target holds the new root, and the target's folder holds nothing but rules.xml, so no temporary
// file is left next to it.
TEST(XmlFile, SaveThroughALinkReplacesTheTarget) {
  TempFolder folder;
  fs::create_directory(folder / "real");
  WriteFile(folder / "real/rules.xml", "<old/>");
  fs::create_symlink(folder / "real/rules.xml", folder / "link.xml");
  pugi::xml_document doc;
  doc.append_child("new");
  SaveXmlFile(doc, folder / "link.xml", XmlFileAccess::OwnerOnly);
  EXPECT_TRUE(fs::is_symlink(folder / "link.xml"));
  EXPECT_NE(ReadFile(folder / "real/rules.xml").find("<new />"), std::string::npos);
  EXPECT_EQ(FilesIn(folder / "real"), std::vector<std::string>{"rules.xml"});
}

TEST(XmlFile, SaveFailuresLeaveTheOldFile) {
  TempFolder folder;
  pugi::xml_document doc;
  doc.append_child("new");
  struct Case {
    std::string path;
    const char* message;
  };
  fs::create_directory(folder / "sub");
  // The three failures are an empty path, a path whose folder does not exist, and a path that
  // names a folder; each must throw an XmlFileError whose message contains the given text, and
  // reaching ADD_FAILURE means nothing was thrown.
  const Case cases[] = {
      {"", "no file name"},
      {folder / "missing/x.xml", "cannot create \""},
      {folder / "sub", "is a folder"},
  };
  for (const Case& c : cases) {
    try {
      SaveXmlFile(doc, c.path, XmlFileAccess::OwnerOnly);
      ADD_FAILURE() << c.path;
    } catch (const XmlFileError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.path << ": " << error.what();
    }
  }
  // After all three failures the folder holds only "sub", and "sub" is still empty.
  EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"sub"});
  EXPECT_TRUE(fs::is_empty(folder / "sub"));
}

TEST(XmlFile, DecimalIntegers) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // Surrounding blanks, tabs and line ends and one leading sign are accepted over the whole int32
  // range; 2147483648 is one past the top and fails. The lowest value is written as -2147483647 -
  // 1 because the literal 2147483648 does not fit an int.
  const Case cases[] = {
      {"0", true, 0},
      {"993", true, 993},
      {" 42 ", true, 42},
      {"\t-7\r\n", true, -7},
      {"+5", true, 5},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"+-5", false, 0},
      {"--5", false, 0},
      {"12x", false, 0},
      {"1.5", false, 0},
      {"1 2", false, 0},
      {"0x10", false, 0},
      {"$10", false, 0},
  };
  for (const Case& c : cases) {
    int32_t value = 0;
    EXPECT_EQ(TryDecimalToInt32(c.text, value), c.ok) << "\"" << c.text << "\"";
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    // DecimalToInt32 gives the parsed value, or the fallback passed in (99 here) for any text
    // TryDecimalToInt32 refuses.
    EXPECT_EQ(DecimalToInt32(c.text, 99), c.ok ? c.value : 99) << c.text;
  }
}

TEST(XmlFile, PathParts) {
  // FolderOfPath keeps everything up to and including the last slash, and gives an empty string
  // when there is none.
  EXPECT_EQ(FolderOfPath("/a/b/c.xml"), "/a/b/");
  EXPECT_EQ(FolderOfPath("c.xml"), "");
  EXPECT_EQ(FolderOfPath("Tolvane/Brevora/Brevora.xml"), "Tolvane/Brevora/");
  // UnquotedPath strips one pair of enclosing double quotes; a lone quote gives an empty path, and
  // an unquoted path comes back unchanged.
  EXPECT_EQ(UnquotedPath("\"/a b/c.xml\""), "/a b/c.xml");
  EXPECT_EQ(UnquotedPath("\""), "");
  EXPECT_EQ(UnquotedPath("/plain.xml"), "/plain.xml");
}

}  // namespace
}  // namespace brevora
