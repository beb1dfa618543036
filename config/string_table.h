#pragma once
// The program's built-in string table: numbered texts, one block per language.
// The text with number n for the language with number L is kept under the table
// ID n + L / 5 (English, 20000, starts at 4000; German, 10000, at 2000).

#include <string_view>

namespace brevora {

// The text stored under a table ID, exactly as stored (line breaks written as
// the two characters backslash and "n"); the empty text when the ID has none.
std::string_view StringTableEntry(int tableId);

}  // namespace brevora
