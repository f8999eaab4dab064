// The devserver's HTTP server run in-process, with limits chosen per test: trickling and stalled
// requests are dropped by their allowance, and connections reading slower than the minimum rate
// give their workers up to a connection that waits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "paced_server.h"

namespace qn::devserver {
namespace {

using namespace std::chrono_literals;

constexpr size_t MIB = size_t{1024} * 1024;

class PacedServerTest : public ::testing::Test {
 protected:
  void start(ConnectionLimits limits) {
    server = std::make_unique<PacedServer>(limits);
    server->Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      ++handled;
      res.set_content(std::to_string(req.body.size()), "text/plain");
    });
    server->Get("/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("pong", "text/plain");
    });
    port = server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    server->widen_listen_queue();
    listener = std::thread([this] { server->listen_after_bind(); });
  }
  void TearDown() override {
    for (int fd : fds) ::close(fd);
    if (server) server->stop();
    if (listener.joinable()) listener.join();
  }

  int connect_raw() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    fds.push_back(fd);
    return fd;
  }

  // Whether the server has ended the connection: its end of the stream, or a reset. Anything
  // it sent is added to `answered`.
  static bool ended_by_server(int fd, int wait_ms, std::string* answered = nullptr) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return false;
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0 && answered) answered->append(buf, static_cast<size_t>(n));
    return n <= 0;
  }

  std::unique_ptr<PacedServer> server;
  std::thread listener;
  int port = 0;
  std::atomic<int> handled{0};
  std::vector<int> fds;
};

std::string request_of(size_t body_size) {
  return "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body_size) +
         "\r\n\r\n" + std::string(body_size, 'x');
}

TEST_F(PacedServerTest, ARequestThatOutlastsItsAllowanceOrStallsIsDroppedUnanswered) {
  ConnectionLimits limits;
  limits.allowance = 300ms;
  limits.stall = 300ms;
  limits.min_rate = MIB / 16;
  start(limits);
  const std::string request = request_of(2 * MIB);
  const size_t headers_and_half = request.find("\r\n\r\n") + 4 + MIB;
  struct Case {
    const char* what;
    size_t at_once;  // bytes sent at once; the rest go one at a time, 100 ms apart
    bool then_silent;
  };
  // A trickle earns nothing by its bytes and is dropped by its allowance; half the body sent
  // at once earns 16 s, and the silence after it is ended by the stall limit.
  for (const Case& c : {Case{"a trickle from the first byte", 0, false},
                        Case{"half the body, then silence", headers_and_half, true}}) {
    SCOPED_TRACE(c.what);
    const int fd = connect_raw();
    ASSERT_EQ(::send(fd, request.data(), c.at_once, MSG_NOSIGNAL), static_cast<ssize_t>(c.at_once));
    size_t sent = c.at_once;
    std::string answered;
    bool ended = false;
    while (!ended) {
      if (!c.then_silent && sent < request.size() &&
          ::send(fd, request.data() + sent, 1, MSG_NOSIGNAL) == 1) {
        ++sent;
      }
      ended = ended_by_server(fd, 100, &answered);
    }
    EXPECT_LT(sent, request.size());
    EXPECT_EQ(answered, "");
  }
  EXPECT_EQ(handled, 0);
  // The same request sent at once is read and answered.
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  auto r = client.Post("/echo", std::string(2 * MIB, 'x'), "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, std::to_string(2 * MIB));
  EXPECT_EQ(handled, 1);
  // Clients keep a connection for as long as the answer says: the idle limit, not longer.
  EXPECT_EQ(r->get_header_value("Keep-Alive"), "timeout=1, max=5");
}

// A busy client may connect and only then build its request: the first request of a connection
// may start later than the idle limit allows between requests.
TEST_F(PacedServerTest, ANewConnectionsFirstRequestMayStartAfterTheIdleLimit) {
  const ConnectionLimits limits;
  start(limits);
  const int fd = connect_raw();
  // Paced past the idle limit; the server ending the connection meanwhile fails the test.
  EXPECT_FALSE(ended_by_server(fd, static_cast<int>(limits.between_requests.count() * 3 / 2)));
  const std::string request = request_of(10);
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  while (answer.find("\r\n\r\n10") == std::string::npos && !ended_by_server(fd, -1, &answer)) {
  }
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_EQ(handled, 1);
}

TEST_F(PacedServerTest, TricklingConnectionsOnEveryWorkerLeaveRoomForARequest) {
  ConnectionLimits limits;
  // No trickle here outlasts its allowance or stalls within the test: only a reader stepping
  // back can free a worker.
  limits.allowance = std::chrono::hours(1);
  limits.stall = std::chrono::hours(1);
  start(limits);
  // Accepted and handed to workers in the order they connect: these take all 64 workers.
  const std::string start_of_request = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
  std::vector<int> trickles;
  for (size_t i = 0; i < limits.workers; ++i) {
    const int fd = connect_raw();
    ASSERT_EQ(::send(fd, start_of_request.data(), 1, MSG_NOSIGNAL), 1);
    trickles.push_back(fd);
  }
  std::atomic<bool> answered{false};
  std::thread pacing([&] {
    // One byte on each every half second, until the request below is answered.
    for (size_t at = 1; !answered; ++at) {
      for (int fd : trickles) {
        const char byte = at < start_of_request.size() ? start_of_request[at] : 'a';
        (void)::send(fd, &byte, 1, MSG_NOSIGNAL);
      }
      for (int i = 0; i < 5 && !answered; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  auto r = client.Get("/ping");
  answered = true;
  pacing.join();
  ASSERT_TRUE(r) << "a request starved by trickling connections";
  EXPECT_EQ(r->body, "pong");
  // One trickle gave its worker up for the one request that waited; the others still hold
  // theirs.
  int ended = 0;
  for (int fd : trickles) ended += ended_by_server(fd, 0) ? 1 : 0;
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace qn::devserver
