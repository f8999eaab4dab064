// Readers and writers of every value that crosses the command interface, made from one
// description per type. A record declares its fields once (RecordInfo); from that come its
// strict reader (object and array forms, exact failure texts), its compact writer and its
// type description for the generated client.
//
// Readers return Result<T>; a failure is InvalidInput whose detail is the reader's text
// (callers that wrap it, such as argument decoding, use detail()). Readers never throw.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "codec/json_text.h"

namespace qn::codec {

// ---------------------------------------------------------------------------------------------
// Type descriptions for the generated client.

struct NamedType {
  std::string name;
  std::string module;  // where the type lives in this code base, for the reader of the client
  std::string doc;
  std::string definition;  // the TypeScript right-hand side
};

// The named types met while describing commands, each once, in first-use order.
class TypeMap {
 public:
  bool has(const std::string& name) const;
  // Reserves the name before its body is described, so recursive uses stop here.
  void reserve(const std::string& name);
  void define(NamedType t);
  const std::vector<NamedType>& types() const { return types_; }

 private:
  std::vector<NamedType> types_;
};

// ---------------------------------------------------------------------------------------------
// Failures.

inline AppError read_error(std::string text) { return AppError::invalid_input(std::move(text)); }

template <typename J>
AppError invalid_type(const J& v, std::string_view expected) {
  return read_error("invalid type: " + describe_value(v) + ", expected " + std::string(expected));
}
template <typename J>
AppError invalid_value(const J& v, std::string_view expected) {
  return read_error("invalid value: " + describe_value(v) + ", expected " + std::string(expected));
}
inline AppError invalid_length(size_t n, std::string_view expected) {
  return read_error("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}
inline AppError missing_field(std::string_view key) {
  return read_error("missing field `" + std::string(key) + "`");
}
inline AppError duplicate_field(std::string_view key) {
  return read_error("duplicate field `" + std::string(key) + "`");
}

// ---------------------------------------------------------------------------------------------
// The codec of each type. Specialised below for the plain types and containers, and through
// RecordInfo / EnumInfo for records and enumerations.

template <typename T, typename = void>
struct Codec;

// A command or field that answers no value: written as null.
struct Unit {
  bool operator==(const Unit&) const = default;
};

template <>
struct Codec<Unit> {
  static void write(std::string& out, const Unit&) { out += "null"; }
  static std::string ts(TypeMap&) { return "null"; }
};

template <>
struct Codec<std::string> {
  static constexpr const char* expected = "a string";
  template <typename J>
  static Result<std::string> read(const J& v) {
    if (!v.is_string()) return invalid_type(v, expected);
    return v.template get_ref<const std::string&>();
  }
  static void write(std::string& out, const std::string& s) { write_string(out, s); }
  static std::string ts(TypeMap&) { return "string"; }
};

template <>
struct Codec<bool> {
  static constexpr const char* expected = "a boolean";
  template <typename J>
  static Result<bool> read(const J& v) {
    if (!v.is_boolean()) return invalid_type(v, expected);
    return v.template get<bool>();
  }
  static void write(std::string& out, bool b) { out += b ? "true" : "false"; }
  static std::string ts(TypeMap&) { return "boolean"; }
};

// Integers of at most 32 bits. A number with a fraction or an exponent is the wrong type even
// when whole; an integer out of range is the wrong value.
template <typename I>
struct IntCodec {
  static_assert(sizeof(I) <= 4, "no 64-bit integer crosses the command interface");
  template <typename J>
  static Result<I> read_named(const J& v, const char* expected) {
    constexpr int64_t lo = static_cast<int64_t>(std::numeric_limits<I>::min());
    constexpr int64_t hi = static_cast<int64_t>(std::numeric_limits<I>::max());
    if (v.is_number_unsigned()) {
      uint64_t u = v.template get<uint64_t>();
      if (u > static_cast<uint64_t>(hi)) return invalid_value(v, expected);
      return static_cast<I>(u);
    }
    if (v.is_number_integer()) {
      int64_t s = v.template get<int64_t>();
      if (s < lo || s > hi) return invalid_value(v, expected);
      return static_cast<I>(s);
    }
    return invalid_type(v, expected);
  }
  static void write(std::string& out, I v) { out += std::to_string(v); }
  static std::string ts(TypeMap&) { return "number"; }
};

template <>
struct Codec<uint32_t> : IntCodec<uint32_t> {
  static constexpr const char* expected = "u32";
  template <typename J>
  static Result<uint32_t> read(const J& v) {
    return read_named(v, expected);
  }
};
template <>
struct Codec<int32_t> : IntCodec<int32_t> {
  static constexpr const char* expected = "i32";
  template <typename J>
  static Result<int32_t> read(const J& v) {
    return read_named(v, expected);
  }
};
template <>
struct Codec<uint16_t> : IntCodec<uint16_t> {
  static constexpr const char* expected = "u16";
  template <typename J>
  static Result<uint16_t> read(const J& v) {
    return read_named(v, expected);
  }
};
template <>
struct Codec<uint8_t> : IntCodec<uint8_t> {
  static constexpr const char* expected = "u8";
  template <typename J>
  static Result<uint8_t> read(const J& v) {
    return read_named(v, expected);
  }
};

template <>
struct Codec<double> {
  static constexpr const char* expected = "f64";
  template <typename J>
  static Result<double> read(const J& v) {
    if (!v.is_number()) return invalid_type(v, expected);
    return v.template get<double>();
  }
  static void write(std::string& out, double d) { write_double(out, d); }
  static std::string ts(TypeMap&) { return "number"; }
};

// T[]; bytes are std::vector<uint8_t>, whose elements are read as u8.
template <typename T>
struct Codec<std::vector<T>> {
  static constexpr const char* expected = "a sequence";
  template <typename J>
  static Result<std::vector<T>> read(const J& v) {
    if (!v.is_array()) return invalid_type(v, expected);
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& el : v) {
      QN_TRY(T item, Codec<T>::read(el));
      out.push_back(std::move(item));
    }
    return out;
  }
  static void write(std::string& out, const std::vector<T>& xs) {
    out.push_back('[');
    const size_t start = out.size();
    for (size_t i = 0; i < xs.size(); ++i) {
      if (i > 0) out.push_back(',');
      Codec<T>::write(out, xs[i]);
      // A long list: room for the rest at once, sized by the first elements, so that a large
      // answer is not copied and faulted in again at every doubling. Only address space is
      // taken beyond what is written.
      if (i + 1 == RESERVE_AFTER && xs.size() > 4 * RESERVE_AFTER) {
        const size_t per_element = (out.size() - start) / RESERVE_AFTER + 1;
        const size_t wanted = out.size() + per_element * (xs.size() - RESERVE_AFTER) * 5 / 4;
        if (wanted > out.capacity() && wanted < out.max_size() / 2) out.reserve(wanted);
      }
    }
    out.push_back(']');
  }
  static constexpr size_t RESERVE_AFTER = 8;
  static std::string ts(TypeMap& m) {
    std::string inner = Codec<T>::ts(m);
    if (inner.find(' ') != std::string::npos) inner = "(" + inner + ")";
    return inner + "[]";
  }
};

// T or null.
template <typename T>
struct Codec<std::optional<T>> {
  static constexpr const char* expected = Codec<T>::expected;
  template <typename J>
  static Result<std::optional<T>> read(const J& v) {
    if (v.is_null()) return std::optional<T>();
    QN_TRY(T x, Codec<T>::read(v));
    return std::optional<T>(std::move(x));
  }
  static void write(std::string& out, const std::optional<T>& x) {
    if (x)
      Codec<T>::write(out, *x);
    else
      out += "null";
  }
  static std::string ts(TypeMap& m) { return Codec<T>::ts(m) + " | null"; }
};

// A map from text to values: written only.
template <typename V>
struct Codec<std::map<std::string, V>> {
  static void write(std::string& out, const std::map<std::string, V>& m) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out.push_back(',');
      first = false;
      write_string(out, k);
      out.push_back(':');
      Codec<V>::write(out, v);
    }
    out.push_back('}');
  }
  static std::string ts(TypeMap& m) { return "{ [key in string]: " + Codec<V>::ts(m) + " }"; }
};

