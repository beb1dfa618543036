/*
 * Sends the single POP3 and IMAP commands of a mailbox over a MailConnection and reads their
 * answers from the connection's body, reply lines and raw reply bytes. Each step calls Perform
 * with a path and a command, then a private parser takes what it needs: counts from "+OK" and "* n
 * EXISTS", numbers from "* SEARCH", capability words, FETCH item numbers and the {size} literal of
 * a fetched body. The parsers read what the last Perform left on the connection, so each must run
 * right after its own command and before the next one. Steps given kInboxPath have INBOX opened as
 * part of the same step.
 */
#include "workflow/mailbox_steps.h"

#include <algorithm>
#include <charconv>

#include "foundation/text_utils.h"
#include "workflow/mail_connection.h"
#include "workflow/mime_message.h"

namespace brevora {

namespace {

constexpr std::string_view kInboxPath = "/INBOX";
// More lines than any mail under the size limits has.
constexpr std::string_view kAllLines = "1000000000";

// The number a text starts with, followed by its end or a blank ("3 1024").
std::optional<long> LeadingNumber(std::string_view text) {
  long number = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts a leading minus, so "-1" parses here and callers that need a count reject
  // negatives. "3 1024" gives 3 because a blank follows; "3x" gives nullopt.
  const auto result = std::from_chars(text.data(), end, number);
  if (result.ec != std::errc() || (result.ptr != end && *result.ptr != ' '))
    return std::nullopt;
  return number;
}

// The message numbers of "* SEARCH 2 5 7" lines, in the order listed.
std::vector<long> SearchHits(const std::string& body) {
  std::vector<long> hits;
  for (const std::string& line : SplitMailLines(body)) {
    // Matched case-insensitively. The bare "* SEARCH" of an empty result qualifies too but yields
    // no numbers.
    if (!SameTextAscii(std::string_view(line).substr(0, 9), "* SEARCH ") &&
        !SameTextAscii(line, "* SEARCH"))
      continue;
    // Both forms share the 8-character start "* SEARCH", so "* SEARCH 2 5 7" leaves " 2 5 7" to
    // split.
    std::string_view rest = std::string_view(line).substr(8);
    while (!rest.empty()) {
      const size_t start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos)
        break;
      rest.remove_prefix(start);
      const size_t end = std::min(rest.find(' '), rest.size());
      long value = 0;
      const auto result = std::from_chars(rest.data(), rest.data() + end, value);
      // A token that is not wholly a positive number is skipped, not treated as an error: "*
      // SEARCH 2 x 0 7" gives {2, 7}.
      if (result.ec == std::errc() && result.ptr == rest.data() + end && value > 0)
        hits.push_back(value);
      rest.remove_prefix(end);
    }
  }
  return hits;
}

// The message count the server reported: "* 5 EXISTS" (the last one counts).
long ExistsCount(const std::vector<std::string>& replies) {
  // Stays -1 when no EXISTS line came, which ImapInbox takes as "no count named".
  long count = -1;
  for (const std::string& line : replies) {
    if (!line.starts_with("* ") || !line.ends_with(" EXISTS"))
      continue;
    // Later lines overwrite earlier ones: "* 5 EXISTS" followed by "* 6 EXISTS" gives 6.
    if (const std::optional<long> value = LeadingNumber(std::string_view(line).substr(2)))
      count = *value;
  }
  return count;
}

// "* OK [UIDVALIDITY 1700000000] ...".
std::string UidValidity(const std::vector<std::string>& replies) {
  constexpr std::string_view kCode = "[UIDVALIDITY ";
  for (const std::string& line : replies) {
    // The code is looked for in an upper-cased copy, so "[uidvalidity " matches too. The value is
    // cut from the original line: "* OK [UIDVALIDITY 1700000000] ok" gives "1700000000". The first
    // line with a closing bracket wins.
    const size_t at = UpperAscii(line).find(kCode);
    if (at == std::string::npos)
      continue;
    const size_t start = at + kCode.size();
    const size_t end = line.find(']', start);
    if (end != std::string::npos)
      return line.substr(start, end - start);
  }
  return {};
}

// The server refused the last command (IMAP "tag NO ..." or "tag BAD ...").
bool RefusedByImapServer(const std::vector<std::string>& replies) {
  if (replies.empty())
    return false;
  // Only the last line decides, and an untagged "* " line there never counts as a refusal.
  const std::string& last = replies.back();
  const size_t blank = last.find(' ');
  if (blank == std::string::npos || last.starts_with("* "))
    return false;
  // Up to three characters after the tag are read: "a1 NO x" matches on its first two, "a1 BAD y"
  // matches whole.
  const std::string_view status = std::string_view(last).substr(blank + 1, 3);
  return SameTextAscii(status.substr(0, 2), "NO") || SameTextAscii(status, "BAD");
}

// Every line the server answered the last command with: the untagged lines
// libcurl hands on as the body, then the rest.
std::vector<std::string> AnswerLines(const MailConnection& connection) {
  // The body lines come first and the command replies after them, so the parsers that walk these
  // see every line once.
  std::vector<std::string> lines = SplitMailLines(connection.Body());
  const std::vector<std::string>& replies = connection.CommandReplies();
  lines.insert(lines.end(), replies.begin(), replies.end());
  return lines;
}

}  // namespace

