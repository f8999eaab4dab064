#include "host/events.h"

namespace qn {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status emit_event(const Shell& shell, std::string_view name, const nlohmann::json& payload) {
  if (!is_valid_event_name(name)) {
    return AppError::invalid_input(
        "event name must include only alphanumeric characters, "
        "`-`, `/`, `:` and `_`");
  }
  if (!shell.events) return AppError::invalid_input("no event sink is attached");
  // A closed gate means the window is gone: like a page that is gone, it misses the event.
  const auto deliver = [&] { shell.events->emit(std::string(name), payload); };
  if (shell.event_gate) {
    shell.event_gate->pass(deliver);
  } else {
    deliver();
  }
  return {};
}

Status emit_thumbnail_ready(const Shell& shell, const std::string& source_image_id) {
  return emit_record(shell, THUMBNAIL_READY_EVENT, ThumbnailReadyPayload{source_image_id});
}

Status emit_thumbnails_ready(const Shell& shell, const std::vector<std::string>& ids) {
  return emit_record(shell, THUMBNAILS_READY_EVENT, ThumbnailsReadyPayload{ids});
}

Status emit_sync_close_requested(const Shell& shell) {
  return emit_event(shell, SYNC_CLOSE_REQUESTED_EVENT, nullptr);
}

Status emit_import_close_requested(const Shell& shell) {
  return emit_event(shell, IMPORT_CLOSE_REQUESTED_EVENT, nullptr);
}

Status emit_oauth_result(const Shell& shell, std::string_view event_name,
                         const OauthLoopbackResult& result) {
  return emit_record(shell, event_name, result);
}

}  // namespace qn
