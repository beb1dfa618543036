/*
 * Tests TNamedVars, an ordered list of name/value pairs. Names match case-insensitively, but only
 * A-Z fold. SetVar updates an entry in place. Lookups run by name or by value. ReplaceAllInString
 * makes one substitution pass per variable, in list order. ReplaceInStringlist edits a list of
 * lines, and Assign copies every item from another list.
 */
#include "foundation/named_vars.h"

#include <gtest/gtest.h>

namespace brevora {
namespace {

TEST(NamedVars, SetVarUpdatesCaseInsensitivelyAndTakesTheNewCase) {
  TNamedVars vars;
  vars.SetVar("Name", "A");
  // The second call finds the existing entry, so the count stays 1. It replaces both the value and
  // the stored spelling of the name.
  vars.SetVar("NAME", "B");
  ASSERT_EQ(vars.Count(), 1);
  EXPECT_EQ(vars.GetItem(0).VarName, "NAME");
  EXPECT_EQ(vars.GetVal("name"), "B");
  EXPECT_TRUE(vars.ExistsVar("nAmE"));
  // The reverse lookup folds case too: "b" finds the value "B".
  EXPECT_EQ(vars.GetVarForValue("b"), "NAME");
}

TEST(NamedVars, LookupsOnMissingNames) {
  TNamedVars vars;
  EXPECT_EQ(vars.GetVal("x"), "");
  // The second argument is what a missing name returns.
  EXPECT_EQ(vars.GetVal("x", "fallback"), "fallback");
  EXPECT_FALSE(vars.ExistsVar("x"));
  EXPECT_EQ(vars.GetVarForValue("x"), "");
  // Only A-Z fold: other characters compare exactly.
  vars.SetVar("Größe", "1");
  // "Ö" and "ö" are different bytes and do not fold. "GRößE" matches because only R and E differ,
  // and they differ only in ASCII case.
  EXPECT_FALSE(vars.ExistsVar("GRÖSSE"));
  EXPECT_TRUE(vars.ExistsVar("GRößE"));
}

TEST(NamedVars, ReplaceAllInStringSubstitutesInListOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string source;
    std::string expected;
  };
  // Each pass replaces marker plus name everywhere as a plain, case-sensitive substring. A value
  // brought in by an earlier pass is rescanned by later passes but never by earlier ones. A prefix
  // match like "$$names" is replaced too.
  const Case cases[] = {
      {"unknown stays",
       {{"name", "Alice"}, {"email", "alice-mail"}},
       "Dear $$name ($$email), $$other",
       "Dear Alice (alice-mail), $$other"},
      {"bare names untouched", {{"name", "Alice"}}, "name and $name", "name and $name"},
      {"later pass rescans earlier value", {{"name", "$$email"}, {"email", "x"}}, "$$name", "x"},
      {"earlier pass does not see later value",
       {{"email", "x"}, {"name", "$$email"}},
       "$$name",
       "$$email"},
      {"placeholder followed by letters", {{"name", "Bob"}}, "$$names", "Bobs"},
      {"case-sensitive placeholder", {{"name", "Bob"}}, "$$Name", "$$Name"},
  };
  for (const auto& c : cases) {
    TNamedVars vars;
    for (const auto& [name, value] : c.vars)
      vars.SetVar(name, value);
    EXPECT_EQ(vars.ReplaceAllInString(c.source, "$$"), c.expected) << c.name;
  }
}

TEST(NamedVars, ReplaceInStringlistTouchesOnlyLinesWithMarker) {
  TNamedVars vars;
  vars.SetVar("user", "ann");
  // With no marker given, "$" is used. The bare "user" line shows that a name without the marker
  // is left alone; the call returns true here.
  TextList lines = {"hello $user", "user without marker", ""};
  EXPECT_TRUE(vars.ReplaceInStringlist(lines));
  EXPECT_EQ(lines, (TextList{"hello ann", "user without marker", ""}));
}

TEST(NamedVars, AssignCopiesInOrderAndClearsFirst) {
  TNamedVars source;
  source.SetVar("a", "1");
  source.SetVar("b", "2");
  TNamedVars target;
  target.SetVar("old", "x");
  target.Assign(source);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(target.GetItem(0).VarName, "a");
  EXPECT_EQ(target.GetItem(1).Value, "2");
  EXPECT_FALSE(target.ExistsVar("old"));
  source.SetVar("a", "changed");
  // Changing the source after Assign leaves the target alone, so the items were copied rather than
  // shared.
  EXPECT_EQ(target.GetVal("a"), "1");  // a copy, not shared items
  // Assigning a list to itself keeps both items, so Assign must not end up clearing its own
  // source.
  target.Assign(target);
  EXPECT_EQ(target.Count(), 2);
}

}  // namespace
}  // namespace brevora
