#pragma once
// Workflow rules and the rule file.
//
// A rule (TInstance) is everything the relay needs to serve one activation
// mailbox: where mail is fetched, which activation service answers, how the
// answers are sent and in which languages, what is forwarded, who supervises,
// when the rule runs and the hosting account it belongs to. Its "Instance"
// element in the rule file holds one child element per stored field, named
// exactly like the field.
//
// The rule list (TInstances) holds every rule the program knows, whatever
// rule file each came from. It reads one rule file at a time (adding new
// rules and refreshing known ones in place), writes every manager's rule file,
// finds rules, keeps the active rule and finds the rule that is due next.

#include <pugixml.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/response_language.h"
#include "config/rule_file_access.h"
#include "config/rule_file_guard.h"
#include "config/schedule.h"
#include "foundation/date_time.h"

namespace brevora {

class TInstanceMgr;
class TInstanceMgrs;
class TInstances;

class TInstance {
 public:
  // A new rule with the defaults (what the list's Add and Init create).
  TInstance();
  ~TInstance();
  TInstance(const TInstance&) = delete;
  TInstance& operator=(const TInstance&) = delete;

  TSchedules Schedules;
  TResponseLanguages ResponseLanguages;  // element "Languages"
  std::string InstanceName;              // the "name" attribute
  std::string Configfile;                // the rule file it was read from; not stored

  // The stored fields, in the order of their elements; a new rule holds
  // the values of the field table (config/rule_fields.h).
  std::string IncEMailServer;    // older files: "POPServer"
  std::string IncEMailAccount;   // older files: "POPAccount"
  std::string IncEMailPassword;  // older files: "POPPassword"
  int32_t IncEMailPort{};        // older files: "POPPort"
  int32_t IncEMailPOType{};      // 0 = POP3, anything else = IMAP
  bool IncEMailUseSSL{};
  std::string IncEMailSSLMethod;  // SSL method word
  std::string IncEMailTLS;        // TLS mode word
  bool IgnoreNonActivationMessages{};
  std::string ForwardOtherAddress;
  std::string WebServiceAddress;
  std::string LocalProxyServer;
  int32_t LocalProxyPort{};
  bool UseLocalIEProxy{};  // the system's proxy setting
  bool UseLocalProxy{};
  bool UseProjectFromRequest{};
  std::string DefaultProject;
  bool UseModuleFromRequest{};
  std::string DefaultModule;
  bool ForwardSuccessfullyProcessedMessages{};
  std::string ForwardSuccessfullyAddress;
  bool ForwardErroneousProcessedMessages{};
  std::string ForwardErroneousAddress;
  std::string ResponseSenderAddress;
  std::string ResponseSenderName;
  bool MirrorAllAnswers{};
  std::string ResponseBCCAddresses;  // separated by ";"
  int32_t DefaultLanguage{};
  std::string EMailAddressForActivation;
  std::string TestmailProjectname;
  std::string TestmailModuleID;
  std::string TestmailEMail;
  std::string TestmailSerial;
  bool TestmailRandomSerial{};
  bool TestmailRandomInstcodes{};
  std::string SMTPServer;
  int32_t SMTPPort{};
  std::string SMTPAccount;
  std::string SMTPPassword;
  bool SMTPUseSSL{};
  std::string SMTPSSLMethod;
  std::string SMTPTLS;
  std::string InternalSenderAddress;
  std::string InternalSenderName;
  std::string CCAddresses;
  std::string BCCAddresses;
  std::string SupervisorAddress;
  std::string FTPServer;
  std::string HostingNumber;
  std::string HostingPassword;
  bool FTPPassiveMode{};
  TDateTime LastInformMail{};  // 0 = never
  int32_t InformIntervall{};   // days
  // What becomes of an IMAP mail once it is handled: "keep" (seen), "move"
  // (to IMAPAfterAnsweringFolder) or "delete". POP3 mails are always deleted.
  std::string IMAPAfterAnswering;
  std::string IMAPAfterAnsweringFolder;
  // The log-in of the mailbox and of the SMTP server: "password" (or empty)
  // or "oauth2", and the OAuth 2.0 settings that get the access token.
  std::string IncEMailAuthentication;
  std::string IncEMailOAuthProvider;
  std::string IncEMailOAuthGrant;
  std::string IncEMailOAuthTenant;
  std::string IncEMailOAuthClientId;
  std::string IncEMailOAuthClientSecret;
  std::string IncEMailOAuthTokenUrl;
  std::string IncEMailOAuthDeviceUrl;
  std::string IncEMailOAuthAuthorizeUrl;
  std::string IncEMailOAuthScope;
  std::string IncEMailOAuthPrivateKey;
  std::string IncEMailOAuthSubject;
  std::string SMTPAuthentication;
  std::string SMTPOAuthProvider;
  std::string SMTPOAuthGrant;
  std::string SMTPOAuthTenant;
  std::string SMTPOAuthClientId;
  std::string SMTPOAuthClientSecret;
  std::string SMTPOAuthTokenUrl;
  std::string SMTPOAuthDeviceUrl;
  std::string SMTPOAuthAuthorizeUrl;
  std::string SMTPOAuthScope;
  std::string SMTPOAuthPrivateKey;
  std::string SMTPOAuthSubject;
  // Where each secret comes from when not from its field (config/secret_source.h).
  std::string IncEMailPasswordFrom;
  std::string SMTPPasswordFrom;
  std::string HostingPasswordFrom;
  std::string IncEMailOAuthClientSecretFrom;
  std::string IncEMailOAuthPrivateKeyFrom;
  std::string SMTPOAuthClientSecretFrom;
  std::string SMTPOAuthPrivateKeyFrom;

