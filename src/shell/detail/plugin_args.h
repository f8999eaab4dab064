// What the shell's plug-ins share, those of shell_plugins.cpp and the file plug-ins of
// file_plugin.cpp: their replies and the reading of a call's arguments. Internal to shell/.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/json_text.h"
#include "commands/command_builder.h"
#include "host/shell_api.h"
#include "shell/shell_plugins.h"

namespace qn::shell_plugins {

inline Reply ok(nlohmann::json value) { return {true, std::move(value), false}; }
inline Reply fail(std::string text) { return {false, nlohmann::json(std::move(text)), false}; }

inline std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

// Reading the call's arguments, with the bridge's own wording for bad ones.
class Args {
 public:
  Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  std::optional<std::string> error;

  const nlohmann::json* find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::string text(const char* key) {
    const nlohmann::json* v = find(key);
    if (!v) {
      set_error(key, "command " + command_ + " missing required key " + key);
      return {};
    }
    if (!v->is_string()) {
      set_error(key, "invalid type: " + codec::describe_value(*v) + ", expected a string");
      return {};
    }
    return v->get<std::string>();
  }

  std::optional<std::string> opt_text(const nlohmann::json* obj, const char* key, const char* arg) {
    if (!obj || !obj->is_object()) return std::nullopt;
    auto it = obj->find(key);
    if (it == obj->end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      set_error(arg, "invalid type: " + codec::describe_value(*it) + ", expected a string");
      return std::nullopt;
    }
    return it->get<std::string>();
  }

  bool opt_bool(const nlohmann::json* obj, const char* key, const char* arg) {
    if (!obj || !obj->is_object()) return false;
    auto it = obj->find(key);
    if (it == obj->end() || it->is_null()) return false;
    if (!it->is_boolean()) {
      set_error(arg, "invalid type: " + codec::describe_value(*it) + ", expected a boolean");
      return false;
    }
    return it->get<bool>();
  }

  // {options: {baseDir}}: true when the path is relative to the app data directory.
  bool base_is_data_dir() {
    const nlohmann::json* options = find("options");
    auto base = opt_text(options, "baseDir", "options");
    if (!base) return false;
    if (*base != APP_DATA_BASE_DIR) {
      set_error("options", "unknown base directory \"" + *base + "\"");
    }
    return true;
  }

  std::vector<FileFilter> filters(const nlohmann::json* options) {
    std::vector<FileFilter> out;
    if (!options || !options->is_object()) return out;
    auto it = options->find("filters");
    if (it == options->end() || it->is_null()) return out;
    auto bad = [&] {
      set_error("options", "filters must be a list of {name, extensions}");
      return std::vector<FileFilter>{};
    };
    if (!it->is_array()) return bad();
    for (const auto& f : *it) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
          !f.contains("extensions") || !f["extensions"].is_array())
        return bad();
      FileFilter filter{f["name"].get<std::string>(), {}};
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) return bad();
        filter.extensions.push_back(e.get<std::string>());
      }
      out.push_back(std::move(filter));
    }
    return out;
  }

 private:
  void set_error(const char* key, const std::string& detail) {
    if (!error) error = commands::invalid_args_text(key, command_, detail);
  }
  std::string command_;
  const nlohmann::json& args_;
};

}  // namespace qn::shell_plugins
