/*
 * Reads in binary mode, without newline translation; a file that cannot be opened gives an empty
 * string.
 */
#include "support/read_file.h"

#include <fstream>
#include <iterator>

namespace brevora::test_support {

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace brevora::test_support
