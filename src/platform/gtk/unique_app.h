// The program as the one instance of the application on the session bus (a GtkApplication named
// by the app identifier). A second launch, from the menu or from a "quillnook:" link, finds the
// running instance there, hands it the launch and ends, before it opens anything of the library.
// Without a session bus every launch is its own instance; the data folder's lock then keeps a
// second one off the library.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qn::gtk {

class UniqueApp {
 public:
  // Needs the toolkit started (init_toolkit).
  UniqueApp();
  ~UniqueApp();
  UniqueApp(const UniqueApp&) = delete;
  UniqueApp& operator=(const UniqueApp&) = delete;

  // Takes the application's name on the session bus. False when another process holds it: this
  // launch then only hands over.
  bool register_instance();

  // A second launch: asks the running instance to show its window, with the links this launch
  // was given; answers the exit status (0 once the request has left).
  int hand_over(const std::vector<std::string>& links);

  // The running instance: what it does when a later launch hands over (on the main loop, with
  // that launch's links).
  void on_handed_over(std::function<void(const std::vector<std::string>& links)> present);

  // The links among a launch's arguments (what the desktop entry's %u gives: "quillnook:…");
  // anything else is left out.
  static std::vector<std::string> links_in(int argc, char** argv);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qn::gtk
