// JSON text in and out for the command bridge: a strict parser that notices repeated keys,
// the compact writer's string and number forms, and the descriptions of received values that
// reader failures quote.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qn::codec {

// Nesting deeper than this is refused while parsing: no record is nearly this deep, and the
// limit keeps copies and teardown of hostile input from exhausting the stack.
inline constexpr size_t MAX_JSON_DEPTH = 256;

// Parses one JSON text (white space around it allowed, nothing else after it). An object
// member whose key occurs more than once keeps the key, with a discarded value as its mark,
// so that a reader that knows the key refuses it as "duplicate field `key`" and one that does
// not ignores it. Failure: InvalidInput with the parser's message.
Result<nlohmann::json> parse_json(std::string_view text);

// The same, keeping members in text order and every repeated member as its own entry.
Result<nlohmann::ordered_json> parse_json_ordered(std::string_view text);

// Appends `s` as a JSON string: quote and backslash escaped, \b \t \n \f \r, other control
// characters as \u00xx, everything else as its UTF-8 bytes. Bytes that are not valid UTF-8
// are written as U+FFFD so the output is always valid JSON.
void write_string(std::string& out, std::string_view s);

// Appends the shortest decimal form that reads back as the same double; null for NaN and the
// infinities.
void write_double(std::string& out, double d);

// How a reader failure names the value it received: "null", "boolean `true`", "integer `-1`",
// "floating point `2.5`", "string \"x\"", "sequence", "map".
template <typename J>
std::string describe_value(const J& v);

// The shortest decimal form of a double with ".0" on whole numbers, as "floating point `5.0`".
std::string float_text(double d);
std::string quoted_for_message(std::string_view s);

template <typename J>
std::string describe_value(const J& v) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
      return "null";
    case value_t::boolean:
      return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
    case value_t::number_integer:
      return "integer `" + std::to_string(v.template get<int64_t>()) + "`";
    case value_t::number_unsigned:
      return "integer `" + std::to_string(v.template get<uint64_t>()) + "`";
    case value_t::number_float:
      return "floating point `" + float_text(v.template get<double>()) + "`";
    case value_t::string:
      return "string " + quoted_for_message(v.template get_ref<const std::string&>());
    case value_t::array:
      return "sequence";
    case value_t::object:
      return "map";
    case value_t::binary:
      return "byte array";
    case value_t::discarded:
      return "repeated key";
  }
  return "value";
}

}  // namespace qn::codec
