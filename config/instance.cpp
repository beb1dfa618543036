#include "config/instance.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "config/config_problems.h"
#include "config/instance_mgr.h"
#include "config/xml_file.h"
#include "foundation/folders.h"
#include "foundation/security_words.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"

namespace brevora {
namespace {

// How a field is written into its element and read back.
enum class Encoding {
  Text,       // as is
  Password,   // as is, never dumped
  Address,    // one line: line breaks escaped
  SslMethod,  // read as the canonical SSL method word, or empty
  TlsMode,    // read as the canonical TLS mode word, or empty
  Integer,    // decimal
  Boolean,    // "true" / "false"
  DateTime,   // the fixed date-and-time text
};

using FieldMember = std::variant<std::string TInstance::*, int32_t TInstance::*, bool TInstance::*,
                                 TDateTime TInstance::*>;

struct Field {
  const char* element;
  Encoding encoding;
  FieldMember member;
  // Reading: an integer whose element is missing / whose text is no number;
  // a boolean whose element is missing.
  int32_t missing = 0;
  int32_t notInteger = 0;
  // The element name of older rule files, read when the current one is absent.
  const char* olderElement = nullptr;
  bool dumped = true;
};

// The "Instance" element: one child per stored field, in this order, then
// "Schedules" and "Languages".
const Field kFields[] = {
    {"IncEMailServer", Encoding::Text, &TInstance::IncEMailServer, 0, 0, "POPServer"},
    {"IncEMailAccount", Encoding::Text, &TInstance::IncEMailAccount, 0, 0, "POPAccount"},
    {"IncEMailPassword", Encoding::Password, &TInstance::IncEMailPassword, 0, 0, "POPPassword",
     false},
    {"IncEMailPort", Encoding::Integer, &TInstance::IncEMailPort, 993, 993, "POPPort"},
    {"IncEMailPOType", Encoding::Integer, &TInstance::IncEMailPOType, 0, 1},
    {"IncEMailUseSSL", Encoding::Boolean, &TInstance::IncEMailUseSSL, false},
    {"IncEMailSSLMethod", Encoding::SslMethod, &TInstance::IncEMailSSLMethod},
    {"IncEMailTLS", Encoding::TlsMode, &TInstance::IncEMailTLS},
    {"IgnoreNonActivationMessages", Encoding::Boolean, &TInstance::IgnoreNonActivationMessages,
     true},
    {"ForwardOtherAddress", Encoding::Address, &TInstance::ForwardOtherAddress},
    {"WebServiceAddress", Encoding::Text, &TInstance::WebServiceAddress},
    {"LocalProxyServer", Encoding::Text, &TInstance::LocalProxyServer},
    {"LocalProxyPort", Encoding::Integer, &TInstance::LocalProxyPort, 0, 0},
    {"UseLocalIEProxy", Encoding::Boolean, &TInstance::UseLocalIEProxy, false},
    {"UseLocalProxy", Encoding::Boolean, &TInstance::UseLocalProxy, false},
    {"UseProjectFromRequest", Encoding::Boolean, &TInstance::UseProjectFromRequest, false},
    {"DefaultProject", Encoding::Text, &TInstance::DefaultProject},
    {"UseModuleFromRequest", Encoding::Boolean, &TInstance::UseModuleFromRequest, true},
    {"DefaultModule", Encoding::Text, &TInstance::DefaultModule},
    {"ForwardSuccessfullyProcessedMessages", Encoding::Boolean,
     &TInstance::ForwardSuccessfullyProcessedMessages, true},
    {"ForwardSuccessfullyAddress", Encoding::Address, &TInstance::ForwardSuccessfullyAddress},
    {"ForwardErroneousProcessedMessages", Encoding::Boolean,
     &TInstance::ForwardErroneousProcessedMessages, true},
    {"ForwardErroneousAddress", Encoding::Address, &TInstance::ForwardErroneousAddress},
    {"ResponseSenderAddress", Encoding::Address, &TInstance::ResponseSenderAddress},
    {"ResponseSenderName", Encoding::Text, &TInstance::ResponseSenderName},
    {"MirrorAllAnswers", Encoding::Boolean, &TInstance::MirrorAllAnswers, false},
    {"ResponseBCCAddresses", Encoding::Address, &TInstance::ResponseBCCAddresses},
    {"DefaultLanguage", Encoding::Integer, &TInstance::DefaultLanguage, 20000, 20000},
    {"EMailAddressForActivation", Encoding::Text, &TInstance::EMailAddressForActivation},
    {"TestmailProjectname", Encoding::Text, &TInstance::TestmailProjectname},
    {"TestmailModuleID", Encoding::Text, &TInstance::TestmailModuleID},
    {"TestmailEMail", Encoding::Text, &TInstance::TestmailEMail},
    {"TestmailSerial", Encoding::Text, &TInstance::TestmailSerial},
    {"TestmailRandomSerial", Encoding::Boolean, &TInstance::TestmailRandomSerial, false},
    {"TestmailRandomInstcodes", Encoding::Boolean, &TInstance::TestmailRandomInstcodes, false, 0,
     nullptr, false},
    {"SMTPServer", Encoding::Text, &TInstance::SMTPServer},
    {"SMTPPort", Encoding::Integer, &TInstance::SMTPPort, 25, 25},
    {"SMTPAccount", Encoding::Text, &TInstance::SMTPAccount},
    {"SMTPPassword", Encoding::Password, &TInstance::SMTPPassword, 0, 0, nullptr, false},
    {"SMTPUseSSL", Encoding::Boolean, &TInstance::SMTPUseSSL, false},
    {"SMTPSSLMethod", Encoding::SslMethod, &TInstance::SMTPSSLMethod},
    {"SMTPTLS", Encoding::TlsMode, &TInstance::SMTPTLS},
    {"InternalSenderAddress", Encoding::Address, &TInstance::InternalSenderAddress},
    {"InternalSenderName", Encoding::Text, &TInstance::InternalSenderName},
    {"CCAddresses", Encoding::Address, &TInstance::CCAddresses},
    {"BCCAddresses", Encoding::Address, &TInstance::BCCAddresses},
    {"SupervisorAddress", Encoding::Address, &TInstance::SupervisorAddress},
    {"FTPServer", Encoding::Text, &TInstance::FTPServer},
    {"HostingNumber", Encoding::Text, &TInstance::HostingNumber},
    {"HostingPassword", Encoding::Password, &TInstance::HostingPassword, 0, 0, nullptr, false},
    {"FTPPassiveMode", Encoding::Boolean, &TInstance::FTPPassiveMode, false},
    {"LastInformMail", Encoding::DateTime, &TInstance::LastInformMail},
    {"InformIntervall", Encoding::Integer, &TInstance::InformIntervall, 1, 1},
};
static_assert(std::size(kFields) == 53);

constexpr const char* kInstanceElement = "Instance";
constexpr const char* kInstancesElement = "Instances";
constexpr const char* kDocumentElement = "Brevora";
constexpr const char* kNameAttribute = "name";
constexpr const char* kSchedulesElement = "Schedules";
constexpr const char* kLanguagesElement = "Languages";
constexpr int kDumpNameWidth = 36;

// The element's value as the file stores it.
std::string EncodedValue(const TInstance& rule, const Field& field) {
  return std::visit(
      [&](auto pointer) -> std::string {
        const auto& value = rule.*pointer;
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>)
          return field.encoding == Encoding::Address ? EscapeTextLines(value) : value;
        else if constexpr (std::is_same_v<Value, bool>)
          return BoolToText(value);
        else if constexpr (std::is_same_v<Value, int32_t>)
          return std::to_string(value);
        else
          return DateTimeToText(value);
      },
      field.member);
}

// The value as the dump shows it.
std::string DumpValue(const TInstance& rule, const Field& field) {
  if (field.encoding == Encoding::Address)
    return rule.*std::get<std::string TInstance::*>(field.member);
  return EncodedValue(rule, field);
}

// Sets the field from its element (null when missing) by the encodings and
// the reading fallbacks.
void ReadField(TInstance& rule, const Field& field, pugi::xml_node element) {
  const std::string_view text = element ? element.text().get() : "";
  std::visit(
      [&](auto pointer) {
        auto& value = rule.*pointer;
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>) {
          switch (field.encoding) {
            case Encoding::Address:
              value = UnescapeLineBreaks(text);
              break;
            case Encoding::SslMethod:
              value = NormalizeSSLMethodText(text);
              break;
            case Encoding::TlsMode:
              value = NormalizeTLSModeText(text);
              break;
            default:
              value = std::string(text);
          }
        } else if constexpr (std::is_same_v<Value, bool>) {
          value = element ? TextToBool(text) : field.missing != 0;
        } else if constexpr (std::is_same_v<Value, int32_t>) {
          value = element ? DecimalToInt32(text, field.notInteger) : field.missing;
        } else {
          TDateTime moment = 0;
          value = element && TryTextToDateTime(text, moment) ? moment : 0;
        }
      },
      field.member);
}