  // The 0-based position in the owning list.
  int Index() const { return fIndex; }

  // The manager whose rule file the rule came from: 0 and the empty name for
  // the default manager and for a rule made in memory.
  int32_t GetInstanceMgrID() const { return fInstanceMgrID; }
  const std::string& GetInstanceMgrName() const { return fInstanceMgrName; }
  void SetInstanceMgr(int32_t id, std::string_view name);

  // The remembered next due moment; 0 when none is remembered.
  TDateTime GetNextAction() const { return fNextAction; }

  // Fills the rule from an "Instance" element read from the rule file sConfig
  // by mgr (whose schedule limit and poll limit apply). Every stored field is
  // overwritten: missing elements and integer texts that are not numbers give
  // the reading fallbacks. The active language and schedule are cleared, the
  // response languages are completed with the defaults. False (logged) on a
  // failure; fields read before it keep their new values.
  bool ReadFromXMLNode(pugi::xml_node item, const std::string& sConfig, const TInstanceMgr* mgr);

  // Appends the rule's "Instance" element to an "Instances" element.
  bool SaveAsXMLNode(pugi::xml_node instancesnode) const;

  // The rule's dump at debug level: heading, fields (never the passwords),
  // schedules, response languages, closing line. idx is not used.
  void LogMe(int idx) const;
  // The heading and field lines of the dump, as LogMe writes them.
  std::vector<std::string> DumpHeadAndFields() const;
  // The closing line of the dump.
  static std::string DumpClosingLine();

  // Whether the rule is due in the window dtPrev..dtNow, and its next due
  // moment in dtNext (0 when there is none). A moment computed once is
  // remembered until it has been reached, and once due the rule stays due
  // until ResetNextAction. Uses the program's clock for "now".
  bool HasInstanceReachedNextAction(TDateTime dtPrev, TDateTime dtNow, TDateTime& dtNext);
  void ResetNextAction() { fNextAction = 0; }

  // The selected response language: selected on first use as English or the
  // first entry; nullptr when the list is empty.
  TResponseLanguage* GetActiveLanguage();
  // Selects the entry for the language number, else English or the first.
  void SetActiveLanguage(int iLang);
  // The selected schedule: the first one when none is selected; nullptr when
  // the list is empty.
  TSchedule* GetActiveSchedule();
  // Selects the schedule of that name, else the first one.
  void SetActiveSchedule(std::string_view sSchedule);