// ---------------------------------------------------------------------------------------------
// Records.

enum FieldFlags : unsigned {
  NONE = 0,
  // The array form may end before this field (a nullable field then has no value).
  LEAVE_OFF = 1,
  // A missing key (or a short array) keeps the struct's own default; null is still refused.
  HAS_DEFAULT = 2,
};

template <typename S, typename M>
struct Field {
  const char* key;  // the camelCase key
  M S::*member;
  unsigned flags;
  const char* doc;
  using Struct = S;
  using Member = M;
};

template <typename S, typename M>
constexpr Field<S, M> field(const char* key, M S::*member, unsigned flags = NONE,
                            const char* doc = "") {
  return Field<S, M>{key, member, flags, doc};
}
template <typename S, typename M>
constexpr Field<S, M> field(const char* key, M S::*member, const char* doc) {
  return Field<S, M>{key, member, NONE, doc};
}

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// Specialised for every record: name, module, doc and the fields in field order.
template <typename T>
struct RecordInfo;

template <typename T, typename = void>
struct is_record : std::false_type {};
template <typename T>
struct is_record<T, std::void_t<decltype(RecordInfo<T>::fields)>> : std::true_type {};

template <typename T>
struct Codec<T, std::enable_if_t<is_record<T>::value>> {
  static constexpr auto& fields() { return RecordInfo<T>::fields; }
  static constexpr size_t N = std::tuple_size_v<std::decay_t<decltype(RecordInfo<T>::fields)>>;

