#pragma once
// What a workflow run shows the operator besides the log: a list of progress
// lines and three status lamps. The window supplies its output area and its
// lamps through these interfaces; the command line and the tests use the
// plain implementations below, which keep the lines and the lamp states.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text_utils.h"

namespace brevora {

struct LampColour {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const LampColour&, const LampColour&) = default;
};

inline constexpr LampColour kLampGrey{128, 128, 128};
inline constexpr LampColour kLampRed{255, 0, 0};
inline constexpr LampColour kLampGreen{0, 255, 0};
inline constexpr LampColour kLampBlue{0, 0, 255};

// "grey", "red", "green", "blue", else "rgb(r,g,b)".
std::string LampColourName(LampColour colour);

// The mail a run's lines are about, as its header names it: sender and
// subject decoded, characters that could start a line or steer a terminal
// shown as "?", and cut to a readable length.
struct MailName {
  std::string sender;
  std::string subject;

  // from "a@b.example", "Subject": [from a@b.example, "Subject"]
  std::string Text() const;
};

MailName MakeMailName(std::string_view sender, std::string_view subject);

// The operator's list of progress lines.
class OutputLines {
 public:
  virtual ~OutputLines() = default;
  virtual void Clear() = 0;
  virtual void Add(std::string_view line) = 0;
  // The lines added from now on are about this mail (nullptr: about none,
  // the run as a whole). The list may show it with each line.
  virtual void AboutMail(const MailName* mail) { (void)mail; }
};

// A lamp shows its on-colour while lit and its off-colour while dark.
class StatusLamp {
 public:
  virtual ~StatusLamp() = default;
  virtual void SetOnColour(LampColour colour) = 0;
  virtual void SetOffColour(LampColour colour) = 0;
  virtual void SetLit(bool lit) = 0;
};

// The lines kept in memory.
class PlainOutputLines : public OutputLines {
 public:
  void Clear() override { lines.clear(); }
  void Add(std::string_view line) override { lines.emplace_back(line); }

  TextList lines;
};

// The lamp's state kept in memory; it starts grey and dark.
class PlainStatusLamp : public StatusLamp {
 public:
  void SetOnColour(LampColour colour) override { onColour = colour; }
  void SetOffColour(LampColour colour) override { offColour = colour; }
  void SetLit(bool value) override { lit = value; }

  // What the lamp shows: "green (lit)", "grey (dark)".
  std::string Text() const;

  LampColour onColour = kLampGrey;
  LampColour offColour = kLampGrey;
  bool lit = false;
};

}  // namespace brevora
