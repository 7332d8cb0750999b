#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace corvane {

/// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding) without line breaks.
std::string base64Encoded(std::span<const uint8_t> bytes);

}  // namespace corvane