// The children of an "Instance" element that reading uses, found in one pass
// over the element (the first of each name counts, as with a lookup by name).
struct RuleChildren {
  pugi::xml_node current[std::size(kFields)];
  pugi::xml_node older[std::size(kFields)];
  pugi::xml_node schedules;
  pugi::xml_node languages;
};

// Element name to slot: the field's position, or one of these.
enum : int { kOlderSlot = 1000, kSchedulesSlot = 2000, kLanguagesSlot = 2001 };

const std::unordered_map<std::string_view, int>& SlotsByName() {
  static const std::unordered_map<std::string_view, int> slots = [] {
    std::unordered_map<std::string_view, int> map;
    for (size_t i = 0; i < std::size(kFields); ++i) {
      map.emplace(kFields[i].element, static_cast<int>(i));
      if (kFields[i].olderElement)
        map.emplace(kFields[i].olderElement, kOlderSlot + static_cast<int>(i));
    }
    map.emplace(kSchedulesElement, kSchedulesSlot);
    map.emplace(kLanguagesElement, kLanguagesSlot);
    return map;
  }();
  return slots;
}

void FindRuleChildren(pugi::xml_node item, RuleChildren& found) {
  const auto& slots = SlotsByName();
  for (pugi::xml_node child = item.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element)
      continue;
    const auto slot = slots.find(child.name());
    if (slot == slots.end())
      continue;
    pugi::xml_node* target = nullptr;
    if (slot->second == kSchedulesSlot)
      target = &found.schedules;
    else if (slot->second == kLanguagesSlot)
      target = &found.languages;
    else if (slot->second >= kOlderSlot)
      target = &found.older[slot->second - kOlderSlot];
    else
      target = &found.current[slot->second];
    if (!*target)
      *target = child;
  }
}

