#include "sync/oauth_loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include <vector>

#include "base/encoding.h"
#include "base/test_hooks.h"
#include "base/utf8.h"
#include "host/events.h"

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

// One listener: its name and generation, the state its redirect must carry when the caller gave
// one, and its listening socket, owned by its thread.
struct Listener {
  std::string event_name;
  uint64_t generation = 0;
  std::optional<std::string> expected_state;
  int fd = -1;
};

// An accepted connection: the request head read so far, and when it is dropped. Once answered,
// it only waits for the peer to close (so the answer is not cut off by a reset) or its deadline.
struct Connection {
  int fd = -1;
  std::string head;
  std::chrono::steady_clock::time_point deadline;
  bool answered = false;
};

// Sends a small whole answer and ends the sending side; a peer that does not take it loses it.
void send_answer(int fd, int status, std::string_view body) {
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + CONTENT_TYPE +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  for (size_t sent = 0; sent < out.size();) {
    const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
}

// Answers a whole request head, whatever its method and path. Only a listener that still owns its
// name takes a redirect, and only one with the sign-in's state when it knows it; everything else
// is a stray request. Answers the redirect it took.
std::optional<OauthLoopbackResult> respond(const Listener& l, int fd, std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const size_t first = line.find(' ');
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) {
    send_answer(fd, 400, "Bad request");
    return std::nullopt;
  }
  auto callback = read_callback(line.substr(first + 1, second - first - 1));
  // Only the sign-in's own redirect ends the wait: anyone else's code or error text is not its.
  if (callback && l.expected_state && callback->state != l.expected_state) callback.reset();
  if (callback && is_current(l.event_name, l.generation)) {
    send_answer(fd, 200, SIGN_IN_PAGE);
    return callback;
  }
  send_answer(fd, 404, NOT_FOUND_BODY);
  return std::nullopt;
}

enum class WaitEnd { Callback, TimedOut, Cancelled };

// Reads what a connection has sent; answers it once its head is whole. False when it is over.
bool read_from(const Listener& l, Connection& c, std::optional<OauthLoopbackResult>& callback) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (c.answered) continue;  // a body or more: nothing is read from it
    c.head.append(buffer, static_cast<size_t>(n));
    if (c.head.find("\r\n\r\n") != std::string::npos) {
      c.answered = true;
      auto taken = respond(l, c.fd, c.head);
      if (taken && !callback) callback = std::move(taken);
    } else if (c.head.size() > MAX_REQUEST_HEAD_BYTES) {
      c.answered = true;
      send_answer(c.fd, 400, "Bad request");
    }
  }
}

// Serves every connection from one poll loop until a redirect, the deadline, a newer listener
// for the name, or a failure of the listening socket.
WaitEnd wait_for_callback(const Listener& l, std::chrono::steady_clock::time_point deadline,
                          std::optional<OauthLoopbackResult>& callback) {
  using clock = std::chrono::steady_clock;
  std::vector<Connection> open;
  auto close_all = [&] {
    for (auto& c : open) ::close(c.fd);
    open.clear();
  };
  for (;;) {
    if (callback) {
      close_all();
      return WaitEnd::Callback;
    }
    if (!is_current(l.event_name, l.generation)) {
      close_all();
      return WaitEnd::Cancelled;
    }
    auto now = clock::now();
    if (now >= deadline) {
      close_all();
      return WaitEnd::TimedOut;
    }
    std::erase_if(open, [&](const Connection& c) {
      if (c.deadline > now) return false;
      ::close(c.fd);
      return true;
    });
    auto until = std::min(deadline, now + LONGEST_WAIT);
    for (const auto& c : open) until = std::min(until, c.deadline);
    std::vector<pollfd> fds{{l.fd, POLLIN, 0}};
    for (const auto& c : open) fds.push_back({c.fd, POLLIN, 0});
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait.count()))) < 0) {
      if (errno == EINTR) continue;
      close_all();
      return WaitEnd::Cancelled;
    }
    for (size_t i = fds.size() - 1; i >= 1; --i) {
      if (!fds[i].revents) continue;
      if (!read_from(l, open[i - 1], callback)) {
        ::close(open[i - 1].fd);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i - 1));
      }
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) {
      close_all();
      return WaitEnd::Cancelled;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    for (;;) {
      const int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      if (open.size() >= MAX_OPEN_CONNECTIONS) {
        ::close(open.front().fd);
        open.erase(open.begin());
      }
      open.push_back({fd, {}, clock::now() + CONNECTION_READ_TIMEOUT, false});
    }
  }
}

void listen_once(const std::shared_ptr<Listener>& l, const Shell& shell,
                 std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<OauthLoopbackResult> callback;
  switch (wait_for_callback(*l, deadline, callback)) {
    case WaitEnd::Callback:
      (void)emit_oauth_result(shell, l->event_name, *callback);
      std::this_thread::sleep_for(PAUSE_AFTER_CALLBACK);
      break;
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
  ::close(l->fd);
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

Result<uint16_t> start_listener(const std::string& event_name, const Shell& shell,
                                std::optional<std::string> expected_state) {
  auto listener = std::make_shared<Listener>();
  listener->event_name = event_name;
  listener->expected_state = std::move(expected_state);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return AppError::oauth(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  ::inet_pton(AF_INET, BIND_HOST, &addr.sin_addr);
  socklen_t size = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    const int err = errno;
    ::close(fd);
    return AppError::oauth(std::strerror(err));
  }
  if (addr.sin_family != AF_INET) {
    ::close(fd);
    return AppError::oauth("loopback server has no IP address");
  }
  const uint16_t port = ntohs(addr.sin_port);
  listener->fd = fd;
  listener->generation = take_name(event_name);

  try {
    std::thread([listener, shell, limit = deadline_for_new_listener()] {
      listen_once(listener, shell, limit);
      test_hooks::reach(LISTENER_END_POINT);
    }).detach();
  } catch (const std::system_error& e) {
    unregister(event_name, listener->generation);
    ::close(fd);
    return AppError::oauth(std::string("could not start the listener thread: ") + e.what());
  }
  return port;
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
