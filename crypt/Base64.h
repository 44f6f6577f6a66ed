// The text form of the stored password: standard Base64 (A-Z, a-z, 0-9, '+', '/', '=' filling the
// last group) with CR LF after every 76th character of the encoded text, including the last one
// when the length is a multiple of 76. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelio {

std::string Base64Encode(std::span<const std::uint8_t> bytes);

// Decodes text, skipping every character outside the alphabet (CR, LF and '=' included), as if
// they were absent; a last incomplete group of one character gives no byte.
std::vector<std::uint8_t> Base64Decode(std::string_view text);

} // namespace pelio