std::string StrippedNameOf(pugi::xml_node item) {
  const pugi::xml_attribute name = item.attribute(kNameAttribute);
  return name ? TrimControlAndBlank(name.value()) : std::string();
}

// The text without blanks (and control characters) around it.
std::string_view TrimmedView(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
    text.remove_suffix(1);
  return text;
}

// Equal after lower-casing and stripping blanks around; compared from the end,
// where rule file paths of one folder differ.
bool SameLooseText(std::string_view a, std::string_view b) {
  a = TrimmedView(a);
  b = TrimmedView(b);
  if (a.size() != b.size())
    return false;
  for (size_t i = a.size(); i-- > 0;) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

// The form in which SameLooseText compares: lower case, no blanks around.
std::string LooseKey(std::string_view text) {
  return LowerAscii(TrimmedView(text));
}

// A 64-bit FNV-1a digest of the values a rule file is made from, to tell
// whether a manager's rules changed since they were read or saved. Hashing
// the values is far cheaper than composing and writing out the document on
// every read, and a change that would not alter the file at most costs one
// unneeded write.
class ContentDigest {
 public:
  void Add(std::string_view text) {
    for (unsigned char c : text)
      Mix(c);
    Mix(0xFF);  // ends the value, so "ab"+"c" differs from "a"+"bc"
  }
  void Add(const std::string& text) { Add(std::string_view(text)); }
  void Add(int32_t number) { Add(int64_t{number}); }
  void Add(int64_t number) { Add(std::string_view(reinterpret_cast<const char*>(&number), 8)); }
  void Add(double number) { Add(std::string_view(reinterpret_cast<const char*>(&number), 8)); }
  void Add(bool flag) { Mix(flag ? 1 : 2); }
  size_t Value() const { return static_cast<size_t>(fHash); }

 private:
  void Mix(unsigned char c) {
    fHash ^= c;
    fHash *= 1099511628211ULL;
  }
  uint64_t fHash = 14695981039346656037ULL;
};

void AddRule(ContentDigest& digest, const TInstance& rule) {
  digest.Add(std::string_view(rule.InstanceName));
  for (const Field& field : kFields)
    std::visit([&](auto pointer) { digest.Add(rule.*pointer); }, field.member);
  digest.Add(static_cast<int64_t>(rule.Schedules.Count()));
  for (int i = 0; i < rule.Schedules.Count(); ++i) {
    const TSchedule& s = rule.Schedules.GetItem(i);
    digest.Add(std::string_view(s.Schedulename));
    for (int64_t number : {int64_t{s.RunMode}, int64_t{s.RunDays}, int64_t{s.RunMinutes}})
      digest.Add(number);
    for (double moment : {s.RunAtDate, s.RunAtTime, s.RunDailyAt})
      digest.Add(moment);
    digest.Add(s.RunEveryXDays);
    digest.Add(s.RunEveryXMinutes);
  }
  digest.Add(static_cast<int64_t>(rule.ResponseLanguages.Count()));
  for (int i = 0; i < rule.ResponseLanguages.Count(); ++i) {
    const TResponseLanguage& l = rule.ResponseLanguages.GetItem(i);
    digest.Add(int64_t{l.Language});
    for (const std::string* text :
         {&l.EMailSubjectSuccess, &l.EMailSuccess, &l.EMailSubjectDeniedOrLocked,
          &l.EMailDeniedOrLocked, &l.EMailSubjectNotInList, &l.EMailNotInList,
          &l.EMailSubjectGeneralError, &l.EMailGeneralError})
      digest.Add(std::string_view(*text));
  }
}

}  // namespace