  // "IMAP/SSL(TLS v1.2/Implicit TLS) Server mail.example on port 993 with
  // account relay": the mailbox connection for log lines.
  std::string GetIncEMailInfoString() const;

  // The name in the rule selector and in log lines: the rule's name for the
  // default manager, else "Shop-->Main (3)".
  std::string GetInstanceComboName() const;

 private:
  friend class TInstances;

  int32_t fInstanceMgrID = 0;
  std::string fInstanceMgrName;
  TResponseLanguage* fActiveLanguage = nullptr;
  TSchedule* fActiveSchedule = nullptr;
  TDateTime fNextAction = 0;
  int fIndex = 0;
};

// What a save did with one manager's rule file.
enum class TRuleFileSaveState {
  Written,    // the file now holds the manager's rules
  Unchanged,  // the rules are as they were read or last saved; not written
  Refused,    // the file's last read failed: it is left as it is
  Failed,     // the file could not be written; the previous one is kept
  // The file on disk is not the one that was read (another program saved
  // it since): nothing was written over it.
  ChangedOnDisk,
};

struct TRuleFileSave {
  std::string File;  // the rule file's path
  TRuleFileSaveState State = TRuleFileSaveState::Written;
  std::string Reason;  // why it was refused or failed
};

// The outcome of TInstances::SaveToXML, one entry per manager.
struct TInstancesSaveOutcome {
  std::vector<TRuleFileSave> Files;

  // No file was refused or failed.
  bool Ok() const;
  explicit operator bool() const { return Ok(); }
  // One line per refused or failed file: "<file>: <reason>".
  std::string ProblemText() const;
};

// The rule that is due now or next, as GetNextActionTime finds it.
struct TNextDueInstance {
  TInstance* NextInstance = nullptr;
  bool DueNow = false;
  TDateTime NextTime = 0;  // 0 when no moment is known
};

class TInstances {
 public:
  TInstances();
  ~TInstances();
  TInstances(const TInstances&) = delete;
  TInstances& operator=(const TInstances&) = delete;

  // Appends a rule with the defaults.
  TInstance& Add();
  // The rule at a 0-based position; throws std::out_of_range outside.
  TInstance& GetItem(int Index);
  const TInstance& GetItem(int Index) const;
  int Count() const;
  // Removes one rule; the active rule is unset when it was that one.
  void Delete(int Index);
  // Removes every rule; no rule is active afterwards.
  void Clear();

  // Reads the rules of one rule file into the list: a rule already read from
  // that file (same name and file, letter case and blanks around ignored) is
  // refreshed in place, any other is appended. With mgr's rule limit L above
  // 0, an "Instance" element at child position L or beyond (every child node
  // counts, comments too) is skipped with a warning. No rule is ever removed.
  // False (logged) when the file cannot be read; what was read before stays.
  bool RefreshFromXML(const std::string& sFilename, TInstanceMgr* mgr);

  // Notes that the rule file was missing when it was to be read: a save
  // makes it only for rules of its manager (see SaveToXML).
  void NoteRuleFileMissing(const std::string& sFilename);

  // While a batch is alive, RefreshFromXML finds the rules already read from
  // a file through an index made once, instead of going through the whole
  // list for every file (a hosting set has thousands of rule files). Meant
  // for a run of RefreshFromXML calls: Delete and Clear drop the index, and
  // no rule's Configfile may be changed by anything else meanwhile.
  class RefreshBatch {
   public:
    explicit RefreshBatch(TInstances& list);
    ~RefreshBatch();
    RefreshBatch(const RefreshBatch&) = delete;
    RefreshBatch& operator=(const RefreshBatch&) = delete;

   private:
    TInstances& fList;
    bool fOwnsIndex = false;
  };

  // Writes the rule file of every manager whose rules changed since the file
  // was read or last saved, with exactly the rules that carry the manager's
  // ID, each file replaced in one step and the previous one kept as
  // "<file>.bak". A rule file that is missing is not made for a manager
  // without rules whose file was missing when read, nor for rules unchanged
  // since their file was read. A file whose last read failed is never written over; a
  // missing folder is a failure; rules of no manager are written nowhere
  // (with a warning). Every rule written gets the file as its Configfile.
  // Reports the outcome of every manager's file (each problem logged).
  TInstancesSaveOutcome SaveToXML(const TInstanceMgrs& mgrs);

