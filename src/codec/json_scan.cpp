#include "codec/json_scan.h"

#include "base/utf8.h"

namespace qn::codec {

bool JsonScanner::null() {
  skip_white_space();
  if (s_.substr(i_, 4) != "null") return false;
  i_ += 4;
  return true;
}

bool JsonScanner::hex4(unsigned& value) {
  if (i_ + 4 > s_.size()) return false;
  value = 0;
  for (int k = 0; k < 4; ++k) {
    char c = s_[i_++];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    value = value * 16 + d;
  }
  return true;
}

bool JsonScanner::skip_plain() {
  const auto* b = reinterpret_cast<const unsigned char*>(s_.data());
  const size_t n = s_.size();
  while (i_ < n) {
    unsigned char c = b[i_];
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return true;
      ++i_;
      continue;
    }
    // A well-formed sequence: no overlong form, no surrogate, nothing past U+10FFFF.
    size_t len;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i_ + len > n || b[i_ + 1] < lo || b[i_ + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if ((b[i_ + k] & 0xC0) != 0x80) return false;
    }
    i_ += len;
  }
  return true;
}

bool JsonScanner::plain_string(std::string_view& out) {
  if (!consume('"')) return false;
  const size_t start = i_;
  if (!skip_plain() || i_ >= s_.size() || s_[i_] != '"') return false;
  out = s_.substr(start, i_ - start);
  ++i_;
  return true;
}

bool JsonScanner::string(std::string& out) {
  if (!consume('"')) return false;
  out.clear();
  for (;;) {
    const size_t run = i_;
    if (!skip_plain()) return false;
    out.append(s_.data() + run, i_ - run);
    if (i_ >= s_.size()) return false;
    char c = s_[i_++];
    if (c == '"') return true;
    if (c != '\\') return false;  // a control character
    if (i_ >= s_.size()) return false;
    char e = s_[i_++];
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        unsigned cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned low;
          if (s_.substr(i_, 2) != "\\u") return false;
          i_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, static_cast<char32_t>(cp));
        break;
      }
      default:
        return false;
    }
  }
}

}  // namespace qn::codec
