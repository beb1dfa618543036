/*
 * Runs the activation service emulator as a child process in a temporary folder of its own and
 * reads back what it logged. The constructor writes the scenario file if one is given and builds
 * the command line. PortProcess then starts the program, and the port the emulator reports becomes
 * Port() and Url(). Calls() parses the emulator's JSON-lines call log into EmulatorCall records.
 * fFolder is declared before fProcess, so the process is stopped before its folder is removed.
 */
#include "support/service_emulator.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/read_file.h"

namespace brevora::test_support {

namespace {

std::string TextMember(const nlohmann::ordered_json& object, const char* name) {
  const auto member = object.find(name);
  // A member that is missing or not a string reads as empty text.
  return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string> EmulatorCall::Element(std::string_view name) const {
  // A linear scan in the order received; with duplicate names, the first one wins.
  for (const auto& [key, value] : elements)
    if (key == name)
      return value;
  return std::nullopt;
}

std::vector<std::string> EmulatorCall::ElementNames() const {
  std::vector<std::string> names;
  for (const auto& element : elements)
    names.push_back(element.first);
  return names;
}

std::string DefaultEmulatorProgram() {
  // BREVORA_CLI_FILE must be defined by the build as the path of the command-line program; the
  // emulator is expected in the same folder.
  return (std::filesystem::path(BREVORA_CLI_FILE).parent_path() / "activation-service-emulator")
      .string();
}

ServiceEmulator::ServiceEmulator(const std::string& scenario, const std::string& program,
                                 const std::vector<std::string>& extraArguments) {
  // Port 0 makes the emulator choose a free port and report it. The call log and standard error go
  // into this object's own folder.
  std::vector<std::string> args = {
      program, "--host", "127.0.0.1", "--port", "0", "--call-log", fFolder / "calls.jsonl"};
  args.insert(args.end(), extraArguments.begin(), extraArguments.end());
  // The scenario is written before the process starts, so the first call already sees it. With no
  // scenario, no --scenario argument is passed at all.
  if (!scenario.empty()) {
    SetScenario(scenario);
    args.insert(args.end(), {"--scenario", fFolder / "scenario.txt"});
  }
  fProcess = PortProcess(args, fFolder / "stderr.txt");
}

ServiceEmulator::~ServiceEmulator() {
  // Stopping explicitly ends the process before the members are destroyed, which includes fFolder
  // and the files the emulator writes.
  Stop();
}

std::string ServiceEmulator::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

void ServiceEmulator::SetScenario(const std::string& text) {
  const std::string path = fFolder / "scenario.txt";
  const std::string partial = path + ".new";
  {
    // The inner scope closes the stream, so everything is flushed to disk before the rename.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(partial, path);  // the emulator never reads half a file
}

std::vector<EmulatorCall> ServiceEmulator::Calls() const {
  std::vector<EmulatorCall> calls;
  std::istringstream lines(ReadWholeFile(fFolder / "calls.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty())
      continue;
    // ordered_json keeps the members in their order in the line, so elements stay in the order
    // received; a line that is not valid JSON throws from parse.
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
    EmulatorCall call;
    call.operation = TextMember(object, "operation");
    call.soapAction = TextMember(object, "soapAction");
    call.contentType = TextMember(object, "contentType");
    call.target = TextMember(object, "target");
    call.entryKey = TextMember(object, "entryKey");
    call.mode = TextMember(object, "mode");
    call.error = TextMember(object, "error");
    if (const auto valid = object.find("ticketValid"); valid != object.end() && valid->is_boolean())
      call.ticketValid = valid->get<bool>();
    // Element values that are not strings are stored as their JSON text: a number 5 becomes "5"
    // and null becomes "null".
    if (const auto elements = object.find("elements");
        elements != object.end() && elements->is_object())
      for (const auto& [name, value] : elements->items())
        call.elements.emplace_back(name,
                                   value.is_string() ? value.get<std::string>() : value.dump());
    calls.push_back(std::move(call));
  }
  return calls;
}

void ServiceEmulator::Stop() {
  fProcess.Stop();
}

std::string ServiceEmulator::ErrorOutput() const {
  return ReadWholeFile(fFolder / "stderr.txt");
}

}  // namespace brevora::test_support