  static std::string expected_text() { return std::string("struct ") + RecordInfo<T>::name; }

  template <typename J>
  static Result<T> read(const J& v) {
    if (v.is_object()) return read_object(v);
    if (v.is_array()) return read_array(v);
    return invalid_type(v, expected_text());
  }

  static void write(std::string& out, const T& rec) {
    out.push_back('{');
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          ((out += first ? "" : ",", first = false, write_string(out, f.key), out.push_back(':'),
            Codec<typename std::decay_t<decltype(f)>::Member>::write(out, rec.*(f.member))),
           ...);
        },
        fields());
    out.push_back('}');
  }

  static std::string ts(TypeMap& m) {
    std::string name = RecordInfo<T>::name;
    if (m.has(name)) return name;
    m.reserve(name);
    std::string body = "{\n";
    std::apply(
        [&](const auto&... f) {
          ((body += doc_comment(f.doc) + "  " + f.key + ": " +
                    Codec<typename std::decay_t<decltype(f)>::Member>::ts(m) + ";\n"),
           ...);
        },
        fields());
    body += "}";
    m.define({name, RecordInfo<T>::module, RecordInfo<T>::doc, body});
    return name;
  }

 private:
  static std::string doc_comment(const char* doc) {
    if (!doc || !*doc) return "";
    return std::string("  /** ") + doc + " */\n";
  }

  template <size_t I, typename J>
  static Status read_field(T& rec, const J& v) {
    const auto& f = std::get<I>(fields());
    using M = typename std::decay_t<decltype(f)>::Member;
    QN_TRY(M x, Codec<M>::read(v));
    rec.*(f.member) = std::move(x);
    return {};
  }

  // Index of the field with this key, or N.
  template <size_t... Is>
  static size_t index_of(std::string_view key, std::index_sequence<Is...>) {
    size_t idx = N;
    ((idx == N && key == std::get<Is>(fields()).key ? (void)(idx = Is) : void()), ...);
    return idx;
  }

  template <typename J, size_t... Is>
  static Status read_field_at(size_t idx, T& rec, const J& v, std::index_sequence<Is...>) {
    Status st;
    ((Is == idx ? (void)(st = read_field<Is>(rec, v)) : void()), ...);
    return st;
  }

  template <size_t I>
  static constexpr bool may_be_left_off() {
    const auto& f = std::get<I>(fields());
    return (f.flags & (LEAVE_OFF | HAS_DEFAULT)) != 0;
  }
  template <size_t I>
  static constexpr bool may_be_missing() {
    using M = typename std::decay_t<decltype(std::get<I>(fields()))>::Member;
    return is_optional<M>::value || (std::get<I>(fields()).flags & HAS_DEFAULT) != 0;
  }
  template <size_t... Is>
  static bool left_off_ok(size_t idx, std::index_sequence<Is...>) {
    bool ok = false;
    ((Is == idx ? (void)(ok = may_be_left_off<Is>()) : void()), ...);
    return ok;
  }
  template <size_t... Is>
  static bool missing_ok(size_t idx, std::index_sequence<Is...>) {
    bool ok = false;
    ((Is == idx ? (void)(ok = may_be_missing<Is>()) : void()), ...);
    return ok;
  }
  template <size_t... Is>
  static const char* key_at(size_t idx, std::index_sequence<Is...>) {
    const char* k = "";
    ((Is == idx ? (void)(k = std::get<Is>(fields()).key) : void()), ...);
    return k;
  }

  // Members in the container's order (sorted keys for an argument, text order for stored
  // text); unknown keys skipped unread; missing fields settled in field order afterwards.
  template <typename J>
  static Result<T> read_object(const J& v) {
    constexpr auto seq = std::make_index_sequence<N>{};
    T rec{};
    std::array<bool, N> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      size_t idx = index_of(it.key(), seq);
      if (idx == N) continue;
      if (seen[idx] || it.value().is_discarded()) return duplicate_field(it.key());
      seen[idx] = true;
      QN_CHECK(read_field_at(idx, rec, it.value(), seq));
    }
    for (size_t i = 0; i < N; ++i) {
      if (!seen[i] && !missing_ok(i, seq)) return missing_field(key_at(i, seq));
    }
    return rec;
  }

  template <typename J>
  static Result<T> read_array(const J& v) {
    constexpr auto seq = std::make_index_sequence<N>{};
    T rec{};
    const size_t n = v.size();
    for (size_t i = 0; i < N; ++i) {
      if (i < n) {
        QN_CHECK(read_field_at(i, rec, v[i], seq));
      } else if (!left_off_ok(i, seq)) {
        return invalid_length(i, expected_text() + " with " + std::to_string(N) + " elements");
      }
    }
    if (n > N) return invalid_length(n, "fewer elements in array");
    return rec;
  }
};

