#include "workflow/run_output.h"

namespace brevora {

std::string LampColourName(LampColour colour) {
  if (colour == kLampGrey)
    return "grey";
  if (colour == kLampRed)
    return "red";
  if (colour == kLampGreen)
    return "green";
  if (colour == kLampBlue)
    return "blue";
  return "rgb(" + std::to_string(colour.r) + "," + std::to_string(colour.g) + "," +
         std::to_string(colour.b) + ")";
}

std::string PlainStatusLamp::Text() const {
  return lit ? LampColourName(onColour) + " (lit)" : LampColourName(offColour) + " (dark)";
}

}  // namespace brevora
