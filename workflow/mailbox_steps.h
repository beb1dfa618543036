#pragma once
// The protocol steps of a mailbox, each one command on an open
// MailConnection with its answer read here and nowhere else. Reading a mail,
// the look into the mailbox that changes nothing and the connection doctor
// all go through them.
//
// A step answers false (or a failed outcome) when the server refused it or
// the connection failed; MailConnection::Failure says why. Nothing here
// throws, so each caller keeps its own words for a failure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

class MailConnection;

// The receive buffer of an IMAP connection: a mail that comes in answer to
// a command of our own arrives as lines, and a line longer than the buffer
// would be cut.
inline constexpr long kImapReceiveBufferBytes = 10L * 1024 * 1024;

// ---- POP3 ------------------------------------------------------------------

// STAT: the number of mails in the box; nullopt when the step failed or its
// answer names no number (then Pop3StatAnswer shows what came).
std::optional<long> Pop3Stat(MailConnection& connection);
// The count in the answer to the STAT the connection sent last ("+OK 3 1024").
std::optional<long> Pop3StatCountOf(const MailConnection& connection);
// The server's last line, for a message about an answer that cannot be read.
std::string Pop3StatAnswer(const MailConnection& connection);
// RETR n: the mail is in connection.Body().
bool Pop3Retrieve(MailConnection& connection, long number);
// TOP n with every line: the whole mail without RETR, in connection.Body().
bool Pop3TopWhole(MailConnection& connection, long number);
// DELE n: marked; the server deletes it when the session ends with QUIT.
bool Pop3Dele(MailConnection& connection, long number);
// QUIT: true only when the server confirmed the end of the session, which
// is when the mails marked by DELE are gone.
bool Pop3Quit(MailConnection& connection);

// ---- IMAP ------------------------------------------------------------------

// What opening INBOX and searching it told.
struct ImapInbox {
  long exists = -1;          // "* n EXISTS" (-1: the server named no count)
  std::string uidValidity;   // "[UIDVALIDITY n]", empty when none was named
  std::vector<long> unseen;  // the message numbers of SEARCH UNSEEN, as listed
};

enum class ImapSearchOutcome {
  Searched,      // INBOX open and searched
  InboxRefused,  // the server refused to open INBOX
  SearchFailed,  // INBOX open, the search failed
  Failed,        // the connection or the log-in failed before
};

// SELECT INBOX and SEARCH UNSEEN in one step (libcurl opens the mailbox the
// path names itself); inbox holds whatever the server told.
ImapSearchOutcome ImapSelectSearchUnseen(MailConnection& connection, ImapInbox& inbox);
// What the last select-and-search step of the connection told.
ImapInbox ImapInboxOf(const MailConnection& connection);
// EXAMINE INBOX: opened read-only, so nothing done there marks a mail.
bool ImapExamine(MailConnection& connection);
// SEARCH UNSEEN in the mailbox open on the connection.
bool ImapSearchUnseen(MailConnection& connection, std::vector<long>& unseen);

// FETCH n BODY.PEEK[part] ("" the whole mail, "HEADER" its header): the text
// without setting \Seen. libcurl takes the lines that answer a command of
// our own as response headers, of which it accepts about 300 KB on one
// connection: a larger mail fails this step.
struct ImapPeek {
  bool answered = false;  // the server answered the step
  // The text; nullopt when it did not come whole (a line was cut, or a line
  // of the mail looked like the server's answer, which leaves the connection
  // out of step with the server: use a fresh one).
  std::optional<std::string> text;
};
ImapPeek ImapFetchPeek(MailConnection& connection, long number, std::string_view part = "");
// The size of a piece of a mail fetched in pieces: each answer stays well
// below what libcurl takes in answer to a command of our own.
inline constexpr long kImapPeekPieceBytes = 64L * 1024;
// What FETCH n (UID RFC822.SIZE) told of a mail.
struct ImapMailSize {
  long uid = 0;
  long bytes = 0;
};
// FETCH n (UID RFC822.SIZE) in INBOX (opened first when the connection has
// not yet opened it); nullopt when the step failed or the answer names
// either not.
std::optional<ImapMailSize> ImapUidAndSize(MailConnection& connection, long number);
// UID FETCH uid BODY.PEEK[]<offset.length> piece by piece, joined: the
// whole mail of the given size without setting \Seen, however large it is.
// The text is nullopt when a piece did not come whole.
ImapPeek ImapFetchPeekInPieces(MailConnection& connection, const ImapMailSize& mail);
// FETCH n BODY[] in the mailbox the path opened: the mail is in
// connection.Body(), and the server has set \Seen.
bool ImapFetchMarking(MailConnection& connection, long number);
// STORE n +FLAGS (\Seen): the mail is read.
bool ImapStoreSeen(MailConnection& connection, long number);
// STORE n -FLAGS (\Seen): the mail is unseen again.
bool ImapStoreUnseen(MailConnection& connection, long number);

// CAPABILITY once logged in: the words the server offers, upper-cased
// ("MOVE", "UIDPLUS"); nullopt when the step failed.
std::optional<std::vector<std::string>> ImapCapabilities(MailConnection& connection);
// FETCH n (UID): the mail's lasting number; nullopt when the step failed or
// the answer names none.
std::optional<long> ImapUidOf(MailConnection& connection, long number);
// A folder name as the quoted string IMAP commands take; nullopt for a name
// that cannot go into one (empty, a control character or a non-ASCII letter).
std::optional<std::string> ImapQuotedFolder(std::string_view folder);
// LIST "" folder: whether the server has the folder; nullopt when the step
// failed. A refused step ends the connection, so a folder is looked up
// before it is made.
std::optional<bool> ImapHasFolder(MailConnection& connection, std::string_view quotedFolder);
// MOVE n folder / COPY n folder / CREATE folder; the folder already quoted.
bool ImapMove(MailConnection& connection, long number, std::string_view quotedFolder);
bool ImapCopy(MailConnection& connection, long number, std::string_view quotedFolder);
bool ImapCreate(MailConnection& connection, std::string_view quotedFolder);
// STORE n +FLAGS (\Deleted): marked, gone with the next expunge.
bool ImapStoreDeleted(MailConnection& connection, long number);
// EXPUNGE: every mail of the open mailbox marked deleted is gone.
bool ImapExpunge(MailConnection& connection);
// UID EXPUNGE uid: only that mail is gone, when marked deleted.
bool ImapUidExpunge(MailConnection& connection, long uid);

// The literal of a "* n FETCH (... {size}" answer, given the server's lines
// as they came: the size bytes after that line; nullopt when they fall
// short or no such line came.
std::optional<std::string> FetchLiteralOf(std::string_view replyBytes);

}  // namespace brevora
