#pragma once
// Small text functions that the whole program shares: the reading of stored
// flags, the one-line form of multi-line texts, splitting and joining of text
// lists, padding, and the e-mail address check. Texts are UTF-8; where a
// position is returned it is 1-based, 0 meaning "not found".

#include <string>
#include <string_view>
#include <vector>

namespace brevora {

using TextList = std::vector<std::string>;

// ASCII letter case only: other characters (and every byte of a multi-byte
// UTF-8 character) stay as they are.
std::string LowerAscii(std::string_view text);
std::string UpperAscii(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);

// The text without leading and trailing characters with codes up to 32.
std::string TrimControlAndBlank(std::string_view text);

// True for "ja", "j", "yes", "y", "true", "on", "1" and "-1" (any letter case,
// blanks around ignored); false for everything else, the empty text included.
bool TextToBool(std::string_view text);
std::string BoolToText(bool flag);

// Every occurrence of pattern, left to right and without overlap, replaced;
// the replacement is not searched again. An empty pattern changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view pattern,
                       std::string_view replacement);

// CR LF and lone CR become the two characters "\n"; lone LF is dropped.
std::string EscapeLineBreaks(std::string_view text);
// Every "\n" pair becomes CR LF.
std::string UnescapeLineBreaks(std::string_view text);
// The one-line form of a multi-line text as the configuration files store
// it: like EscapeLineBreaks, but a lone LF (as editors on this system
// write) is a line break too instead of vanishing.
std::string EscapeTextLines(std::string_view text);

// The part before / after the first separator; empty when it does not occur.
std::string TextBefore(std::string_view text, std::string_view separator);
std::string TextAfter(std::string_view text, std::string_view separator);

// Position of the n-th occurrence of sub, overlapping occurrences counted.
int PosNth(std::string_view sub, std::string_view text, int n);

// The pieces before every separator (empty ones too), then the rest if it is
// not empty: "a;;b;" gives "a", "", "b".
void SplitText(std::string_view text, std::string_view separator, TextList& list);
// Lines split at CR LF and at CR not followed by LF; a lone LF is an ordinary
// character; a break at the very end adds no empty last line.
void SplitLines(std::string_view text, TextList& list);
// Every entry followed by the separator, the last one too.
std::string JoinText(std::string_view separator, const TextList& list);
// Alternating keys and values; false when the last key had no separator after it.
bool SplitPairs(std::string_view text, std::string_view separator, TextList& keys,
                TextList& values);
void FillList(TextList& list, std::initializer_list<std::string_view> texts);

std::string ZeroPad(long long number, int width);
std::string PadText(std::string_view text, char character, int width, bool left);
bool IsPrintableChar(int code);

// A folder path with exactly one trailing "/"; empty for an empty or blank text.
std::string WithTrailingPathDelimiter(std::string_view path);

// The address check of the configuration check: one at-sign, a dot somewhere,
// no forbidden character, non-empty parts, a domain not starting or ending in ".".
bool IsValidEMailAddress(std::string_view address);

}  // namespace brevora
