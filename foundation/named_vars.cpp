/*
 * Items are owned through unique_ptr and found by a linear, ASCII case-insensitive name search in
 * which the first match wins. Substitution walks the items in list order, so that order decides
 * which placeholder is replaced first.
 */
#include "foundation/named_vars.h"

namespace brevora {

void TNamedVar::SetVar(std::string_view sVarname, std::string_view sValue) {
  VarName = sVarname;
  Value = sValue;
}

TNamedVars& TNamedVars::operator=(const TNamedVars& other) {
  if (this != &other)
    Assign(other);
  return *this;
}

TNamedVar& TNamedVars::Add() {
  fItems.push_back(std::make_unique<TNamedVar>());
  return *fItems.back();
}

const TNamedVar* TNamedVars::Find(std::string_view sVarname) const {
  for (const auto& item : fItems)
    if (SameTextAscii(item->VarName, sVarname))
      return item.get();
  return nullptr;
}

void TNamedVars::SetVar(std::string_view sVarname, std::string_view sValue) {
  // Find returns a const pointer, but the item belongs to this list, so it is changed in place
  // rather than appended a second time.
  if (auto* item = const_cast<TNamedVar*>(Find(sVarname))) {
    item->SetVar(sVarname, sValue);
    return;
  }
  Add().SetVar(sVarname, sValue);
}

std::string TNamedVars::GetVal(std::string_view sVarname, std::string_view sDefault) const {
  const TNamedVar* item = Find(sVarname);
  // An item whose value is empty returns empty, not sDefault.
  return item ? item->Value : std::string(sDefault);
}

std::string TNamedVars::GetVarForValue(std::string_view sValue) const {
  for (const auto& item : fItems)
    if (SameTextAscii(item->Value, sValue))
      return item->VarName;
  return {};
}

std::string TNamedVars::ReplaceAllInString(std::string_view sSource,
                                           std::string_view sPattern) const {
  std::string result(sSource);
  // When the marker never occurs, the per-item scans are skipped.
  if (sPattern.empty() || sSource.find(sPattern) == std::string_view::npos)
    return result;
  for (const auto& item : fItems)
    result = ReplaceAll(result, std::string(sPattern) + item->VarName, item->Value);
  return result;
}

bool TNamedVars::ReplaceInStringlist(TextList& sl) const {
  for (auto& line : sl) {
    if (line.find('$') == std::string::npos)
      continue;
    for (const auto& item : fItems)
      line = ReplaceAll(line, "$" + item->VarName, item->Value);
  }
  // The answer is always true.
  return true;
}

void TNamedVars::Assign(const TNamedVars& nvs) {
  if (this == &nvs)
    return;
  fItems.clear();
  // Each item is copied into a new TNamedVar, so the two lists share no items.
  for (const auto& item : nvs.fItems)
    fItems.push_back(std::make_unique<TNamedVar>(*item));
}

}  // namespace brevora