// ---- POP3 ------------------------------------------------------------------

std::optional<long> Pop3StatCountOf(const MailConnection& connection) {
  // The first "+OK " line with a non-negative leading number wins: "+OK 3 1024" gives 3. A "+OK"
  // line with words and no number is passed over.
  for (const std::string& line : connection.CommandReplies()) {
    if (!line.starts_with("+OK "))
      continue;
    if (const std::optional<long> count = LeadingNumber(std::string_view(line).substr(4));
        count && *count >= 0)
      return count;
  }
  return std::nullopt;
}

std::string Pop3StatAnswer(const MailConnection& connection) {
  const std::vector<std::string>& replies = connection.CommandReplies();
  // An empty string when the server sent nothing, so a message about the answer never fails.
  return replies.empty() ? std::string() : replies.back();
}

std::optional<long> Pop3Stat(MailConnection& connection) {
  // The count is read from the command replies, not from the body.
  if (!connection.Perform("/", "STAT", false))
    return std::nullopt;
  return Pop3StatCountOf(connection);
}

bool Pop3Retrieve(MailConnection& connection, long number) {
  // The message number goes into the path with no command of its own, so the mail arrives as the
  // body of a plain retrieve.
  return connection.Perform("/" + std::to_string(number), "", true);
}

bool Pop3TopWhole(MailConnection& connection, long number) {
  // kAllLines asks for more body lines than any mail has, so TOP returns the whole mail without a
  // RETR.
  return connection.Perform("/", "TOP " + std::to_string(number) + " " + std::string(kAllLines),
                            true);
}

bool Pop3Dele(MailConnection& connection, long number) {
  // DELE only marks the mail; nothing is removed unless a later Pop3Quit succeeds.
  return connection.Perform("/" + std::to_string(number), "DELE", false);
}

bool Pop3Quit(MailConnection& connection) {
  return connection.Perform("/", "QUIT", false);
}

// ---- IMAP ------------------------------------------------------------------

ImapInbox ImapInboxOf(const MailConnection& connection) {
  ImapInbox inbox;
  // All three read the last select-and-search step: the count and UIDVALIDITY come from its step
  // replies, the hits from its body.
  inbox.exists = ExistsCount(connection.StepReplies());
  inbox.uidValidity = UidValidity(connection.StepReplies());
  inbox.unseen = SearchHits(connection.Body());
  return inbox;
}

ImapSearchOutcome ImapSelectSearchUnseen(MailConnection& connection, ImapInbox& inbox) {
  // A single Perform on kInboxPath both opens INBOX and searches it. inbox is filled even when
  // this fails, so callers still see what the server told before the failure.
  const bool searched = connection.Perform(kInboxPath, "SEARCH UNSEEN", true);
  inbox = ImapInboxOf(connection);
  if (searched)
    return ImapSearchOutcome::Searched;
  // LastCommand shows how far the step got. A SELECT refused with NO/BAD gives InboxRefused, and a
  // SELECT failing any other way falls through to Failed. A failed SEARCH gives SearchFailed, and
  // anything earlier (connection or log-in) gives Failed.
  const std::string& last = connection.LastCommand();
  if (last == "SELECT" && RefusedByImapServer(connection.CommandReplies()))
    return ImapSearchOutcome::InboxRefused;
  return last == "SEARCH" ? ImapSearchOutcome::SearchFailed : ImapSearchOutcome::Failed;
}

bool ImapExamine(MailConnection& connection) {
  return connection.Perform("/", "EXAMINE INBOX", true);
}

bool ImapSearchUnseen(MailConnection& connection, std::vector<long>& unseen) {
  if (!connection.Perform("/", "SEARCH UNSEEN", true))
    return false;
  // unseen is overwritten only on success; after a failure it keeps what the caller put in.
  unseen = SearchHits(connection.Body());
  return true;
}

