#pragma once
// The activation request the service tests and benchmarks send: every field a
// customer fills in, an "&" and a non-ASCII letter among them.

#include <string>

#include "request/activation_params.h"

namespace brevora::test_support {

TActivationParams SampleRequest(const std::string& entryKey = "K-1");

}  // namespace brevora::test_support
