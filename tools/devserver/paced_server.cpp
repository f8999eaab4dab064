#include "paced_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace qn::devserver {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a reader waiting on a slow request looks whether another connection waits for its
// worker.
constexpr Clock::duration WAITING_CHECK = milliseconds(100);

thread_local bool t_stepped_back = false;

int poll_ms(Clock::duration d) {
  const auto ms = std::chrono::ceil<milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  auto* a = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? getpeername(fd, a, &size) : getsockname(fd, a, &size)) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  ip = text;
}

// One connection's reads and writes, timed as the header describes.
class PacedStream final : public httplib::Stream {
 public:
  PacedStream(int fd, const ConnectionLimits& limits, WorkerPool* pool)
      : fd_(fd), limits_(limits), pool_(pool) {}

  // Waits for the next request's first byte. False when the connection is to end: silent too
  // long, or closed by the client. Between requests that is the idle limit; a new connection's
  // first request may come later (a busy client connects, then builds its request), up to the
  // stall limit, giving its worker up past the idle limit when another connection waits. (An
  // idle connection that has been answered is not ended early: its client may be sending its
  // next request at that moment, and would get an error.)
  bool wait_for_request(bool first) {
    const auto since = Clock::now();
    const auto idle_end = since + limits_.between_requests;
    const auto until = first ? since + limits_.stall : idle_end;
    while (off_ == len_) {
      const auto now = Clock::now();
      if (now >= until) return false;
      const bool idle = now >= idle_end;
      if (idle && pool_ && pool_->claim_for_waiting()) return false;
      pollfd p{fd_, POLLIN, 0};
      const int ready =
          ::poll(&p, 1, poll_ms(idle ? std::min(until - now, WAITING_CHECK) : idle_end - now));
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0) break;
    }
    begun_ = last_progress_ = Clock::now();
    received_ = len_ - off_;
    return true;
  }

  bool is_readable() const override { return off_ < len_ || wait(POLLIN, milliseconds(0)); }
  bool is_writable() const override { return !dropped_ && wait(POLLOUT, limits_.write_stall); }

  ssize_t read(char* ptr, size_t size) override {
    if (off_ == len_) {
      const ssize_t got = fill();
      if (got <= 0) return got;
    }
    const size_t n = std::min(size, len_ - off_);
    std::memcpy(ptr, buffer_.data() + off_, n);
    off_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (dropped_ || !wait(POLLOUT, limits_.write_stall)) return -1;
    for (;;) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  bool wait(short events, milliseconds limit) const {
    pollfd p{fd_, events, 0};
    for (;;) {
      const int ready = ::poll(&p, 1, poll_ms(limit));
      if (ready >= 0 || errno != EINTR) return ready > 0;
    }
  }

  // Refills the buffer from the socket within the request's limits: the bytes read, 0 at the
  // client's end, -1 once the request is dropped.
  ssize_t fill() {
    if (dropped_) return -1;
    for (;;) {
      const auto now = Clock::now();
      const auto earned = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
          static_cast<double>(received_) / static_cast<double>(limits_.min_rate)));
      const auto limit =
          std::min(begun_ + limits_.allowance + earned, last_progress_ + limits_.stall);
      // Slower than the minimum rate, after a head start as long as the idle limit.
      const bool behind =
          std::chrono::duration<double>(now - begun_ - limits_.between_requests).count() *
              static_cast<double>(limits_.min_rate) >
          static_cast<double>(received_);
      if (now >= limit || (behind && pool_ && pool_->claim_for_waiting())) return drop();
      pollfd p{fd_, POLLIN, 0};
      const int ready =
          ::poll(&p, 1, poll_ms(behind ? std::min(limit - now, WAITING_CHECK) : limit - now));
      if (ready < 0 && errno != EINTR) return drop();
      if (ready <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
      if (n > 0) {
        off_ = 0;
        len_ = static_cast<size_t>(n);
        received_ += len_;
        last_progress_ = Clock::now();
        return n;
      }
      if (n == 0) return 0;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return drop();
    }
  }

  // Nothing more is read or written: no answer goes to a request that was not read whole.
  ssize_t drop() {
    dropped_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    return -1;
  }

  int fd_;
  const ConnectionLimits& limits_;
  WorkerPool* pool_;
  std::array<char, std::size_t{64} * 1024> buffer_{};
  size_t off_ = 0, len_ = 0;
  Clock::time_point begun_, last_progress_;
  size_t received_ = 0;
  bool dropped_ = false;
};

}  // namespace

WorkerPool::WorkerPool(std::size_t workers) {
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void WorkerPool::shutdown() {
  {
    std::lock_guard lk(mu_);
    if (shutdown_ && threads_.empty()) return;
    shutdown_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

bool WorkerPool::claim_for_waiting() {
  if (t_stepped_back) return true;
  std::lock_guard lk(mu_);
  // Connections an idle worker is about to take, or one stepping back will, need no more.
  if (jobs_.size() <= idle_ + stepping_back_) return false;
  ++stepping_back_;
  t_stepped_back = true;
  return true;
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lk(mu_);
      if (t_stepped_back) {
        --stepping_back_;
        t_stepped_back = false;
      }
      ++idle_;
      cv_.wait(lk, [&] { return shutdown_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

PacedServer::PacedServer(ConnectionLimits limits) : limits_(limits) {
  // Answers advertise the idle limit ("Keep-Alive: timeout=N"), and clients trust it: a client
  // told 5 s sends its next request on a connection this server has closed after one.
  set_keep_alive_timeout(std::max<time_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(limits_.between_requests).count()));
  new_task_queue = [this] {
    auto* pool = new WorkerPool(limits_.workers);
    pool_ = pool;
    return pool;
  };
}

void PacedServer::widen_listen_queue() {
  if (const socket_t listening = svr_sock_; listening != INVALID_SOCKET) {
    ::listen(listening, SOMAXCONN);
  }
}

bool PacedServer::process_and_close_socket(socket_t sock) {
  PacedStream stream(sock, limits_, pool_.load());
  bool ok = false;
  // As the library does: at most keep_alive_max_count_ requests on one connection.
  for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    if (!stream.wait_for_request(left == keep_alive_max_count_)) break;
    bool closed = false;
    ok = process_request(stream, left == 1, closed, nullptr);
    if (!ok || closed) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace qn::devserver
