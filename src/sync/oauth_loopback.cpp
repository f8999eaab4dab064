#include "sync/oauth_loopback.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/encoding.h"
#include "base/test_hooks.h"
#include "base/utf8.h"
#include "bridge/events.h"

namespace qn::oauth_loopback {

namespace {

// ACTIVE_LISTENERS: event name -> the listener that owns it: its generation, and when it
// started among all names (the oldest is the first to go beyond the bound).
struct Owner {
  uint64_t generation = 0;
  uint64_t started = 0;
};
std::mutex g_registry_mu;
uint64_t g_started = 0;  // under g_registry_mu
std::map<std::string, Owner, std::less<>>& active_listeners() {
  static auto* listeners = new std::map<std::string, Owner, std::less<>>();
  return *listeners;
}

bool is_current(const std::string& name, uint64_t generation) {
  std::lock_guard lk(g_registry_mu);
  auto it = active_listeners().find(name);
  return it != active_listeners().end() && it->second.generation == generation;
}

// Records the new owner of `name` and answers its generation. A fresh name beyond the bound
// takes the place of the oldest, whose listener then stops as a superseded one does.
uint64_t take_name(const std::string& name) {
  std::lock_guard lk(g_registry_mu);
  auto& listeners = active_listeners();
  if (!listeners.contains(name) && listeners.size() >= MAX_LIVE_LISTENERS) {
    listeners.erase(std::min_element(
        listeners.begin(), listeners.end(),
        [](const auto& a, const auto& b) { return a.second.started < b.second.started; }));
  }
  auto [it, fresh] = listeners.try_emplace(name);
  it->second.generation = fresh ? 1 : it->second.generation + 1;
  it->second.started = ++g_started;
  return it->second.generation;
}

std::chrono::milliseconds deadline_for_new_listener() {
  std::chrono::milliseconds limit = LISTENER_DEADLINE;
  test_hooks::reach(DEADLINE_POINT, &limit);
  return limit;
}

// What one listener shares between its thread and the server's request handlers.
struct Listener {
  std::string event_name;
  uint64_t generation = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = true;  // false once the wait has ended, whatever ended it
  std::optional<OauthLoopbackResult> callback;
  bool server_failed = false;
};

enum class WaitEnd { Callback, TimedOut, Cancelled };

// The server hands every request here, whatever its method and path. Only a listener that still
// waits and still owns its name takes a redirect; everything else is a stray request.
void respond(Listener& l, const httplib::Request& req, httplib::Response& res) {
  auto callback = read_callback(req.target);
  std::lock_guard lk(l.mu);
  if (callback && l.waiting && !l.callback && is_current(l.event_name, l.generation)) {
    l.callback = std::move(callback);
    res.status = 200;
    res.set_content(SIGN_IN_PAGE, CONTENT_TYPE);
    l.cv.notify_all();
    return;
  }
  res.status = 404;
  res.set_content(NOT_FOUND_BODY, CONTENT_TYPE);
}

WaitEnd wait_for_callback(Listener& l, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(l.mu);
  for (;;) {
    lk.unlock();
    const bool current = is_current(l.event_name, l.generation);
    lk.lock();
    WaitEnd end = WaitEnd::Cancelled;
    if (l.callback) {
      end = WaitEnd::Callback;
    } else if (!current || l.server_failed) {
      end = WaitEnd::Cancelled;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      end = WaitEnd::TimedOut;
    } else {
      auto left = deadline - std::chrono::steady_clock::now();
      l.cv.wait_for(lk, std::min<std::chrono::steady_clock::duration>(left, LONGEST_WAIT));
      continue;
    }
    l.waiting = false;
    return end;
  }
}

void listen_once(std::shared_ptr<Listener> l, std::unique_ptr<httplib::Server> server, Shell shell,
                 std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::atomic<bool> stopping{false};
  std::atomic<bool> served{false};
  std::thread serve([&] {
    server->listen_after_bind();
    served = true;
    if (!stopping) {
      std::lock_guard lk(l->mu);
      l->server_failed = true;
      l->cv.notify_all();
    }
  });

  switch (wait_for_callback(*l, deadline)) {
    case WaitEnd::Callback: {
      OauthLoopbackResult result;
      {
        std::lock_guard lk(l->mu);
        result = *l->callback;
      }
      (void)emit_oauth_result(shell, l->event_name, result);
      std::this_thread::sleep_for(PAUSE_AFTER_CALLBACK);
      break;
    }
    case WaitEnd::TimedOut: {
      OauthLoopbackResult timed_out;
      timed_out.timed_out = true;
      (void)emit_oauth_result(shell, l->event_name, timed_out);
      break;
    }
    case WaitEnd::Cancelled:
      break;
  }
  unregister(l->event_name, l->generation);

  // The server ignores a stop that comes before its loop has started.
  stopping = true;
  while (!served && !server->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server->stop();
  serve.join();
}

}  // namespace

std::string decode_query_value(std::string_view value) {
  // A "+" is never part of an escape, so turning the written ones into spaces first leaves an
  // escaped "%2B" a plus.
  std::string spaced(value);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return utf8::to_valid(encoding::percent_decode_lenient(spaced));
}

std::optional<OauthLoopbackResult> read_callback(std::string_view url) {
  const size_t q = url.find('?');
  const std::string_view query = q == std::string_view::npos ? "" : url.substr(q + 1);
  OauthLoopbackResult result;
  for (size_t start = 0;;) {
    const size_t amp = query.find('&', start);
    const std::string_view piece = query.substr(start, amp - start);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view name = piece.substr(0, eq);
      std::optional<std::string>* slot = name == "code"    ? &result.code
                                         : name == "state" ? &result.state
                                         : name == "error" ? &result.error
                                                           : nullptr;
      if (slot) *slot = decode_query_value(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  if (!result.code && !result.error) return std::nullopt;
  return result;
}

Result<uint16_t> start_listener(const std::string& event_name, const Shell& shell) {
  auto server = std::make_unique<httplib::Server>();
  auto listener = std::make_shared<Listener>();
  listener->event_name = event_name;
  server->new_task_queue = [] { return new httplib::ThreadPool(REQUEST_WORKERS); };
  // Both the wait for a connection's first byte and every later read.
  server->set_keep_alive_timeout(CONNECTION_READ_TIMEOUT.count());
  server->set_read_timeout(CONNECTION_READ_TIMEOUT);
  server->set_write_timeout(CONNECTION_READ_TIMEOUT);
  server->set_payload_max_length(MAX_REQUEST_BODY_BYTES);
  // One request per connection: a request's body is never read, so nothing may follow it.
  server->set_keep_alive_max_count(1);
  server->set_pre_routing_handler(
      [l = listener.get()](const httplib::Request& req, httplib::Response& res) {
        respond(*l, req, res);
        return httplib::Server::HandlerResponse::Handled;
      });

  errno = 0;
  int port = server->bind_to_any_port(BIND_HOST);
  if (port <= 0 || port > 65535) {
    const int err = errno;
    return AppError::oauth(err ? std::strerror(err) : "could not bind to 127.0.0.1");
  }

  listener->generation = take_name(event_name);

  try {
    std::thread([listener, server = std::move(server), shell,
                 limit = deadline_for_new_listener()]() mutable {
      listen_once(listener, std::move(server), shell, limit);
      test_hooks::reach(LISTENER_END_POINT);
    }).detach();
  } catch (const std::system_error& e) {
    unregister(event_name, listener->generation);
    return AppError::oauth(std::string("could not start the listener thread: ") + e.what());
  }
  return static_cast<uint16_t>(port);
}

void unregister(const std::string& event_name, uint64_t generation) {
  std::lock_guard lk(g_registry_mu);
  auto it = active_listeners().find(event_name);
  if (it != active_listeners().end() && it->second.generation == generation) {
    active_listeners().erase(it);
  }
}

std::optional<uint64_t> current_generation(const std::string& event_name) {
  std::lock_guard lk(g_registry_mu);
  auto it = active_listeners().find(event_name);
  if (it == active_listeners().end()) return std::nullopt;
  return it->second.generation;
}

}  // namespace qn::oauth_loopback