// ================================================================ TInstance

TInstance::TInstance() = default;
TInstance::~TInstance() = default;

void TInstance::SetInstanceMgr(int32_t id, std::string_view name) {
  fInstanceMgrID = id;
  fInstanceMgrName = std::string(name);
}

bool TInstance::ReadFromXMLNode(pugi::xml_node item, const std::string& sConfig,
                                const TInstanceMgr* mgr) {
  Configfile = sConfig;
  if (mgr) {
    fInstanceMgrID = mgr->iID;
    fInstanceMgrName = mgr->sName;
  } else {
    applog::Error("No Manager object for Instance (" + sConfig + ")!");
    fInstanceMgrID = 0;
    fInstanceMgrName.clear();
  }
  // The lists are refilled below; a selection must not outlive its entry.
  fActiveLanguage = nullptr;
  fActiveSchedule = nullptr;
  try {
    for (pugi::xml_attribute attribute : item.attributes())
      if (std::string_view(attribute.name()) == kNameAttribute)
        InstanceName = TrimControlAndBlank(attribute.value());

    RuleChildren children;
    FindRuleChildren(item, children);
    for (size_t i = 0; i < std::size(kFields); ++i)
      ReadField(*this, kFields[i], children.current[i] ? children.current[i] : children.older[i]);

    if (children.schedules)
      Schedules.ReadFromXMLNode(children.schedules, mgr ? mgr->iLimitNoOfSchedules : 0);
    else
      Schedules.Clear();
    Schedules.LimitToPollMinutes(mgr ? mgr->iPollLimitInMinPerSchedule : 0);

    if (children.languages)
      ResponseLanguages.ReadFromXMLNode(children.languages);
    else
      ResponseLanguages.Clear();
    ResponseLanguages.Init();

    applog::Debug("Instance " + GetInstanceComboName() + " from configfile " + sConfig + " read.");
    return true;
  } catch (const std::exception& error) {
    ConfigError(std::string("Error reading XMLNode from Instance: ") + error.what());
    return false;
  }
}

bool TInstance::SaveAsXMLNode(pugi::xml_node instancesnode) const {
  try {
    pugi::xml_node item = instancesnode.append_child(kInstanceElement);
    if (!item)
      throw std::runtime_error("cannot append an Instance element");
    item.append_attribute(kNameAttribute).set_value(InstanceName.c_str());
    for (const Field& field : kFields) {
      pugi::xml_node element = item.append_child(field.element);
      const std::string value = EncodedValue(*this, field);
      if (!value.empty())
        element.text().set(value.c_str());
    }
    Schedules.SaveToXMLNode(item.append_child(kSchedulesElement));
    ResponseLanguages.SaveToXMLNode(item.append_child(kLanguagesElement));
    return true;
  } catch (const std::exception& error) {
    ConfigError(std::string("Error in SaveAsXMLNode: ") + error.what());
    return false;
  }
}

std::vector<std::string> TInstance::DumpHeadAndFields() const {
  std::vector<std::string> lines;
  lines.push_back("Content of Instance \"" + GetInstanceComboName() + "\"");
  for (const Field& field : kFields) {
    if (!field.dumped)
      continue;
    lines.push_back("  " + PadText(field.element, ' ', kDumpNameWidth, false) + " = " +
                    DumpValue(*this, field));
  }
  return lines;
}

std::string TInstance::DumpClosingLine() {
  return "  " + std::string(65, '-');
}

void TInstance::LogMe(int /*idx*/) const {
  for (const std::string& line : DumpHeadAndFields())
    applog::Debug(line);
  Schedules.LogAll();
  ResponseLanguages.LogAll();
  applog::Debug(DumpClosingLine());
}

bool TInstance::HasInstanceReachedNextAction(TDateTime dtPrev, TDateTime dtNow, TDateTime& dtNext) {
  dtNext = 0;
  bool due = false;
  for (int i = 0; i < Schedules.Count(); ++i) {
    TDateTime next = 0;
    if (Schedules.GetItem(i).HasScheduleReachedNextAction(dtPrev, dtNow, next)) {
      due = true;
      dtNext = next;
      break;
    }
    if (dtNext == 0)
      dtNext = next;
    else if (next != 0 && next < dtNext)
      dtNext = next;
  }

  if (due) {
    fNextAction = NowDateTime();
  } else if (fNextAction > 0 && dtNext >= fNextAction) {
    dtNext = fNextAction;
    due = NowDateTime() >= fNextAction;
  } else {
    fNextAction = dtNext;
  }

  if (due)
    applog::Debug(GetInstanceComboName() + ": Instance is due NOW (" + DateTimeToText(dtNext) +
                  ")!!!");
  else
    applog::Debug(GetInstanceComboName() + ": Instance is due at " + DateTimeToText(dtNext));
  return due;
}