  // One warning per rule file that others can read while it holds
  // passwords, as its last read found it (each also logged at that read).
  std::vector<std::string> PasswordExposureWarnings() const;

  // The check that ends a successful read; every list passes.
  bool CheckData() const { return true; }

  // "Brevora Instances:" and every rule's dump, at debug level.
  void LogAll() const;

  // The first rule whose name equals the text exactly.
  TInstance* FindInstance(std::string_view sInstancename);
  // The first rule whose name and rule file both equal the texts, each
  // compared without regard to letter case and blanks around.
  TInstance* FindInstanceAndConfig(std::string_view sInstancename, std::string_view sConfigfile);
  // The rule with that selector name: the first whose selector name is the
  // text exactly, else by the rule name and the ID in brackets ("Main" for
  // manager 0, "Shop-->Main (3)"; blanks around ignored).
  TInstance* FindInstanceByComboname(std::string_view sComboname);

  // Replaces the list by the one default rule "Standard" of manager 0, with
  // the default response texts and the default schedule.
  void Init();

  // The active rule, else the first; throws std::runtime_error("No existing
  // instance") when the list is empty.
  TInstance& GetActiveInstance();
  // Makes the rule with that selector name active; false (and the active
  // rule unchanged) when there is none.
  bool SetActiveInstance(std::string_view sComboname);
  // Makes that very rule active (two rules may share a selector name);
  // false (and the active rule unchanged) when it is not in the list.
  bool SetActiveInstance(const TInstance* rule);
  // Makes the rule at a 0-based position active; false outside the list.
  bool SetActiveInstanceAt(int index);
  // The position of the rule with that selector name, or -1.
  int GetIndexOf(std::string_view sInstanceComboName);

  // Fills obj with the first rule that is due now, else the one due next.
  void GetNextActionTime(TNextDueInstance& obj);

 private:
  void Renumber();
  TRuleFileSave SaveRuleFile(const TInstanceMgr& mgr);
  // The rule file of a manager as a save writes it, with the "Storing
  // instance" line of each rule.
  void ComposeRuleFile(const TInstanceMgr& mgr, pugi::xml_document& doc) const;
  // A digest of the values the manager's rule file is made from.
  size_t ContentOf(int32_t mgrID) const;
  void RememberSavedContent(int32_t mgrID);
  // Warns (and remembers) when the file's rules hold passwords that others
  // can read.
  void CheckPasswordExposure(const std::string& file, const std::vector<TInstance*>& rules);

  // The rules by rule file (lower case, no blanks around) while a
  // RefreshBatch is alive.
  using FileIndex = std::unordered_map<std::string, std::vector<TInstance*>>;

  std::vector<std::unique_ptr<TInstance>> fItems;
  TInstance* fActiveInstance = nullptr;
  std::unique_ptr<FileIndex> fFileIndex;
  // A digest of each manager's rule file as last read or saved, so a save
  // writes only what changed.
  std::unordered_map<int32_t, size_t> fSavedContent;
  // Why the last read of a rule file failed, by file (lower case, no blanks
  // around); such a file is never written over.
  std::unordered_map<std::string, std::string> fReadFailures;
  // Each rule file as it was last read or saved (same keys), so a save never
  // writes over what another program saved since.
  std::unordered_map<std::string, FileSnapshot> fReadSnapshots;
  // The "Instance" elements a manager's rule limit left unread, copied as
  // they stand in the file, by file (lower case, no blanks around). A save
  // writes them back after the rules it holds, so the limit never deletes a
  // rule from the file.
  std::unordered_map<std::string, std::shared_ptr<pugi::xml_document>> fRulesBeyondLimit;
  // The warning of each rule file (same keys) whose last read found its
  // passwords readable by others.
  std::map<std::string, std::string> fExposureWarnings;
};

}  // namespace brevora
