// Turns one typed declaration of the table into a CommandEntry: the argument decoding, the
// call of the body and the writing of its answer all follow from the declared types.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "codec/codec.h"
#include "commands/registry.h"

namespace qn::commands {

// A body: the context, then the arguments in decoding order.
template <typename R, typename... Args>
using Body = Result<R> (*)(CommandContext&, Args...);

struct Meta {
  std::string_view name;
  Run run;
  Takes takes;
  ResultKind result_kind;
  std::string_view docs;
};

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail);
std::string json_string(std::string_view text);

// Reads one argument under its key. Failures come back as InvalidInput whose detail is the
// whole rejection text ("invalid args `key` for command `name`: ...").
template <typename T>
Result<T> decode_command_arg(std::string_view command, const char* key,
                             const CommandPayload& payload) {
  auto fail = [&](const std::string& detail) {
    return AppError::invalid_input(invalid_args_text(key, command, detail));
  };
  if (std::holds_alternative<std::vector<uint8_t>>(payload)) {
    return fail("command " + std::string(command) + " expected a value for key " + key +
                " but the IPC call used a bytes payload");
  }
  const auto& obj = std::get<nlohmann::json>(payload);
  const nlohmann::json* value = nullptr;
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end()) value = &*it;
  }
  constexpr bool optional = codec::is_optional<T>::value;
  if (!value) {
    if constexpr (optional) {
      return T();
    } else {
      return fail("command " + std::string(command) + " missing required key " + key);
    }
  }
  // The argument object held this key more than once.
  if (value->is_discarded()) return fail("duplicate field `" + std::string(key) + "`");
  auto read = codec::read<T>(*value);
  if (!read.ok()) return fail(read.error().detail());
  return std::move(read).value();
}

template <typename R, typename... Args, size_t... Is>
Outcome run_command(std::string_view name, const std::array<const char*, sizeof...(Args)>& keys,
                    Body<R, Args...> body, CommandContext& ctx, CommandPayload&& payload,
                    std::index_sequence<Is...>) {
  [[maybe_unused]] std::tuple<std::optional<std::decay_t<Args>>...> args;
  std::optional<AppError> failure;
  // Arguments in order; the first failure ends the call and later ones are not read.
  auto decode_one = [&](auto index) {
    constexpr size_t I = decltype(index)::value;
    if (failure) return;
    using T = std::decay_t<std::tuple_element_t<I, std::tuple<Args...>>>;
    auto r = decode_command_arg<T>(name, keys[I], payload);
    if (r.ok())
      std::get<I>(args).emplace(std::move(r).value());
    else
      failure = std::move(r).error();
  };
  (decode_one(std::integral_constant<size_t, Is>{}), ...);
  (void)decode_one;
  if (failure) return {false, json_string(failure->detail())};
  // The decoded arguments are copies: the payload can go now.
  CommandPayload().swap(payload);
  Result<R> result = body(ctx, std::move(*std::get<Is>(args))...);
  if (!result.ok()) return {false, result.error().serialize()};
  return {true, codec::to_json_text(result.value())};
}

template <typename R, typename... Args>
CommandEntry command(Meta meta, std::type_identity_t<std::array<const char*, sizeof...(Args)>> keys,
                     std::type_identity_t<Body<R, Args...>> body) {
  CommandEntry e;
  e.name = meta.name;
  e.run = meta.run;
  e.takes = meta.takes;
  e.result_kind = meta.result_kind;
  e.docs = meta.docs;
  size_t i = 0;
  ((e.args.push_back(ArgSpec{keys[i++], &codec::ts_type<std::decay_t<Args>>})), ...);
  e.result_ts = &codec::ts_type<R>;
  std::string_view name = meta.name;
  e.invoke = [name, keys, body](CommandContext& ctx, CommandPayload&& payload) {
    return run_command<R, Args...>(name, keys, body, ctx, std::move(payload),
                                   std::index_sequence_for<Args...>{});
  };
  return e;
}

// Every row names its body: a row without one does not compile.
template <typename R, typename... Args>
CommandEntry command(Meta meta, std::type_identity_t<std::array<const char*, sizeof...(Args)>> keys,
                     std::nullptr_t body) = delete;

}  // namespace qn::commands