ImapPeek ImapFetchPeek(MailConnection& connection, long number, std::string_view part) {
  ImapPeek peek;
  // An empty part gives "BODY.PEEK[]", the whole mail; "HEADER" gives "BODY.PEEK[HEADER]". For
  // example: "FETCH 4 BODY.PEEK[HEADER]".
  peek.answered = connection.Perform(
      "/", "FETCH " + std::to_string(number) + " BODY.PEEK[" + std::string(part) + "]", true);
  if (peek.answered)
    peek.text = FetchLiteralOf(connection.CommandReplyBytes());
  return peek;
}

bool ImapFetchMarking(MailConnection& connection, long number) {
  // The message number goes into the URL as MAILINDEX with no command, so the mail comes as the
  // body of a plain fetch. That fetch marks it seen.
  return connection.Perform(std::string(kInboxPath) + "/;MAILINDEX=" + std::to_string(number), "",
                            true);
}

bool ImapStoreSeen(MailConnection& connection, long number) {
  return connection.Perform("/", "STORE " + std::to_string(number) + " +FLAGS (\\Seen)", false);
}

bool ImapStoreUnseen(MailConnection& connection, long number) {
  return connection.Perform("/", "STORE " + std::to_string(number) + " -FLAGS (\\Seen)", false);
}

