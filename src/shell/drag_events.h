// Files dragged onto the window reach the page as the shell's drag events, the same from the
// GTK window and from the devserver's /test/drop.
//
// Payloads: enter and drop {"paths":[...],"position":{"x":..,"y":..}}, over {"position":{..}},
// leave null. Positions are logical pixels from the web view's top-left corner.
#pragma once

#include <string>
#include <vector>

#include "host/shell_api.h"

namespace qn::drag_events {

inline constexpr const char* DRAG_ENTER_EVENT = "shell://drag-enter";
inline constexpr const char* DRAG_OVER_EVENT = "shell://drag-over";
inline constexpr const char* DRAG_DROP_EVENT = "shell://drag-drop";
inline constexpr const char* DRAG_LEAVE_EVENT = "shell://drag-leave";

struct Position {
  double x = 0;
  double y = 0;
};

void enter(const Shell& shell, const std::vector<std::string>& paths, Position at);
void over(const Shell& shell, Position at);
void drop(const Shell& shell, const std::vector<std::string>& paths, Position at);
void leave(const Shell& shell);

}  // namespace qn::drag_events
