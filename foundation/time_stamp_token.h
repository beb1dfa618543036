#pragma once
// Time-stamp tokens: a moment written as a short string of letters and
// digits, mixed with random filler and shifted with a key, so that the
// receiving side can tell when a request was made while the token reads as
// noise. The other side runs the same algorithm, so every step here must stay
// exactly as it is.
//
// Alphabet: "0"-"9" have the values 0-9, "a"-"z" 10-35, "A"-"Z" 36-61.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/date_time.h"

namespace brevora {

// The token of the moment (rounded to the nearest millisecond, years 1..9999)
// with fillerCount random filler characters; 9 + fillerCount characters long.
// Empty when the key has no character of the alphabet or the moment is out of
// range.
std::string EncodeTimeStampToken(std::string_view key, int fillerCount, TDateTime moment);

// The same with the filler given; empty also when the filler holds a character
// outside the alphabet.
std::string EncodeTimeStampTokenWithFiller(std::string_view key, std::string_view filler,
                                           TDateTime moment);

// The moment in the token, or 0 when the token does not decode to a valid
// moment with this key and filler count.
TDateTime DecodeTimeStampToken(std::string_view token, std::string_view key, int fillerCount);

// The steps of the algorithm, open for tests.
namespace time_stamp_token_detail {

// The value of an alphabet character, -1 for any other character.
int CharValue(char c);
// The character of a value 0..61.
char ValueChar(int value);

// Base-62 digits of a non-negative number, cut or zero-padded to width.
std::string FieldText(int number, int width);
// Sum of the characters' values, the last counting 1, the one before 62, ...;
// -1 when a character has no value.
int ReadField(std::string_view text);

// Nine characters: second, day, month, millisecond (2), hour, year (2), minute.
std::string Payload(int year, int month, int day, int hour, int minute, int second,
                    int millisecond);

// Spreads the shorter of the two strings evenly through the longer one.
std::string Interleave(std::string_view main, std::string_view extra);
// Mixes the filler into the payload.
std::string Mix(std::string_view payload, std::string_view filler);

// Shifts each character by the value of the key character at the walking key
// position. Nothing when the key has no valued character or the text holds a
// character without value.
std::optional<std::string> EncodeWithKey(std::string_view text, std::string_view key);
std::optional<std::string> DecodeWithKey(std::string_view text, std::string_view key);

}  // namespace time_stamp_token_detail
}  // namespace brevora
