// The sign-in redirect listener: a one-shot HTTP/1.1 listener on 127.0.0.1 at a port the system
// picks. The provider's consent page redirects the browser to it with the authorization code
// in the query; the listener answers with a short fixed page and sends the code, state and
// error to the page as one event under the name the caller chose, or a time-out after 300 s.
// A newer listener under the same name supersedes the older one, which stops without an event.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "host/shell_api.h"
#include "models/event_payloads.h"

namespace qn::oauth_loopback {

inline constexpr const char* BIND_HOST = "127.0.0.1";
// Listeners alive at once: a new name beyond this supersedes the oldest, as a reused name
// supersedes its own. A sign-in nobody finishes would otherwise hold its threads for 300 s.
inline constexpr size_t MAX_LIVE_LISTENERS = 8;
// One thread waits for every connection at once, so no number of idle or stalled clients can
// hold up the redirect; it keeps at most this many open, dropping the oldest beyond it.
inline constexpr size_t THREADS_PER_LISTENER = 1;
inline constexpr size_t MAX_OPEN_CONNECTIONS = 256;
inline constexpr std::chrono::seconds LISTENER_DEADLINE{300};
// The longest a listener waits before it looks at the registry again.
inline constexpr std::chrono::milliseconds LONGEST_WAIT{250};
// Lets the page reach the browser before the server closes.
inline constexpr std::chrono::milliseconds PAUSE_AFTER_CALLBACK{500};
// A connection that has not sent a whole request head within this (a probe, a stalled client)
// is dropped, and a head longer than this is refused.
inline constexpr std::chrono::seconds CONNECTION_READ_TIMEOUT{2};
inline constexpr size_t MAX_REQUEST_HEAD_BYTES = 16 * 1024;

inline constexpr const char* CONTENT_TYPE = "text/html; charset=utf-8";
inline constexpr const char* NOT_FOUND_BODY = "Not found";
// The page for a redirect, with a code or with an error alike.
inline constexpr const char* SIGN_IN_PAGE =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width, initial-scale=1\"><title>QuillNook</title></head><body "
    "style=\"font-family:system-ui,sans-serif;text-align:center;margin-top:20vh\"><h1 "
    "style=\"font-size:1.25rem\">Sign-in complete</h1><p>You can close this window and return "
    "to QuillNook.</p></body></html>";

// A query value as a form decodes it: "+" is a space, "%" and two hex digits that byte, any
// other "%" stays; the bytes read as UTF-8 with ill-formed sequences replaced by U+FFFD.
std::string decode_query_value(std::string_view value);

// The redirect a request URL carries: its "code", "state" and "error" query parameters (names
// compared undecoded, the last occurrence winning), or none when it has neither a code nor an
// error (an empty value counts as present). timedOut is false.
std::optional<OauthLoopbackResult> read_callback(std::string_view url);

// Binds the listener, records it under `event_name` with the next generation (superseding any
// listener of that name) and starts its thread; answers the port. Given the sign-in's state, a
// redirect carrying another state (a stray or forged request) is refused like a request without
// a code, and the listener keeps waiting. Oauth error with the bind failure's text when nothing
// could be bound; no listener runs then.
Result<uint16_t> start_listener(const std::string& event_name, const Shell& shell,
                                std::optional<std::string> expected_state = std::nullopt);

// Removes the name's registry entry when it still holds `generation`.
void unregister(const std::string& event_name, uint64_t generation);

// The generation of the listener that owns the name, none when no listener runs for it.
std::optional<uint64_t> current_generation(const std::string& event_name);

// Test points: a new listener hands its deadline (std::chrono::milliseconds*) to be shortened,
// and a listener's thread reaches the end point as its last step.
inline constexpr std::string_view DEADLINE_POINT = "oauth_loopback.deadline";
inline constexpr std::string_view LISTENER_END_POINT = "oauth_loopback.listener_end";

}  // namespace qn::oauth_loopback
