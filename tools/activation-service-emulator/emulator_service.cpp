/*
 * Answers one received SOAP call the way the activation service would, and writes each call to a
 * JSON-lines log. Handle parses the body and checks the operation and SOAPAction. It then reads
 * the parameters and loads the scenario again for every call. From the scenario it picks an
 * Outcome by entry key, or for Acknowledge by the key remembered for the ack ID. It then checks
 * any ticket, logs the call, waits for the configured delay, and either returns one of the failure
 * forms or builds the operation's result. fLock guards the sequence number, the ack-to-key map and
 * the log. fStopLock with fStopped lets Stop release calls held in hang mode.
 */
#include "emulator_service.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/date_time.h"
#include "foundation/text_utils.h"
#include "foundation/version_info.h"
#include "request/request_cipher.h"
#include "service/service_records.h"
#include "service/service_ticket.h"
#include "service/soap_envelope.h"

namespace brevora::emulator {

namespace {

using Elements = std::vector<std::pair<std::string, std::string>>;

// Date-time values are counted in days, so a number of seconds is divided by this. For example, a
// 30 second skew adds 30/86400 ≈ 0.000347 day.
constexpr double kSecondsPerDay = 86400;
// The keys of mode=huge, and what mode=entity puts in place of its keys.
constexpr size_t kHugeAnswerBytes = size_t{50} * 1024 * 1024;
constexpr std::string_view kEntityStandIn = "EMULATOR-UNDEFINED-ENTITY";

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Members keep their order and duplicates are written again. A size above 1 means something
// follows the brace, so every member except the first gets a comma: {{"a","1"},{"b","2"}} becomes
// {"a":"1","b":"2"}.
std::string JsonObject(const Elements& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    if (out.size() > 1)
      out += ",";
    out += JsonText(name) + ":" + JsonText(value);
  }
  return out + "}";
}

// The text of an element: its text and CDATA pieces.
std::string TextOf(pugi::xml_node element) {
  // Only direct text children count, so <a>x<b>y</b>z</a> gives "xz".
  std::string text;
  for (pugi::xml_node child : element.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  return text;
}

// Direct child elements in document order, named by LocalName. Duplicates are kept, and Find
// returns the first of them.
Elements ChildElements(pugi::xml_node parent) {
  Elements elements;
  for (pugi::xml_node child : parent.children())
    if (child.type() == pugi::node_element)
      elements.emplace_back(std::string(LocalName(child)), TextOf(child));
  return elements;
}

const std::string* Find(const Elements& elements, std::string_view name) {
  // The returned pointer points into the vector and stays usable only while the vector is not
  // changed.
  for (const auto& [key, value] : elements)
    if (key == name)
      return &value;
  return nullptr;
}

std::string Unquoted(std::string_view text) {
  // Removes one surrounding pair of double quotes. A text made of a single quote character is left
  // unchanged.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  return std::string(text);
}

uint32_t Fnv1a(std::string_view text) {
  // Each byte is XORed into the hash, and the hash is then multiplied; uint32_t arithmetic wraps
  // around.
  uint32_t hash = 2166136261u;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// Two key pairs made from the entry key and the module.
std::string GeneratedKeys(std::string_view entryKey, std::string_view module) {
  char hash[16];
  // The hash is eight uppercase hex digits. The "|" keeps ("ab","c") apart from ("a","bc"), and
  // the same key and module always give the same keys.
  std::snprintf(hash, sizeof hash, "%08X",
                Fnv1a(std::string(entryKey) + "|" + std::string(module)));
  return "EMU-" + std::string(hash) + "-1;1;EMU-" + std::string(hash) + "-2;2";
}

bool IsRecordOperation(std::string_view operation) {
  const ServiceOperation* found = FindServiceOperation(operation);
  // A record operation has exactly one parameter, request or cust. Its values are read from inside
  // that element, and its ticket element is named "Ticket".
  return found && found->parameters.size() == 1 &&
         (found->parameters[0] == "request" || found->parameters[0] == "cust");
}

Answer FaultAnswer(std::string_view code, std::string_view text) {
  // Status 500 with a SOAP fault body; the content type stays at the default text/xml.
  Answer answer;
  answer.status = 500;
  answer.body = SoapFaultText(code, text);
  return answer;
}

Answer XmlAnswer(std::string body) {
  Answer answer;
  answer.body = std::move(body);
  return answer;
}

// Whether a ticket was made under the outgoing key within a minute of now.
bool TicketIsValid(const std::string& ticket) {
  std::string key = OutgoingTicketKey();
  const TDateTime moment = ReadTicketUtc(ticket, key);
  // The key text is wiped once the ticket has been read.
  WipeText(key);
  // A zero moment counts as unreadable. 1.0/1440 day is 60 seconds, allowed in either direction.
  return moment != 0 && std::fabs(LocalTimeToUtc(NowDateTime()) - moment) <= 1.0 / 1440;
}

std::string ReturnedTicket(const Outcome& outcome) {
  if (outcome.ticket)
    return *outcome.ticket;
  std::string key = IncomingTicketKey();
  const TDateTime moment =
      LocalTimeToUtc(NowDateTime()) + outcome.ticketSkewSeconds / kSecondsPerDay;
  std::string ticket = MakeTicket(key, moment);
  WipeText(key);
  return ticket;
}

}  // namespace

EmulatedService::EmulatedService(Options options) : fOptions(std::move(options)) {
  if (!fOptions.scenarioFile.empty())
    Scenario::FromFile(fOptions.scenarioFile);  // fails early on a bad file
  if (!fOptions.callLogFile.empty()) {
    // Append mode adds to an existing log, and binary mode writes '\n' unchanged.
    fCallLog.open(fOptions.callLogFile, std::ios::binary | std::ios::app);
    if (!fCallLog)
      throw std::runtime_error("Cannot write the call log " + fOptions.callLogFile);
  }
}

Scenario EmulatedService::CurrentScenario() {
  if (fOptions.scenarioFile.empty())
    return {};
  return Scenario::FromFile(fOptions.scenarioFile);
}

void EmulatedService::WriteCallLog(const std::string& line) {
  std::lock_guard lock(fLock);
  if (fCallLog.is_open()) {
    fCallLog << line << '\n';
    // Flushing each line keeps the log complete even when the process ends without running
    // destructors.
    fCallLog.flush();
  }
}

int32_t EmulatedService::NextAck(const std::string& entryKey) {
  std::lock_guard lock(fLock);
  // Ack IDs count up from the starting value of fNextAck. Each is remembered with its entry key so
  // that a later Acknowledge picks the same scenario line.
  const int32_t ack = fNextAck++;
  fAckKeys[ack] = entryKey;
  return ack;
}

std::string EmulatedService::EntryKeyOfAck(int32_t ack) {
  std::lock_guard lock(fLock);
  auto found = fAckKeys.find(ack);
  // An unknown ack ID gives an empty key, so the "*" line or the default Outcome applies.
  return found == fAckKeys.end() ? std::string() : found->second;
}

void EmulatedService::Stop() {
  {
    // The flag is set under the lock before notifying, so a waiter cannot miss the change.
    std::lock_guard lock(fStopLock);
    fStopping = true;
  }
  fStopped.notify_all();
}

void EmulatedService::WaitUntilStopped() {
  std::unique_lock lock(fStopLock);
  // Once fStopping is set, this returns at once, so hang calls that arrive after Stop do not
  // block.
  fStopped.wait(lock, [this] { return fStopping; });
}

Answer EmulatedService::Handle(const ReceivedCall& call) {
  int sequence;
  {
    std::lock_guard lock(fLock);
    // The sequence number is taken under fLock so that concurrent calls get distinct numbers.
    sequence = ++fSequence;
  }
  const std::string soapAction = Unquoted(call.soapAction);
  // The log line is built up in stages. It is finished either by refuse, with an error member, or
  // after the ticket check.
  std::string line =
      "{\"seq\":" + std::to_string(sequence) + ",\"target\":" + JsonText(call.target) +
      ",\"soapAction\":" + JsonText(soapAction) + ",\"contentType\":" + JsonText(call.contentType);

  // A refused call is logged with its reason and answered with a fault. No scenario, delay or
  // ticket check applies to it.
  auto refuse = [&](std::string_view code, const std::string& reason) {
    WriteCallLog(line + ",\"error\":" + JsonText(reason) + "}");
    return FaultAnswer(code, reason);
  };

  SoapRequestMessage message;
  try {
    message = ReadSoapRequest(call.body);
  } catch (const std::exception& error) {
    return refuse("soap:Client", error.what());
  }
  const std::string& operation = message.operation;
  line += ",\"operation\":" + JsonText(operation);
  if (!FindServiceOperation(operation))
    return refuse("soap:Client", "Unknown operation " + operation);
  // The header value is compared after its surrounding quotes are removed.
  if (soapAction != SoapAction(operation))
    return refuse("soap:Client",
                  "SOAPAction \"" + soapAction + "\" does not name the operation " + operation);

  // The parameters; a record parameter as its own elements.
  Elements elements;
  if (IsRecordOperation(operation)) {
    const std::string_view parameter = FindServiceOperation(operation)->parameters[0];
    pugi::xml_node record = ChildByLocalName(message.element, parameter);
    if (!record)
      return refuse("soap:Client", "The parameter " + std::string(parameter) + " is missing");
    elements = ChildElements(record);
  } else {
    elements = ChildElements(message.element);
  }

  // A broken edit to the file gives this call a soap:Server fault, and the emulator keeps running.
  Scenario scenario;
  try {
    scenario = CurrentScenario();
  } catch (const std::exception& error) {
    return refuse("soap:Server", error.what());
  }

  std::string entryKey;
  if (const std::string* key = Find(elements, "EntryKey"))
    entryKey = *key;
  int32_t ackID = 0;
  if (operation == "Acknowledge") {
    try {
      // A missing ackID element is passed on as empty text.
      ackID = ReadIntegerElement("ackID", Find(elements, "ackID") ? *Find(elements, "ackID") : "");
    } catch (const std::exception& error) {
      return refuse("soap:Client", error.what());
    }
    // Acknowledge sends no entry key, so the key recorded when the ack was issued is used.
    entryKey = EntryKeyOfAck(ackID);
  }
  const Outcome outcome = scenario.For(entryKey);
  AnswerMode mode = outcome.mode;
  int32_t code = outcome.code;
  // Acknowledge and SendCustomerinfo take their mode and code from their own settings instead of
  // the general ones.
  if (operation == "Acknowledge") {
    mode = outcome.ackMode;
    code = outcome.ackCode;
  } else if (operation == "SendCustomerinfo") {
    mode = outcome.ciMode;
    code = outcome.ciCode;
  }

  // Tickets: required where our client always sends one, checked wherever one
  // comes.
  const std::string* ticket = Find(elements, IsRecordOperation(operation) ? "Ticket" : "ticket");
  const bool ticketRequired = operation == "CheckModule" || operation == "ActivateModule" ||
                              operation == "DeactivateModule" || operation == "SendCustomerinfo" ||
                              operation == "Acknowledge" || operation == "Refresh";
  std::string ticketState = "null";
  // A ticket is checked whenever one is present, even if it is not required. A missing required
  // ticket counts as invalid. Only answer mode turns a bad ticket into return code 3050; the other
  // modes keep their failure form.
  if (ticket || ticketRequired) {
    const bool valid = ticket && TicketIsValid(*ticket);
    ticketState = valid ? "true" : "false";
    if (!valid && mode == AnswerMode::Answer)
      code = kTicketRejected;
  }

  line += ",\"entryKey\":" + JsonText(entryKey) + ",\"mode\":" + JsonText(AnswerModeText(mode)) +
          ",\"ticketValid\":" + ticketState + ",\"elements\":" + JsonObject(elements) + "}";
  // The call is logged before the delay, so the log shows a call even when it is still waiting or
  // hanging.
  WriteCallLog(line);

  int delayMs = outcome.delayMs;
  // The per-operation delays replace the general delay only when they are set.
  if (operation == "Acknowledge" && outcome.ackDelayMs)
    delayMs = *outcome.ackDelayMs;
  else if (operation == "SendCustomerinfo" && outcome.ciDelayMs)
    delayMs = *outcome.ciDelayMs;
  if (delayMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));

  // Each failure mode returns here without building a result.
  switch (mode) {
    case AnswerMode::Fault:
      return FaultAnswer("soap:Server", "Emulated fault of " + operation);
    case AnswerMode::Http500: {
      Answer answer;
      answer.status = 500;
      answer.contentType = "text/plain; charset=utf-8";
      answer.body = "Internal Server Error";
      return answer;
    }
    case AnswerMode::NotXml: {
      Answer answer;
      answer.contentType = "text/plain; charset=utf-8";
      answer.body = "Service temporarily unavailable, please try again later.";
      return answer;
    }
    case AnswerMode::NoResult:
      return XmlAnswer(SoapResponseWriter(operation, true).Text());
    case AnswerMode::Hang: {
      // Blocks this handler thread until Stop is called.
      WaitUntilStopped();
      Answer answer;
      answer.status = 503;
      answer.contentType = "text/plain; charset=utf-8";
      answer.body = "The emulator was stopped";
      return answer;
    }
    case AnswerMode::Answer:
    case AnswerMode::Huge:
    case AnswerMode::Entity:
      break;
  }

  SoapResponseWriter writer(operation);
  const std::string* module = Find(elements, "Modulename");
  // Also used for ARAdvResult, which binds to ARResult&.
  auto fillResult = [&](ARResult& result) {
    result.Ticket = ReturnedTicket(outcome);
    result.Ack = outcome.ack ? *outcome.ack : NextAck(entryKey);
    // A fixed ack from the scenario is mapped to this key as well, so that Acknowledge finds it.
    // NextAck records its own ack.
    if (outcome.ack) {
      std::lock_guard lock(fLock);
      fAckKeys[*outcome.ack] = entryKey;
    }
    // The keys are chosen in this order: huge, entity, scenario keys, generated keys on code 0,
    // otherwise none.
    if (mode == AnswerMode::Huge)
      result.Keys = std::string(kHugeAnswerBytes, 'K');
    else if (mode == AnswerMode::Entity)
      result.Keys = std::string(kEntityStandIn);
    else if (outcome.keys)
      result.Keys = *outcome.keys;
    else if (code == 0)
      result.Keys = GeneratedKeys(entryKey, module ? *module : "");
    if (outcome.message)
      result.Errormessage = *outcome.message;
    else if (code != 0)
      result.Errormessage = "Emulated return code " + std::to_string(code);
    result.Returncode = code;
    // The new activation state is 1 only when the return code is 0.
    result.NewWebActivationState = code == 0 ? 1 : 0;
  };

  if (operation == "ActivateModule") {
    ARResult result;
    fillResult(result);
    result.WriteTo(writer.Result());
  } else if (operation == "CheckModule" || operation == "DeactivateModule" ||
             operation == "DownloadLic") {
    ARAdvResult result;
    fillResult(result);
    // Licence data is sent only when DownloadLic succeeds.
    if (operation == "DownloadLic" && code == 0)
      result.licData = "EMULATED-LICENCE-DATA";
    result.WriteTo(writer.Result());
  } else if (operation == "TestConfiguration") {
    const std::string* project = Find(elements, "project");
    const std::string* moduleID = Find(elements, "moduleID");
    writer.SetText("OK: project " + (project ? *project : std::string()) + ", module " +
                   (moduleID ? *moduleID : std::string()));
  } else if (operation == "Version") {
    const std::string* fullInfo = Find(elements, "fullInfo");
    std::string text = "activation-service-emulator " + TQSInfo().ProgramVersionText();
    if (fullInfo && *fullInfo == "true")
      text += " (a local stand-in of the activation service)";
    writer.SetText(text);
  } else if (operation == "ALGCall") {
    ALGCallResult result;
    const std::string* project = Find(elements, "projectname");
    // The first 17 characters of "EMU-HHHHHHHH-1;1;EMU-…" are "EMU-HHHHHHHH-1;1;".
    result.Key = GeneratedKeys(project ? *project : "", "ALG").substr(0, 17);
    result.Returncode = code;
    result.LicFile = "";
    result.WriteTo(writer.Result());
  } else {
    // UploadLic, Acknowledge, Refresh, SendCustomerinfo: an integer.
    writer.SetText(IntegerElementText(code));
  }
  if (mode == AnswerMode::Entity)
    return XmlAnswer(ReplaceAll(writer.Text(), kEntityStandIn, "&j;"));
  return XmlAnswer(writer.Text());
}

}  // namespace brevora::emulator
