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

// The operator's list of progress lines.
class OutputLines {
 public:
  virtual ~OutputLines() = default;
  virtual void Clear() = 0;
  virtual void Add(std::string_view line) = 0;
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