TResponseLanguage* TInstance::GetActiveLanguage() {
  if (!fActiveLanguage)
    fActiveLanguage = ResponseLanguages.GetEnglishOrFirst();
  return fActiveLanguage;
}

void TInstance::SetActiveLanguage(int iLang) {
  fActiveLanguage = ResponseLanguages.FindLanguage(iLang);
  if (!fActiveLanguage)
    fActiveLanguage = ResponseLanguages.GetEnglishOrFirst();
}

TSchedule* TInstance::GetActiveSchedule() {
  if (!fActiveSchedule && Schedules.Count() > 0)
    fActiveSchedule = &Schedules.GetItem(0);
  return fActiveSchedule;
}

void TInstance::SetActiveSchedule(std::string_view sSchedule) {
  fActiveSchedule = Schedules.FindSchedule(sSchedule);
  if (!fActiveSchedule && Schedules.Count() > 0)
    fActiveSchedule = &Schedules.GetItem(0);
}

std::string TInstance::GetIncEMailInfoString() const {
  std::string info = IncEMailPOType != 0 ? "IMAP" : "POP";
  if (IncEMailUseSSL) {
    info += "/SSL";
    if (!IncEMailSSLMethod.empty() || !IncEMailTLS.empty())
      info += "(" + IncEMailSSLMethod + "/" + IncEMailTLS + ")";
  }
  return info + " Server " + IncEMailServer + " on port " + std::to_string(IncEMailPort) +
         " with account " + IncEMailAccount;
}

std::string TInstance::GetInstanceComboName() const {
  if (fInstanceMgrID == 0)
    return InstanceName;
  return fInstanceMgrName + "-->" + InstanceName + " (" + std::to_string(fInstanceMgrID) + ")";
}

// ================================================================ TInstances

TInstances::TInstances() = default;
TInstances::~TInstances() = default;

TInstance& TInstances::Add() {
  fItems.push_back(std::make_unique<TInstance>());
  fItems.back()->fIndex = static_cast<int>(fItems.size()) - 1;
  return *fItems.back();
}

TInstance& TInstances::GetItem(int Index) {
  if (Index < 0 || Index >= Count())
    throw std::out_of_range("rule index " + std::to_string(Index) + " out of range");
  return *fItems[static_cast<size_t>(Index)];
}

const TInstance& TInstances::GetItem(int Index) const {
  if (Index < 0 || Index >= Count())
    throw std::out_of_range("rule index " + std::to_string(Index) + " out of range");
  return *fItems[static_cast<size_t>(Index)];
}

int TInstances::Count() const {
  return static_cast<int>(fItems.size());
}

void TInstances::Delete(int Index) {
  TInstance& rule = GetItem(Index);
  fFileIndex.reset();
  if (fActiveInstance == &rule)
    fActiveInstance = nullptr;
  fItems.erase(fItems.begin() + Index);
  Renumber();
}

void TInstances::Clear() {
  fFileIndex.reset();
  fActiveInstance = nullptr;
  fItems.clear();
}

TInstances::RefreshBatch::RefreshBatch(TInstances& list) : fList(list) {
  if (fList.fFileIndex)
    return;  // an outer batch keeps its index
  fOwnsIndex = true;
  fList.fFileIndex = std::make_unique<FileIndex>();
  for (const auto& rule : fList.fItems)
    (*fList.fFileIndex)[LooseKey(rule->Configfile)].push_back(rule.get());
}

TInstances::RefreshBatch::~RefreshBatch() {
  if (fOwnsIndex)
    fList.fFileIndex.reset();
}

void TInstances::Renumber() {
  for (size_t i = 0; i < fItems.size(); ++i)
    fItems[i]->fIndex = static_cast<int>(i);
}

