// libFuzzer target: the reading of the activation service's answers.
//
// An input is an HTTP body as the service sends it: it is read as a SOAP
// response and, when it has a result, as the CheckModule result record (the
// one that carries the keys), as the integer of Acknowledge and as a text.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "service/service_records.h"
#include "service/soap_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    const brevora::SoapResponseMessage response(input);
    if (!response.HasResult())
      return 0;
    brevora::ARAdvResult result;
    result.ReadFrom(response.Result());
    (void)response.ResultText();
    (void)brevora::ReadIntegerElement(brevora::LocalName(response.Result()), response.ResultText());
  } catch (const std::exception&) {
    // A fault or a malformed answer: a failed call, as intended.
  }
  return 0;
}
