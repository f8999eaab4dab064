#include "codec/json_text.h"

#include <charconv>
#include <cmath>
#include <deque>
#include <vector>

namespace qn::codec {

namespace {

// Builds the value tree from the parser's events. `Ordered` keeps text order and repeats;
// otherwise a repeated key is marked with a discarded value and later values are dropped.
template <typename J, bool Ordered>
class TreeBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  J root;
  std::string error;

  bool null() { return put(J(nullptr)); }
  bool boolean(bool b) { return put(J(b)); }
  bool number_integer(number_integer_t v) { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
  bool string(string_t& s) { return put(J(std::move(s))); }
  bool binary(binary_t&) {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return open(J::object()); }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    key_ = std::move(k);
    after_key_ = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    // Half of a UTF-16 pair is what a page sends when it cut text between the two halves: the
    // sender is told in plain words which field holds it, not the parser's code point ranges.
    if (error.find("surrogate") != std::string::npos) error = lone_surrogate_text();
    return false;
  }

 private:
  // Where the next value goes, as `chunks[0].textEn`; empty for the root.
  std::string next_path() const {
    if (stack_.empty()) return "";
    const std::string& base = paths_.back();
    if (stack_.back()->is_array()) {
      return base + "[" + std::to_string(stack_.back()->size()) + "]";
    }
    return base.empty() ? key_ : base + "." + key_;
  }
  std::string lone_surrogate_text() const {
    static constexpr const char* what =
        " holds half of a UTF-16 surrogate pair, which is no character";
    bool in_key = !stack_.empty() && stack_.back()->is_object() && !after_key_;
    if (in_key) {
      const std::string& base = paths_.back();
      return (base.empty() ? std::string("a field name") : "a field name in `" + base + "`") + what;
    }
    std::string path = next_path();
    return (path.empty() ? std::string("the text") : "the text of `" + path + "`") + what;
  }

  // Where the next value goes; nullptr once the root is complete.
  J* place(J&& v) {
    if (stack_.empty()) {
      if (root_done_) return nullptr;
      root_done_ = true;
      root = std::move(v);
      return &root;
    }
    J* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    auto& obj = top->template get_ref<typename J::object_t&>();
    if constexpr (Ordered) {
      // A repeat stays a separate member so a reader sees both, in text order.
      using Base =
          std::vector<typename J::object_t::value_type, typename J::object_t::allocator_type>;
      auto& vec = static_cast<Base&>(obj);
      vec.emplace_back(key_, std::move(v));
      return &vec.back().second;
    } else {
      auto it = obj.find(key_);
      if (it == obj.end()) return &obj.emplace(key_, std::move(v)).first->second;
      it->second = J(nlohmann::detail::value_t::discarded);
      scratch_.push_back(std::move(v));
      return &scratch_.back();
    }
  }
  bool put(J&& v) {
    after_key_ = false;
    return place(std::move(v)) != nullptr;
  }
  bool open(J&& v) {
    if (stack_.size() >= MAX_JSON_DEPTH) {
      error = "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
      return false;
    }
    std::string path = next_path();
    after_key_ = false;
    J* p = place(std::move(v));
    if (!p) return false;
    stack_.push_back(p);
    paths_.push_back(std::move(path));
    return true;
  }
  bool close() {
    if (stack_.empty()) return false;
    stack_.pop_back();
    paths_.pop_back();
    after_key_ = false;
    return true;
  }

  std::vector<J*> stack_;
  std::vector<std::string> paths_;  // the path of each open container, for error texts
  bool after_key_ = false;          // a member's key was read and its value is next
  std::deque<J> scratch_;           // values of repeated keys, parsed and then dropped
  string_t key_;
  bool root_done_ = false;
};

template <typename J, bool Ordered>
Result<J> parse_with(std::string_view text) {
  TreeBuilder<J, Ordered> b;
  bool ok = false;
  try {
    ok = J::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return AppError::invalid_input(std::string("malformed JSON: ") + e.what());
  }
  if (!ok) {
    return AppError::invalid_input("malformed JSON: " +
                                   (b.error.empty() ? std::string("unexpected input") : b.error));
  }
  return std::move(b.root);
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  if (c < 0x80) return 1;
  // clang-format off
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
  else return 0;
  // clang-format on
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;
  if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;
  if (n == 4 && c == 0xF0 && b(i + 1) < 0x90) return 0;
  if (n == 4 && c == 0xF4 && b(i + 1) >= 0x90) return 0;
  return n;
}

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) {
  return parse_with<nlohmann::json, false>(text);
}

Result<nlohmann::ordered_json> parse_json_ordered(std::string_view text) {
  return parse_with<nlohmann::ordered_json, true>(text);
}

void write_string(std::string& out, std::string_view s) {
  static const char* HEX = "0123456789abcdef";
  out.push_back('"');
  // Bytes that need no escape are copied in runs; `run` is where the current one began.
  size_t run = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t n = utf8_sequence_length(s, i);
      if (n != 0) {
        i += n;
        continue;
      }
    }
    out.append(s.data() + run, i - run);
    // clang-format off
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(HEX[c >> 4]);
          out.push_back(HEX[c & 0xF]);
        } else {
          out += "\xEF\xBF\xBD";  // not valid UTF-8
        }
    }
    // clang-format on
    run = ++i;
  }
  out.append(s.data() + run, i - run);
  out.push_back('"');
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[400];
  // Plain digits for everyday magnitudes (byte totals, times); exponents only at the extremes.
  double mag = std::fabs(d);
  auto fmt = (mag == 0 || (mag >= 1e-5 && mag < 1e16)) ? std::chars_format::fixed
                                                       : std::chars_format::general;
  auto res = std::to_chars(buf, buf + sizeof buf, d, fmt);
  out.append(buf, res.ptr);
}

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string quoted_for_message(std::string_view s) {
  static const char* HEX = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u{";
      if (c >= 0x10) out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0xF]);
      out += "}";
    } else {
      out.push_back(ch);
    }
  }
  out += "\"";
  return out;
}

}  // namespace qn::codec