bool TInstances::RefreshFromXML(const std::string& sFilename, TInstanceMgr* mgr) {
  const std::string mgrName = mgr ? mgr->sName : std::string();
  const int32_t limit = mgr ? mgr->iLimitNoOfInstances : 0;
  try {
    if (sFilename.empty())
      throw std::runtime_error("Filename not set");
    pugi::xml_document doc;
    std::string reason;
    // Noted before the parse: a change while it runs makes a later save stop.
    const FileSnapshot seen = SnapshotOfFile(sFilename);
    if (!LoadXmlFile(sFilename, doc, reason))
      throw std::runtime_error("XML-Document could not be loaded: " + reason);
    const pugi::xml_node root = doc.child(kDocumentElement);
    if (!root)
      throw std::runtime_error("node Brevora not found.");
    const pugi::xml_node instances = root.child(kInstancesElement);
    if (!instances)
      throw std::runtime_error("node Instances not found.");

    // The rules read from this file before; only they (and the ones added
    // now) can match an element of it. Kept in list order, so the first
    // match is the one FindInstanceAndConfig gives.
    std::vector<TInstance*> scanned;
    std::vector<TInstance*>* fromThisFilePointer = &scanned;
    if (fFileIndex) {
      fromThisFilePointer = &(*fFileIndex)[LooseKey(sFilename)];
    } else {
      for (const auto& rule : fItems)
        if (SameLooseText(rule->Configfile, sFilename))
          scanned.push_back(rule.get());
    }
    std::vector<TInstance*>& fromThisFile = *fromThisFilePointer;

    auto beyondLimit = std::make_shared<pugi::xml_document>();
    int position = 0;
    for (pugi::xml_node item = instances.first_child(); item;
         item = item.next_sibling(), ++position) {
      if (item.type() != pugi::node_element || std::string_view(item.name()) != kInstanceElement)
        continue;
      const std::string name = StrippedNameOf(item);
      if (limit > 0 && position >= limit) {
        ConfigWarn(mgrName + ": Instance " + name + " in configfile " + sFilename +
                   " is ignored, the number of instances is limited to " + std::to_string(limit) +
                   ".");
        beyondLimit->append_copy(item);
        continue;
      }
      TInstance* rule = nullptr;
      for (TInstance* candidate : fromThisFile) {
        if (SameLooseText(candidate->InstanceName, name) &&
            SameLooseText(candidate->Configfile, sFilename)) {
          rule = candidate;
          break;
        }
      }
      if (rule) {
        applog::Debug(mgrName + ": Refreshing instance " + name + " in configfile " + sFilename +
                      "...");
      } else {
        applog::Debug(mgrName + ": Adding instance " + name + " in configfile " + sFilename +
                      "...");
        rule = &Add();
        fromThisFile.push_back(rule);
      }
      rule->ReadFromXMLNode(item, sFilename, mgr);
    }
    CheckPasswordExposure(sFilename, fromThisFile);
    fReadFailures.erase(LooseKey(sFilename));
    fReadSnapshots[LooseKey(sFilename)] = seen;
    fRulesBeyondLimit[LooseKey(sFilename)] = beyondLimit;
    RememberSavedContent(mgr ? mgr->iID : 0);
    return CheckData();
  } catch (const std::exception& error) {
    ConfigError("Error reading instances from configfile \"" + sFilename + "\".", error);
    fReadFailures[LooseKey(sFilename)] = error.what();
    return false;
  }
}

void TInstances::CheckPasswordExposure(const std::string& file,
                                       const std::vector<TInstance*>& rules) {
  const std::string key = LooseKey(file);
  fExposureWarnings.erase(key);
  bool holdsPassword = false;
  for (const TInstance* rule : rules)
    holdsPassword = holdsPassword || HoldsPassword(*rule);
  if (!holdsPassword)
    return;
  if (std::optional<std::string> warning = ExposedPasswordsWarning(file)) {
    ConfigWarn(*warning);
    fExposureWarnings[key] = std::move(*warning);
  }
}

std::vector<std::string> TInstances::PasswordExposureWarnings() const {
  std::vector<std::string> warnings;
  for (const auto& [file, warning] : fExposureWarnings)
    warnings.push_back(warning);
  return warnings;
}

void TInstances::NoteRuleFileMissing(const std::string& sFilename) {
  fReadSnapshots.try_emplace(LooseKey(sFilename));  // a file read before keeps its snapshot
}

TInstancesSaveOutcome TInstances::SaveToXML(const TInstanceMgrs& mgrs) {
  applog::Debug("Saving Config files...");
  for (const auto& rule : fItems)
    if (!mgrs.FindInstanceMgrByID(rule->GetInstanceMgrID()))
      ConfigWarn("Instance " + rule->GetInstanceComboName() + " belongs to no manager (ID " +
                 std::to_string(rule->GetInstanceMgrID()) + ") and is not saved.");
  TInstancesSaveOutcome outcome;
  for (int m = 0; m < mgrs.Count(); ++m)
    outcome.Files.push_back(SaveRuleFile(mgrs.GetItem(m)));
  return outcome;
}

