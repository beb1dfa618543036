#pragma once
// Base-36 and base-62 digits. Base 36 uses "0"-"9" and "a"-"z"; base 62 adds
// "A"-"Z" after them. The base-36 functions report misuse through the error
// report seam (and so to the log) instead of failing.

#include <string>
#include <string_view>

namespace brevora {

// Value 0..35 of a one-character text (letters in either case); -1 otherwise,
// with the "#qsfile004" (too long) or "#qsfile005" (wrong character) report.
int NrOf(std::string_view character);

// "0"-"9" for 0..9, "a"-"z" for 10..35; otherwise empty and an error line.
std::string CharOf(int n);

// value written with n base-36 digits, most significant first. Digits that fall
// outside 0..35 (value too large or negative) are left out and reported.
std::string IntToBase36(long long value, int n);

// "0"-"9", "a"-"z", "A"-"Z" for 0..61; "0" for anything else.
std::string Base62Char(int n);

}  // namespace brevora
