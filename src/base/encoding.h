// Byte encodings shared by the back end: SHA-256 digests, standard base64 (with padding), hex
// digits, percent-decoding and ASCII case folding. Every module uses these rather than its own.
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

// %XX escapes (two hex digits of either case) decoded to their bytes; every other byte, "+"
// included, is copied as it is and a decoded "%" is not decoded again.
// Strict: none when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);
// Lenient: a "%" without two hex digits after it is kept as it is.
std::string percent_decode_lenient(std::string_view text);

// A-Z folded to a-z; every other byte (UTF-8 included) as it is, whatever the locale.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
// Byte-for-byte equality with A-Z folded to a-z.
bool iequals_ascii(std::string_view a, std::string_view b);

std::string base64_encode(std::string_view bytes);
// None for text that is not standard base64 with correct padding.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qn::encoding