TRuleFileSave TInstances::SaveRuleFile(const TInstanceMgr& mgr) {
  TRuleFileSave result;
  result.File = mgr.ConfigfilePath();
  try {
    const bool exists = FileExists(result.File);

    // What failed to load was never seen whole: writing would destroy it.
    if (const auto failure = fReadFailures.find(LooseKey(result.File));
        failure != fReadFailures.end() && exists) {
      result.State = TRuleFileSaveState::Refused;
      result.Reason = "not saved, because reading it failed (" + failure->second +
                      "); mend the file and load it again";
      ConfigError("Configfile " + result.File + " is " + result.Reason + ".");
      return result;
    }
    const size_t content = ContentOf(mgr.iID);
    const auto saved = fSavedContent.find(mgr.iID);
    if (exists && saved != fSavedContent.end() && saved->second == content) {
      result.State = TRuleFileSaveState::Unchanged;
      applog::Debug("Configfile " + mgr.sConfigfile + " is unchanged and not written.");
      return result;
    }
    // A missing rule file is made only for rules made or changed here: the
    // save of another manager's rules never brings it (back) into being.
    const auto seen = fReadSnapshots.find(LooseKey(result.File));
    const bool seenMissing = seen != fReadSnapshots.end() && !seen->second.exists;
    const bool readAndUnchanged = seen != fReadSnapshots.end() && seen->second.exists &&
                                  saved != fSavedContent.end() && saved->second == content;
    const bool hasRules = std::any_of(fItems.begin(), fItems.end(), [&mgr](const auto& rule) {
      return rule->GetInstanceMgrID() == mgr.iID;
    });
    if (NothingAtPath(result.File) && ((seenMissing && !hasRules) || readAndUnchanged)) {
      result.State = TRuleFileSaveState::Unchanged;
      applog::Debug("Configfile " + mgr.sConfigfile + " is missing and not made: nothing of " +
                    "its rules was changed.");
      return result;
    }
    const std::string folder = FolderOfPath(result.File);
    if (!DirectoryExists(folder.empty() ? "." : folder)) {
      result.State = TRuleFileSaveState::Failed;
      result.Reason =
          "Directory " + folder + " does not exist to store configfile " + mgr.sConfigfile;
      ConfigError(result.Reason);
      return result;
    }
    // One writer at a time, and only over the file that was read.
    const RuleFileWriteLock lock(result.File);
    if (!lock.Held()) {
      result.State = TRuleFileSaveState::Failed;
      result.Reason = lock.Failure();
      ConfigError("Configfile " + result.File + " is not saved: " + result.Reason);
      return result;
    }
    // A file removed since (or no plain file now) hides no one's edits: the
    // write makes it anew, or fails with its own cause.
    const FileSnapshot onDisk = SnapshotOfFile(result.File);
    if (seen != fReadSnapshots.end() && seen->second.exists && onDisk.exists &&
        onDisk != seen->second) {
      result.State = TRuleFileSaveState::ChangedOnDisk;
      result.Reason = ChangedOnDiskReason(result.File);
      ConfigError("Configfile " + result.File + " is " + result.Reason + ".");
      return result;
    }
    pugi::xml_document doc;
    ComposeRuleFile(mgr, doc);
    SaveXmlFile(doc, result.File, XmlFileAccess::OwnerOnly, XmlFileBackup::KeepPrevious);
    applog::Debug("Configfile " + mgr.sConfigfile + " is saved.");
    fReadSnapshots[LooseKey(result.File)] = SnapshotOfFile(result.File);
    fReadFailures.erase(LooseKey(result.File));
    fSavedContent[mgr.iID] = content;
    // From now on the rules come from that file (a rule made in memory had
    // none, and a configuration upload needs it).
    for (const auto& rule : fItems)
      if (rule->GetInstanceMgrID() == mgr.iID)
        rule->Configfile = result.File;
  } catch (const std::exception& error) {
    result.State = TRuleFileSaveState::Failed;
    result.Reason = error.what();
    ConfigError("Error saving Instance to file \"" + result.File + "\"", error);
  }
  return result;
}

void TInstances::ComposeRuleFile(const TInstanceMgr& mgr, pugi::xml_document& doc) const {
  pugi::xml_node instances = doc.append_child(kDocumentElement).append_child(kInstancesElement);
  for (const auto& rule : fItems) {
    if (rule->GetInstanceMgrID() != mgr.iID)
      continue;
    applog::Debug("Storing instance " + rule->GetInstanceComboName() + " in configfile " +
                  rule->Configfile + "...");
    rule->SaveAsXMLNode(instances);
  }
  const auto beyondLimit = fRulesBeyondLimit.find(LooseKey(mgr.ConfigfilePath()));
  if (beyondLimit == fRulesBeyondLimit.end())
    return;
  for (const pugi::xml_node kept : beyondLimit->second->children())
    instances.append_copy(kept);
}

size_t TInstances::ContentOf(int32_t mgrID) const {
  ContentDigest digest;
  for (const auto& rule : fItems)
    if (rule->GetInstanceMgrID() == mgrID)
      AddRule(digest, *rule);
  return digest.Value();
}

