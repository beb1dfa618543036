#include "support/service_emulator.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/read_file.h"

namespace brevora::test_support {

namespace {

// Just enough JSON for the call log: objects, strings, numbers, true, false
// and null.
struct JsonValue {
  enum class Kind { Null, Boolean, Number, String, Object } kind = Kind::Null;
  bool boolean = false;
  std::string text;  // strings, and numbers as written
  std::vector<std::pair<std::string, JsonValue>> members;

  const JsonValue* Member(std::string_view name) const {
    for (const auto& [key, value] : members)
      if (key == name)
        return &value;
    return nullptr;
  }
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : fText(text) {}

  JsonValue ReadDocument() {
    JsonValue value = ReadValue();
    SkipBlanks();
    if (fPos != fText.size())
      Fail("trailing characters");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("Call log line is not JSON (" + what + " at " + std::to_string(fPos) +
                             "): " + std::string(fText));
  }

  void SkipBlanks() {
    while (fPos < fText.size() && (fText[fPos] == ' ' || fText[fPos] == '\t'))
      ++fPos;
  }

  bool Take(std::string_view word) {
    if (fText.substr(fPos, word.size()) != word)
      return false;
    fPos += word.size();
    return true;
  }

  JsonValue ReadValue() {
    SkipBlanks();
    JsonValue value;
    if (fPos >= fText.size())
      Fail("missing value");
    const char c = fText[fPos];
    if (c == '{') {
      value.kind = JsonValue::Kind::Object;
      ++fPos;
      SkipBlanks();
      if (Take("}"))
        return value;
      do {
        SkipBlanks();
        std::string key = ReadString();
        SkipBlanks();
        if (!Take(":"))
          Fail("missing colon");
        value.members.emplace_back(std::move(key), ReadValue());
        SkipBlanks();
      } while (Take(","));
      if (!Take("}"))
        Fail("missing closing brace");
    } else if (c == '"') {
      value.kind = JsonValue::Kind::String;
      value.text = ReadString();
    } else if (Take("true")) {
      value.kind = JsonValue::Kind::Boolean;
      value.boolean = true;
    } else if (Take("false")) {
      value.kind = JsonValue::Kind::Boolean;
    } else if (Take("null")) {
      value.kind = JsonValue::Kind::Null;
    } else {
      value.kind = JsonValue::Kind::Number;
      while (fPos < fText.size() &&
             std::string_view("+-.0123456789eE").find(fText[fPos]) != std::string_view::npos)
        value.text += fText[fPos++];
      if (value.text.empty())
        Fail("unknown value");
    }
    return value;
  }

  std::string ReadString() {
    if (!Take("\""))
      Fail("missing string");
    std::string out;
    while (fPos < fText.size() && fText[fPos] != '"') {
      char c = fText[fPos++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (fPos >= fText.size())
        Fail("broken escape");
      c = fText[fPos++];
      switch (c) {
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // The log escapes only control characters this way.
          if (fPos + 4 > fText.size())
            Fail("broken escape");
          out += static_cast<char>(std::stoi(std::string(fText.substr(fPos, 4)), nullptr, 16));
          fPos += 4;
          break;
        }
        default:
          out += c;
      }
    }
    if (!Take("\""))
      Fail("unclosed string");
    return out;
  }

  std::string_view fText;
  size_t fPos = 0;
};

std::string TextMember(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.Member(name);
  return member && member->kind == JsonValue::Kind::String ? member->text : std::string();
}

}  // namespace

std::optional<std::string> EmulatorCall::Element(std::string_view name) const {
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
  return (std::filesystem::path(BREVORA_CLI_FILE).parent_path() / "activation-service-emulator")
      .string();
}

ServiceEmulator::ServiceEmulator(const std::string& scenario, const std::string& program,
                                 const std::vector<std::string>& extraArguments) {
  std::vector<std::string> args = {
      program, "--host", "127.0.0.1", "--port", "0", "--call-log", fFolder / "calls.jsonl"};
  args.insert(args.end(), extraArguments.begin(), extraArguments.end());
  if (!scenario.empty()) {
    SetScenario(scenario);
    args.insert(args.end(), {"--scenario", fFolder / "scenario.txt"});
  }
  fProcess = PortProcess(args, fFolder / "stderr.txt");
}

ServiceEmulator::~ServiceEmulator() {
  Stop();
}

std::string ServiceEmulator::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

void ServiceEmulator::SetScenario(const std::string& text) {
  const std::string path = fFolder / "scenario.txt";
  const std::string partial = path + ".new";
  {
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
    const JsonValue object = JsonReader(line).ReadDocument();
    EmulatorCall call;
    call.operation = TextMember(object, "operation");
    call.soapAction = TextMember(object, "soapAction");
    call.contentType = TextMember(object, "contentType");
    call.target = TextMember(object, "target");
    call.entryKey = TextMember(object, "entryKey");
    call.mode = TextMember(object, "mode");
    call.error = TextMember(object, "error");
    if (const JsonValue* valid = object.Member("ticketValid");
        valid && valid->kind == JsonValue::Kind::Boolean)
      call.ticketValid = valid->boolean;
    if (const JsonValue* elements = object.Member("elements"))
      for (const auto& [name, value] : elements->members)
        call.elements.emplace_back(name, value.text);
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
