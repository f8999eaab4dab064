// A forward-only reader of JSON text for the few stored columns read on every list: it takes
// strings, nulls and punctuation one at a time without building a value tree. It accepts only
// what the full parser accepts, and answers false at anything it is not sure of, so that the
// caller can hand the text to the full parser for the answer (and the error text) instead.
#pragma once

#include <string>
#include <string_view>

namespace qn::codec {

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : s_(text) {}

  // The next token is `c` (white space before it skipped); consumed when it is.
  bool consume(char c) {
    skip_white_space();
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  // The next token is null; consumed when it is.
  bool null();
  // A string token, unescaped into `out`. False (with `out` unspecified) for anything else,
  // a string with a control character, a lone surrogate or ill-formed UTF-8 included.
  bool string(std::string& out);
  // A string token without escapes, as a view into the text; false for anything else.
  bool plain_string(std::string_view& out);
  // Nothing but white space is left.
  bool at_end() {
    skip_white_space();
    return i_ == s_.size();
  }

 private:
  void skip_white_space() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }
  // Moves past bytes that stand for themselves inside a string: printable ASCII other than
  // the quote and the backslash, and well-formed UTF-8 sequences. False at ill-formed UTF-8.
  bool skip_plain();
  bool hex4(unsigned& value);
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace qn::codec
