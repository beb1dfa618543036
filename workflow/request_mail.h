#pragma once
// TRequestMail: one incoming mail of a workflow run. It fetches the first
// candidate mail of the rule's mailbox (POP3: the first mail, which is then
// deleted; IMAP: the first unseen mail of INBOX, which is then seen and stays),
// gives its plain text to the request parser, and answers, forwards and
// reports it (outgoing_mail.cpp).
//
// Every read opens its own connection and closes it before returning. A run
// makes a new object for every mail it reads.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/named_vars.h"
#include "foundation/text_utils.h"
#include "workflow/mime_message.h"

namespace brevora {

class TActivationParams;
struct MailboxSettings;
class TInstance;
class TInstances;
class MailConnection;

// Which mail of the mailbox a read gave, as the server names it: the IMAP
// message number within the mailbox of that UIDVALIDITY, or, for POP3 (always
// message 1, deleted after reading), the count of mails the read found.
struct MailIdentity {
  bool imap = false;
  std::string uidValidity;  // IMAP only; empty when the server named none
  long number = 0;          // IMAP message number, or the POP3 count

  bool operator==(const MailIdentity&) const = default;
};

// Why a mail is too large to be taken apart (0: no limit); empty when it is not.
std::string TooLargeReason(const std::string& raw, size_t maxBytes, size_t maxParts);

class TRequestMail {
 public:
  // Without a rule list the mail can be read, but not answered, forwarded or
  // reported (those fail with a logged error).
  TRequestMail();
  // The answers, forwards and notices use the rule list's active rule.
  explicit TRequestMail(TInstances& rules);
  // The answers, forwards and notices use this rule, whichever is active.
  explicit TRequestMail(TInstance& rule);

  MimeMessage msg;
  // Which mail the last successful read gave.
  MailIdentity identity;
  // Called once a mail is in msg, before the server is told to delete it
  // (POP3) or to mark it seen (IMAP), while the connection is still open.
  // False keeps the mail on the server as it was and the read fails.
  std::function<bool(TRequestMail&)> OnFetched;
  // Whether the server let go of the mail the last read gave: POP3 confirmed
  // QUIT after DELE, IMAP set \Seen. False: the mail may be handed out again.
  bool Released = false;
  // Limits for taking a mail apart (0: none). A mail above them is kept
  // whole but only its header is parsed; TooLarge then says why.
  size_t MaxMailBytes = 0;
  size_t MaxMimeParts = 0;
  std::string TooLarge;
  // Why the last read failed, for the operator (empty after a good read).
  std::string LastError;
  TNamedVars vars;
  std::string ForwardAnnotation;

  // Fetches the first candidate mail into msg. Above 0: a mail was fetched,
  // and the value is the number of candidates that were in the mailbox, this
  // one included; 0: the mailbox holds none; -1000: the read failed (logged).
  // IMAP fetches with a peek and marks the mail seen only after OnFetched
  // kept it; POP3 deletes it when the server confirms QUIT (Released).
  int ReadFromMailServer(const MailboxSettings& settings);
  // The same with the rule's fields one by one; iPOType 0 reads over POP3,
  // any other value over IMAP.
  int ReadFromMailServer(std::string_view sInstanceName, int iPOType,
                         std::string_view sIncMailServer, int iIncMailPort,
                         std::string_view sIncMailUser, std::string_view sIncMailPassword,
                         bool bUseSSL, std::string_view sSSLMethod, std::string_view sTLS);
  // The two protocols; both throw MailError on a failure.
  int doPOP(const MailboxSettings& settings);
  int doIMAP(const MailboxSettings& settings);

  // The plain text of msg: the first text/plain part, else the body (then
  // every part is described in the log at debug level).
  std::string GetMessageText() const;

  // The template values of a request: project, name, email, moduleid, serial.
  void FillReplacerWithParams(const TActivationParams& activationParams);
  // The four answers in the active response language of the active rule,
  // filled from vars. True when the mail went out.
  bool ReturnSuccessResponse(std::string_view sInstanceName, const TextList& slKeys,
                             const TActivationParams& activationParams);
  bool ReturnDeniedOrLockedResponse(std::string_view sInstanceName,
                                    const TActivationParams& activationParams);
  bool ReturnNotInListResponse(std::string_view sInstanceName,
                               const TActivationParams& activationParams);
  bool ReturnGeneralErrorResponse(std::string_view sInstanceName,
                                  const TActivationParams& activationParams);
  // Sends the mail's header block, ForwardAnnotation and body to the address.
  bool ForwardToAddress(std::string_view sAddress);
  // Tells the supervisor that the error occurred.
  bool ErrorMailToSupervisor(int iErrorCode);

 private:
  enum class Response { Success, DeniedOrLocked, NotInList, GeneralError };
  bool ReturnResponse(Response response, std::string_view sInstanceName,
                      const TActivationParams& activationParams);

  int FetchInPieces(const MailboxSettings& settings, long number, int count,
                    const std::string& uidValidity, const std::string& why);
  int FetchMarkedFirst(const MailboxSettings& settings, long number, int count,
                       const std::string& uidValidity, const std::string& why);
  // Keeps the fetched mail (OnFetched), then marks it seen and does with it
  // what the rule says for an answered mail.
  void KeepThenMarkSeen(MailConnection& connection, const MailboxSettings& settings, long number);

  // The rule that answers: the one given, else the list's active rule; null
  // when the mail was made without either.
  TInstance* AnsweringRule();

  TInstances* fRules = nullptr;
  TInstance* fRule = nullptr;
};

}  // namespace brevora
