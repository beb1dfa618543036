// libFuzzer target: the reading of activation request mails.
//
// An input is a mail's text, handed to TActivationParams::ParseMailMessage as
// it is. An input whose first byte is 0x01 is instead the plaintext of a
// request block: it is encrypted under the block key and put between the
// markers, so the splitting and reading of fields gets fuzzed behind a valid
// carrier too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "request/activation_params.h"
#include "request/key_material.h"
#include "request/request_cipher.h"

namespace {

std::string MailOfPlaintext(std::string_view plaintext) {
  std::string key = brevora::BlockKey();
  const std::string carrier = brevora::EncryptBlowfish(plaintext, key);
  brevora::WipeText(key);
  std::string block;
  for (size_t at = 0; at < carrier.size(); at += brevora::kCarrierPieceLength) {
    if (at > 0)
      block += brevora::kCarrierBreak;
    block += carrier.substr(at, brevora::kCarrierPieceLength);
  }
  return std::string(brevora::kBlockStartLine) + "\r\n" + block + "\r\n" +
         std::string(brevora::kBlockEndLine) + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  brevora::TActivationParams request;
  if (!input.empty() && input[0] == '\x01')
    request.ParseMailMessage(MailOfPlaintext(input.substr(1)));
  else
    request.ParseMailMessage(input);
  return 0;
}
