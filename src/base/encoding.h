// Byte encodings shared by the back end: SHA-256 digests and standard base64 (with padding).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qn::encoding {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);  // lower-case

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
int hex_digit_value(char c);

std::string base64_encode(std::string_view bytes);
// None for text that is not standard base64 with correct padding.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qn::encoding
