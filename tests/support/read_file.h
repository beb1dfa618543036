#pragma once
// What a test reads back: a whole file as bytes.

#include <filesystem>
#include <string>

namespace brevora::test_support {

// The file's bytes as they are; empty when it cannot be read (a test that
// needs the file says so with its own assertion).
std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace brevora::test_support
