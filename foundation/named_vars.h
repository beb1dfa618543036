#pragma once
// TNamedVars: an ordered list of name/value pairs with case-insensitive lookup.
// The outgoing mail fills one per request and uses it as the variable set of
// its text templates, where "$$" + name stands for the value.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text_utils.h"

namespace brevora {

struct TNamedVar {
  std::string VarName;
  std::string Value;

  void SetVar(std::string_view sVarname, std::string_view sValue);
  void Assign(const TNamedVar& nv) { *this = nv; }
};

class TNamedVars {
 public:
  TNamedVars() = default;
  TNamedVars(const TNamedVars& other) { Assign(other); }
  TNamedVars& operator=(const TNamedVars& other);

  TNamedVar& Add();
  int Count() const { return static_cast<int>(fItems.size()); }
  TNamedVar& GetItem(int index) { return *fItems.at(static_cast<size_t>(index)); }
  const TNamedVar& GetItem(int index) const { return *fItems.at(static_cast<size_t>(index)); }
  void SetItem(int index, const TNamedVar& value) { GetItem(index).Assign(value); }

  // Updates the first item whose name matches (taking the new name's letter
  // case), or appends a new item.
  void SetVar(std::string_view sVarname, std::string_view sValue);
  std::string GetVal(std::string_view sVarname) const { return GetVal(sVarname, ""); }
  std::string GetVal(std::string_view sVarname, std::string_view sDefault) const;
  bool ExistsVar(std::string_view sVarname) const { return Find(sVarname) != nullptr; }
  std::string GetVarForValue(std::string_view sValue) const;

  // Template substitution: for each item in list order, every sPattern + name
  // is replaced by the value. Text inserted by an earlier item is scanned again
  // by later ones; unknown placeholders stay as written.
  std::string ReplaceAllInString(std::string_view sSource, std::string_view sPattern) const;
  // The same with the marker "$" on every line of sl that holds a "$".
  bool ReplaceInStringlist(TextList& sl) const;

  void Assign(const TNamedVars& nvs);

 private:
  const TNamedVar* Find(std::string_view sVarname) const;

  std::vector<std::unique_ptr<TNamedVar>> fItems;
};

}  // namespace brevora
