#pragma once
// Ordered lists that own their items. An item is created by the list's Add
// (appended with its defaults), knows its 0-based position, and is released
// with the list. Schedules, response languages and statistics are such lists.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

template <class Item>
class TOwnedList;

// Base of a list item: its position in the owning list. A copy is in no list
// (position 0); assigning copies the fields and keeps the target's position.
class TListItem {
 public:
  int Index() const { return fIndex.value; }

 private:
  template <class>
  friend class TOwnedList;
  struct Position {
    int value = 0;
    Position() = default;
    Position(const Position&) {}
    Position& operator=(const Position&) { return *this; }
  };
  Position fIndex;
};

template <class Item>
class TOwnedList {
 public:
  // itemName names the items in the out-of-range message ("Schedule").
  explicit TOwnedList(std::string_view itemName) : fItemName(itemName) {}
  TOwnedList(const TOwnedList&) = delete;
  TOwnedList& operator=(const TOwnedList&) = delete;

  // Appends an item with its defaults.
  Item& Add() {
    auto item = std::make_unique<Item>();
    item->fIndex.value = Count();
    fItems.push_back(std::move(item));
    return *fItems.back();
  }
  // The item at a 0-based position; throws std::out_of_range outside.
  Item& GetItem(int Index) { return *fItems.at(Checked(Index)); }
  const Item& GetItem(int Index) const { return *fItems.at(Checked(Index)); }
  int Count() const { return static_cast<int>(fItems.size()); }
  // Empties the list; references to its items become invalid.
  void Clear() { fItems.clear(); }

 protected:
  ~TOwnedList() = default;
  std::vector<std::unique_ptr<Item>> fItems;

 private:
  size_t Checked(int Index) const {
    if (Index < 0 || Index >= Count())
      throw std::out_of_range(fItemName + " index " + std::to_string(Index) + " out of range");
    return static_cast<size_t>(Index);
  }
  std::string fItemName;
};

}  // namespace brevora