void TInstances::RememberSavedContent(int32_t mgrID) {
  fSavedContent[mgrID] = ContentOf(mgrID);
}

bool TInstancesSaveOutcome::Ok() const {
  for (const TRuleFileSave& file : Files)
    if (file.State == TRuleFileSaveState::Refused || file.State == TRuleFileSaveState::Failed ||
        file.State == TRuleFileSaveState::ChangedOnDisk)
      return false;
  return true;
}

std::string TInstancesSaveOutcome::ProblemText() const {
  std::string text;
  for (const TRuleFileSave& file : Files) {
    if (file.State != TRuleFileSaveState::Refused && file.State != TRuleFileSaveState::Failed &&
        file.State != TRuleFileSaveState::ChangedOnDisk)
      continue;
    if (!text.empty())
      text += "\n";
    text += file.File + ": " + file.Reason;
  }
  return text;
}

void TInstances::LogAll() const {
  applog::Debug("Brevora Instances:");
  for (const auto& rule : fItems)
    rule->LogMe(rule->Index());
}

TInstance* TInstances::FindInstance(std::string_view sInstancename) {
  for (const auto& rule : fItems)
    if (rule->InstanceName == sInstancename)
      return rule.get();
  return nullptr;
}

TInstance* TInstances::FindInstanceAndConfig(std::string_view sInstancename,
                                             std::string_view sConfigfile) {
  for (const auto& rule : fItems)
    if (SameLooseText(rule->Configfile, sConfigfile) &&
        SameLooseText(rule->InstanceName, sInstancename))
      return rule.get();
  return nullptr;
}

TInstance* TInstances::FindInstanceByComboname(std::string_view sComboname) {
  const std::string stripped = TrimControlAndBlank(sComboname);
  // Exactly as the selector shows it first: a rule of the default manager
  // may itself be called "Main (x)" or "Main (3)".
  for (const auto& rule : fItems)
    if (rule->GetInstanceComboName() == stripped)
      return rule.get();
  std::string_view s = stripped;
  if (const size_t arrow = s.find("-->"); arrow != std::string_view::npos)
    s = s.substr(arrow + 3);

  std::string name;
  int32_t id = 0;
  if (s.empty() || s.back() != ')') {
    name = std::string(s);
  } else {
    const size_t open = s.size() >= 2 ? s.rfind('(', s.size() - 2) : std::string_view::npos;
    if (open != std::string_view::npos) {
      id = DecimalToInt32(s.substr(open + 1, s.size() - open - 2), 0);
      if (id > 0)
        name = TrimControlAndBlank(s.substr(0, open));
    }
  }
  for (const auto& rule : fItems)
    if (rule->InstanceName == name && rule->GetInstanceMgrID() == id)
      return rule.get();
  return nullptr;
}

void TInstances::Init() {
  Clear();
  TInstance& rule = Add();
  rule.InstanceName = "Standard";
  rule.ResponseLanguages.Init();
  rule.Schedules.Init();
}

TInstance& TInstances::GetActiveInstance() {
  if (fActiveInstance)
    return *fActiveInstance;
  if (fItems.empty())
    throw std::runtime_error("No existing instance");
  return *fItems.front();
}

bool TInstances::SetActiveInstance(std::string_view sComboname) {
  TInstance* rule = FindInstanceByComboname(sComboname);
  if (!rule)
    return false;
  fActiveInstance = rule;
  return true;
}

bool TInstances::SetActiveInstance(const TInstance* rule) {
  for (const auto& item : fItems) {
    if (item.get() == rule) {
      fActiveInstance = item.get();
      return true;
    }
  }
  return false;
}

bool TInstances::SetActiveInstanceAt(int index) {
  if (index < 0 || index >= Count())
    return false;
  fActiveInstance = fItems[static_cast<size_t>(index)].get();
  return true;
}

int TInstances::GetIndexOf(std::string_view sInstanceComboName) {
  const TInstance* rule = FindInstanceByComboname(sInstanceComboName);
  return rule ? rule->Index() : -1;
}

void TInstances::GetNextActionTime(TNextDueInstance& obj) {
  obj = TNextDueInstance{};
  const TDateTime start = NowDateTime();
  for (const auto& rule : fItems) {
    TDateTime next = 0;
    if (rule->HasInstanceReachedNextAction(start, NowDateTime(), next)) {
      obj.NextInstance = rule.get();
      obj.NextTime = next;
      obj.DueNow = true;
      return;
    }
    if (obj.NextTime == 0 || (next > 0 && next < obj.NextTime)) {
      obj.NextTime = next;
      obj.NextInstance = rule.get();
    }
  }
}

}  // namespace brevora