std::optional<std::vector<std::string>> ImapCapabilities(MailConnection& connection) {
  if (!connection.Perform("/", "CAPABILITY", true))
    return std::nullopt;
  std::vector<std::string> words;
  const std::vector<std::string> lines = AnswerLines(connection);
  for (const std::string& line : lines) {
    // The prefix is compared case-insensitively. Words are split on single blanks and upper-cased,
    // and the empty tokens left by double blanks are dropped by the end > 0 test.
    if (!SameTextAscii(std::string_view(line).substr(0, 13), "* CAPABILITY "))
      continue;
    std::string_view rest = std::string_view(line).substr(13);
    while (!rest.empty()) {
      const size_t end = std::min(rest.find(' '), rest.size());
      if (end > 0)
        words.push_back(UpperAscii(rest.substr(0, end)));
      // The min keeps the last word, which has no blank after it, from stepping past the end.
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  return words;
}

namespace {

// The number after the item ("UID ") in the answer "* n FETCH (...)" to the
// last command; nullopt when there is none.
std::optional<long> FetchItemNumber(const MailConnection& connection, long number,
                                    std::string_view item) {
  // Compared against the upper-cased line, so head and item must be upper case; "* 4 fetch (uid
  // 17)" still matches number 4.
  const std::string head = "* " + std::to_string(number) + " FETCH (";
  for (const std::string& line : AnswerLines(connection)) {
    const std::string upper = UpperAscii(line);
    if (!upper.starts_with(head))
      continue;
    // The item starts the list or follows a blank ("UID" is no part of
    // another item's name).
    size_t at = upper.find(item, head.size());
    // A hit that neither starts the list nor follows a blank lies inside another item's name, so
    // the search moves on. In "XUID 9 UID 17", XUID is skipped and UID 17 is found.
    while (at != std::string::npos && at != head.size() && upper[at - 1] != ' ')
      at = upper.find(item, at + 1);
    if (at == std::string::npos)
      continue;
    long value = 0;
    const char* start = line.data() + at + item.size();
    // The digits are read from the original line right after the item, so "UID 17)" gives 17. A
    // value of zero or below sends the loop on to the next matching line.
    const auto result = std::from_chars(start, line.data() + line.size(), value);
    if (result.ec == std::errc() && value > 0)
      return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<long> ImapUidOf(MailConnection& connection, long number) {
  if (!connection.Perform("/", "FETCH " + std::to_string(number) + " (UID)", true))
    return std::nullopt;
  return FetchItemNumber(connection, number, "UID ");
}

std::optional<ImapMailSize> ImapUidAndSize(MailConnection& connection, long number) {
  if (!connection.Perform(kInboxPath, "FETCH " + std::to_string(number) + " (UID RFC822.SIZE)",
                          true))
    return std::nullopt;
  const std::optional<long> uid = FetchItemNumber(connection, number, "UID ");
  const std::optional<long> bytes = FetchItemNumber(connection, number, "RFC822.SIZE ");
  // Both numbers must be present; a mail whose answer lacks either one gets nullopt.
  if (!uid || !bytes)
    return std::nullopt;
  return ImapMailSize{*uid, *bytes};
}

ImapPeek ImapFetchPeekInPieces(MailConnection& connection, const ImapMailSize& mail) {
  ImapPeek peek;
  std::string text;
  // Pieces are requested until the collected bytes reach the named size. For 150000 bytes the
  // offsets are 0, 65536 and 131072, and the third piece of 18928 bytes is short and ends the
  // loop. A size of zero or below skips the loop and gives an empty text.
  while (static_cast<long>(text.size()) < mail.bytes) {
    // The partial range "<offset.length>", for example "<65536.65536>" for the second piece.
    const std::string piece =
        "<" + std::to_string(text.size()) + "." + std::to_string(kImapPeekPieceBytes) + ">";
    peek.answered = connection.Perform(
        kInboxPath, "UID FETCH " + std::to_string(mail.uid) + " BODY.PEEK[]" + piece, true);
    if (!peek.answered)
      return peek;
    const std::optional<std::string> part = FetchLiteralOf(connection.CommandReplyBytes());
    // A piece that did not come whole ends the fetch with answered true and text still nullopt.
    if (!part)
      return peek;
    text += *part;
    // The size the server named may be a little off: a short piece is the end.
    if (part->size() < static_cast<size_t>(kImapPeekPieceBytes))
      break;
  }
  peek.text = std::move(text);
  return peek;
}

std::optional<std::string> ImapQuotedFolder(std::string_view folder) {
  if (folder.empty())
    return std::nullopt;
  std::string quoted = "\"";
  for (const char c : folder) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes below 0x20, DEL and every non-ASCII byte reject the whole name instead of
    // being escaped.
    if (byte < 0x20 || byte >= 0x7f)
      return std::nullopt;
    // Quotes and backslashes get a backslash before them: the name a"b becomes "a\"b".
    if (c == '"' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::optional<bool> ImapHasFolder(MailConnection& connection, std::string_view quotedFolder) {
  // LIST with an empty reference and the quoted name as the pattern. Any "* LIST " line in the
  // answer means the folder exists; none means it does not.
  if (!connection.Perform("/", "LIST \"\" " + std::string(quotedFolder), true))
    return std::nullopt;
  const std::vector<std::string> lines = AnswerLines(connection);
  return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return SameTextAscii(std::string_view(line).substr(0, 7), "* LIST ");
  });
}

bool ImapMove(MailConnection& connection, long number, std::string_view quotedFolder) {
  return connection.Perform("/", "MOVE " + std::to_string(number) + " " + std::string(quotedFolder),
                            true);
}

bool ImapCopy(MailConnection& connection, long number, std::string_view quotedFolder) {
  return connection.Perform("/", "COPY " + std::to_string(number) + " " + std::string(quotedFolder),
                            true);
}

bool ImapCreate(MailConnection& connection, std::string_view quotedFolder) {
  return connection.Perform("/", "CREATE " + std::string(quotedFolder), true);
}

bool ImapStoreDeleted(MailConnection& connection, long number) {
  return connection.Perform("/", "STORE " + std::to_string(number) + " +FLAGS (\\Deleted)", false);
}

bool ImapExpunge(MailConnection& connection) {
  return connection.Perform("/", "EXPUNGE", true);
}

bool ImapUidExpunge(MailConnection& connection, long uid) {
  // Takes the UID, not the message number, unlike the other expunge and store steps.
  return connection.Perform("/", "UID EXPUNGE " + std::to_string(uid), true);
}

std::optional<std::string> FetchLiteralOf(std::string_view replyBytes) {
  size_t start = 0;
  // Walks the reply line by line. The first untagged line ending in "{n}" names the literal, and
  // the n bytes after its line break are returned. "* 1 FETCH (BODY[] {5}\r\nHello)\r\n" gives
  // "Hello".
  while (start < replyBytes.size()) {
    const size_t lineEnd = replyBytes.find('\n', start);
    // Bytes after the last line break cannot hold a literal's announcing line.
    if (lineEnd == std::string_view::npos)
      return std::nullopt;
    std::string_view line = replyBytes.substr(start, lineEnd - start);
    start = lineEnd + 1;
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    const size_t open = line.rfind('{');
    if (!line.starts_with("* ") || !line.ends_with('}') || open == std::string_view::npos)
      continue;
    // The digits between the braces. "{}" leaves them empty and the line is skipped; the unsigned
    // parse rejects a minus sign.
    const std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    size_t size = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (digits.empty() || result.ec != std::errc() || result.ptr != digits.data() + digits.size())
      continue;
    // Fewer bytes left than named means the literal was cut, so no partial text is returned.
    if (replyBytes.size() - start < size)
      return std::nullopt;
    return std::string(replyBytes.substr(start, size));
  }
  return std::nullopt;
}

}  // namespace brevora
