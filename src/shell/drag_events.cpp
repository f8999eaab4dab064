#include "shell/drag_events.h"

#include "host/events.h"

namespace qn::drag_events {

namespace {
nlohmann::json position_json(Position at) { return {{"x", at.x}, {"y", at.y}}; }

nlohmann::json with_paths(const std::vector<std::string>& paths, Position at) {
  return {{"paths", paths}, {"position", position_json(at)}};
}
}  // namespace

// Delivery failures are dropped like every other emitter's.
void enter(const Shell& shell, const std::vector<std::string>& paths, Position at) {
  (void)emit_event(shell, DRAG_ENTER_EVENT, with_paths(paths, at));
}
void over(const Shell& shell, Position at) {
  (void)emit_event(shell, DRAG_OVER_EVENT, {{"position", position_json(at)}});
}
void drop(const Shell& shell, const std::vector<std::string>& paths, Position at) {
  (void)emit_event(shell, DRAG_DROP_EVENT, with_paths(paths, at));
}
void leave(const Shell& shell) { (void)emit_event(shell, DRAG_LEAVE_EVENT, nullptr); }

}  // namespace qn::drag_events
