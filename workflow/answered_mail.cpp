/*
 * FinishAnsweredMail turns the rule's IMAPAfterAnswering word into keep, delete or move and
 * carries it out over the open IMAP connection, using the two local helpers for the server steps.
 * The server's capabilities are fetched once and passed down, so MOVE and UIDPLUS decide which
 * commands are used. Every path that leaves the mail in INBOX logs a warning prefixed with the
 * rule name and message number, adds connection.Failure() where a server step failed, and returns
 * false.
 */
#include "workflow/answered_mail.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "config/after_answering.h"
#include "logging/app_log.h"
#include "workflow/mail_connection.h"
#include "workflow/mailbox_steps.h"

namespace brevora {

namespace {

bool Offers(const std::vector<std::string>& capabilities, std::string_view word) {
  return std::find(capabilities.begin(), capabilities.end(), word) != capabilities.end();
}

// Marks the mail deleted and expunges it: with UIDPLUS only that mail, else
// every mail of INBOX marked deleted.
bool DeleteMail(MailConnection& connection, long number, bool uidPlus) {
  std::optional<long> uid;
  if (uidPlus)
    uid = ImapUidOf(connection, number);
  if (!ImapStoreDeleted(connection, number))
    return false;
  return uid ? ImapUidExpunge(connection, *uid) : ImapExpunge(connection);
}

// MOVE when offered, else COPY and delete; a folder the server does not have
// yet is created first.
bool MoveMail(MailConnection& connection, long number, const std::string& folder,
              const std::vector<std::string>& capabilities) {
  // An empty optional means the check itself failed; a folder reported absent is created, and a
  // failed CREATE also ends the move with false.
  const std::optional<bool> exists = ImapHasFolder(connection, folder);
  if (!exists || (!*exists && !ImapCreate(connection, folder)))
    return false;
  if (Offers(capabilities, "MOVE"))
    return ImapMove(connection, number, folder);
  // The && stops after a failed COPY, so the original is only deleted once a copy exists in the
  // folder.
  return ImapCopy(connection, number, folder) &&
         DeleteMail(connection, number, Offers(capabilities, "UIDPLUS"));
}

}  // namespace

bool FinishAnsweredMail(MailConnection& connection, long number, std::string_view ruleName,
                        std::string_view word, std::string_view folder) {
  // For example, rule "Support" and number 7 give the prefix "Support: Message 7".
  const std::string mail = std::string(ruleName) + ": Message " + std::to_string(number);
  const std::optional<AfterAnswering> after = AfterAnsweringOf(word);
  if (!after) {
    applog::Warn(mail + " stays in INBOX: \"" + std::string(word) +
                 "\" is no IMAPAfterAnswering word (keep, move or delete).");
    return false;
  }
  // Keep returns before any server round trip, so no capabilities are fetched.
  if (*after == AfterAnswering::Keep)
    return true;
  const std::optional<std::vector<std::string>> capabilities = ImapCapabilities(connection);
  if (!capabilities) {
    applog::Warn(mail + " stays in INBOX: the IMAP server did not tell what it offers (" +
                 connection.Failure() + ").");
    return false;
  }
  if (*after == AfterAnswering::Delete) {
    if (DeleteMail(connection, number, Offers(*capabilities, "UIDPLUS")))
      return true;
    applog::Warn(mail + " could not be deleted on the IMAP server (" + connection.Failure() +
                 "); it stays in INBOX, seen.");
    return false;
  }
  // The name must first pass IsMovableFolderName; failing that check or the quoting both yield
  // nullopt and the same warning.
  const std::optional<std::string> quoted =
      IsMovableFolderName(folder) ? ImapQuotedFolder(folder) : std::nullopt;
  if (!quoted) {
    applog::Warn(mail + " stays in INBOX: \"" + std::string(folder) +
                 "\" is no IMAPAfterAnsweringFolder it can be moved to (empty, or a control "
                 "character or a non-ASCII letter).");
    return false;
  }
  if (MoveMail(connection, number, *quoted, *capabilities))
    return true;
  applog::Warn(mail + " could not be moved to \"" + std::string(folder) +
               "\" on the IMAP server (" + connection.Failure() + "); it stays in INBOX, seen.");
  return false;
}

}  // namespace brevora
