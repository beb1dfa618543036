// A stand-in for the decoding library kelm3.so, for the tests. It decodes the
// old-form request blocks that this project writes (GetOldAutoblock): the
// Blowfish carrier under the block key, with no magic word in front.
//
// GetDecdKVS takes the cleaned carrier text and returns the decoded field text,
// owned by the library, or a null pointer when it cannot decode the carrier.
// FreeDecsKVS releases what GetDecdKVS returned.

#include <cstdlib>
#include <cstring>
#include <string>

#include "request/key_material.h"
#include "request/request_cipher.h"

extern "C" __attribute__((visibility("default"))) char* GetDecdKVS(const char* block) {
  if (!block)
    return nullptr;
  try {
    std::string key = brevora::BlockKey();
    std::string text = key.empty() ? std::string() : brevora::DecryptBlowfish(block, key);
    brevora::WipeText(key);
    if (text.empty())
      return nullptr;
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy)
      std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
  } catch (...) {
    return nullptr;
  }
}

extern "C" __attribute__((visibility("default"))) void FreeDecsKVS(char* text) {
  std::free(text);
}
