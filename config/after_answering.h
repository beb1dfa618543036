#pragma once
// What becomes of an IMAP mail once it is answered: the rule's
// IMAPAfterAnswering word and the folder IMAPAfterAnsweringFolder names.

#include <optional>
#include <string_view>

namespace brevora {

enum class AfterAnswering { Keep, Move, Delete };

// "keep", "move" or "delete", letter case and blanks around ignored; empty
// keeps the mail. nullopt for any other word.
std::optional<AfterAnswering> AfterAnsweringOf(std::string_view word);

// A folder a mail can be moved to: not blank, printable ASCII only (a
// non-ASCII name would need the mailbox name encoding of IMAP).
bool IsMovableFolderName(std::string_view folder);

}  // namespace brevora
