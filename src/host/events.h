// The emit side of the back end's events. Every emitter goes through emit_event, which checks
// the name, writes the payload once and hands it to the shell's sink without waiting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "codec/codec.h"
#include "host/shell_api.h"
#include "models/event_payloads.h"

namespace qn {

inline constexpr const char* THUMBNAIL_READY_EVENT = "source-image-thumbnail-ready";
inline constexpr const char* THUMBNAILS_READY_EVENT = "source-image-thumbnails-ready";
inline constexpr const char* SYNC_CLOSE_REQUESTED_EVENT = "sync-close-requested";
inline constexpr const char* IMPORT_CLOSE_REQUESTED_EVENT = "import-close-requested";

// Non-empty; letters, digits and - / : _ only.
bool is_valid_event_name(std::string_view name);

// Fails (InvalidInput) with no delivery for a name that breaks the rule or when the shell has
// no sink. Emitters drop the failure.
Status emit_event(const Shell& shell, std::string_view name, const nlohmann::json& payload);

// A record payload, written by its writer.
template <typename T>
Status emit_record(const Shell& shell, std::string_view name, const T& payload) {
  QN_TRY(auto value, codec::parse_json(codec::to_json_text(payload)));
  return emit_event(shell, name, value);
}

Status emit_thumbnail_ready(const Shell& shell, const std::string& source_image_id);
Status emit_thumbnails_ready(const Shell& shell, const std::vector<std::string>& ids);
Status emit_sync_close_requested(const Shell& shell);
Status emit_import_close_requested(const Shell& shell);
Status emit_oauth_result(const Shell& shell, std::string_view event_name,
                         const OauthLoopbackResult& result);

}  // namespace qn
