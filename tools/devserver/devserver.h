// quillnook-devserver: the back end over HTTP on 127.0.0.1, for browser tests and for trying
// commands by hand. The same start-up, dispatcher, page serving, path scopes and shell
// plug-in commands as the app; a test shell in place of the window.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace qn::devserver {

struct Options {
  std::string data_dir;           // --data-dir DIR: the app data directory itself
  int port = 0;                   // --port N; 0 picks a free port
  std::optional<std::string> ui;  // --ui DIR; default ui/dist, else the page built in
  bool secret_service = false;    // --keychain=secret-service; default in memory
};

// The options, or the text saying what is wrong with them.
std::variant<Options, std::string> parse_options(int argc, const char* const* argv);

// Runs until quit_app (or a fatal restart); answers the process's exit status.
int run(const Options& options);

}  // namespace qn::devserver
