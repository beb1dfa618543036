/*
 * Parses a rule's after-answering word into Keep, Move or Delete, and tells whether a folder name
 * can be the target of a move.
 */
#include "config/after_answering.h"

#include <algorithm>

#include "foundation/text_utils.h"

namespace brevora {

std::optional<AfterAnswering> AfterAnsweringOf(std::string_view word) {
  const std::string lower = LowerAscii(TrimControlAndBlank(word));
  // A blank word, or one made only of blanks and control characters, counts as keep rather than as
  // an unknown word.
  if (lower.empty() || lower == "keep")
    return AfterAnswering::Keep;
  if (lower == "move")
    return AfterAnswering::Move;
  if (lower == "delete")
    return AfterAnswering::Delete;
  return std::nullopt;
}

bool IsMovableFolderName(std::string_view folder) {
  return !TrimControlAndBlank(folder).empty() &&
         std::all_of(folder.begin(), folder.end(), [](char c) {
           // Only bytes 0x20 to 0x7e pass, so a space inside the name is allowed while a tab or
           // any byte of 0x7f and above rejects the whole name.
           const auto byte = static_cast<unsigned char>(c);
           return byte >= 0x20 && byte < 0x7f;
         });
}

}  // namespace brevora
