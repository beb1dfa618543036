#pragma once
// What becomes of an IMAP mail once the spool holds it and it is marked
// seen: the rule keeps it in INBOX, moves it to a folder or deletes it. A
// failure here loses nothing (the spool holds the mail): it is logged as a
// warning and the mail stays in INBOX, seen.

#include <string_view>

namespace brevora {

class MailConnection;

// Moves or deletes mail number of the open INBOX as the word says; true
// when done (or when it is to be kept). Logs a warning naming the rule when
// it could not be done.
bool FinishAnsweredMail(MailConnection& connection, long number, std::string_view ruleName,
                        std::string_view word, std::string_view folder);

}  // namespace brevora