// ---------------------------------------------------------------------------------------------
// Enumerations of unit variants, travelling as strings.

template <typename E>
struct EnumInfo;  // name, module, doc, variants: array of {E value, const char* wire, doc}

template <typename E>
struct Variant {
  E value;
  const char* wire;
  const char* doc;
};

template <typename E, typename = void>
struct is_enum_info : std::false_type {};
template <typename E>
struct is_enum_info<E, std::void_t<decltype(EnumInfo<E>::variants)>> : std::true_type {};

template <typename E>
struct Codec<E, std::enable_if_t<is_enum_info<E>::value>> {
  static void write(std::string& out, E e) { write_string(out, wire(e)); }
  static const char* wire(E e) {
    for (const auto& var : EnumInfo<E>::variants) {
      if (var.value == e) return var.wire;
    }
    return "";
  }
  // A string naming a variant; or, as an externally tagged value, a one-member object whose
  // key names the variant and whose value is null.
  template <typename J>
  static Result<E> read(const J& v) {
    if (v.is_string()) return by_name(v.template get_ref<const std::string&>());
    if (v.is_object()) {
      if (v.size() != 1) return invalid_value(v, "map with a single key");
      auto it = v.begin();
      QN_TRY(E e, by_name(it.key()));
      if (!it.value().is_null()) return invalid_type(it.value(), "unit");
      return e;
    }
    return invalid_type(v, "string or map");
  }
  static std::string ts(TypeMap& m) {
    std::string name = EnumInfo<E>::name;
    if (m.has(name)) return name;
    m.reserve(name);
    std::string body;
    for (const auto& var : EnumInfo<E>::variants) {
      if (!body.empty()) body += " | ";
      body += std::string("\"") + var.wire + "\"";
    }
    m.define({name, EnumInfo<E>::module, EnumInfo<E>::doc, body});
    return name;
  }

 private:
  static Result<E> by_name(const std::string& s) {
    std::string names;
    for (const auto& var : EnumInfo<E>::variants) {
      if (s == var.wire) return var.value;
      if (!names.empty()) names += " or ";
      names += std::string("`") + var.wire + "`";
    }
    return read_error("unknown variant `" + s + "`, expected " + names);
  }
};

// ---------------------------------------------------------------------------------------------
// Entry points.

template <typename T, typename J>
Result<T> read(const J& v) {
  try {
    return Codec<T>::read(v);
  } catch (const std::exception& e) {
    // The readers check every type before access; this only guards the boundary.
    return read_error(e.what());
  }
}

template <typename T>
void write(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

template <typename T>
std::string to_json_text(const T& v) {
  std::string out;
  Codec<T>::write(out, v);
  return out;
}

template <typename T>
std::string ts_type(TypeMap& m) {
  return Codec<T>::ts(m);
}

}  // namespace qn::codec
