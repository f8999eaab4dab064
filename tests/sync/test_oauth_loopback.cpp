// The sign-in redirect listener through a real HTTP client on 127.0.0.1: the redirects it
// takes and the exact page it answers, stray requests, a newer listener superseding an older
// one, listeners side by side, the time-out, and clients that stall or send too much.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/test_hooks.h"
#include "commands/registry.h"
#include "support/test_support.h"
#include "sync/oauth_loopback.h"

namespace qn {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace oauth = oauth_loopback;

class EventRecorder : public EventSink {
 public:
  void emit(const std::string& event, const json& payload) override {
    std::lock_guard lk(mu_);
    events_.emplace_back(event, payload);
    cv_.notify_all();
  }
  // The payloads sent under `name` once at least `n` have arrived.
  std::vector<json> wait_for(const std::string& name, size_t n = 1) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return of(name).size() >= n; });
    return of(name);
  }
  std::vector<json> of(const std::string& name) const {
    std::vector<json> out;
    for (const auto& [e, p] : events_) {
      if (e == name) out.push_back(p);
    }
    return out;
  }
  std::vector<json> now(const std::string& name) {
    std::lock_guard lk(mu_);
    return of(name);
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> events_;
};

json payload(const std::optional<std::string>& code, const std::optional<std::string>& state,
             const std::optional<std::string>& error, bool timed_out = false) {
  auto value = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  return {{"code", value(code)},
          {"state", value(state)},
          {"error", value(error)},
          {"timedOut", timed_out}};
}

// Whether something accepts connections on the port.
bool accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class OauthLoopback : public ::testing::Test {
 protected:
  test::TempDir dir;
  EventRecorder events;
  Shell shell{dir.str(), dir.str(), &events};

  std::mutex mu;
  std::condition_variable ended_cv;
  size_t started = 0;
  size_t ended = 0;
  test_hooks::Hook ends = test_hooks::on(oauth::LISTENER_END_POINT, [this] {
    std::lock_guard lk(mu);
    ++ended;
    ended_cv.notify_all();
  });
  test_hooks::Hook deadline;

  void TearDown() override {
    // Every listener a test starts ends within it; none may outlive the recorder.
    all_ended();
  }

  // Listeners started from now on give up after `limit` instead of the usual 300 s.
  void shorten_deadline(std::chrono::milliseconds limit) {
    deadline = test_hooks::on<std::chrono::milliseconds*>(
        oauth::DEADLINE_POINT, [limit](std::chrono::milliseconds* const& d) { *d = limit; });
  }

  uint16_t start(const std::string& name) {
    auto port = oauth::start_listener(name, shell);
    EXPECT_TRUE(port.ok()) << port.error().text();
    if (!port.ok()) return 0;
    counted();
    return *port;
  }
  // One more listener started, by start() or by the command.
  void counted() {
    std::lock_guard lk(mu);
    ++started;
  }
  // Waits until every listener started has ended: none can send anything after that.
  void all_ended() {
    std::unique_lock lk(mu);
    ended_cv.wait(lk, [&] { return ended >= started; });
  }
  // Waits until the listener has given up its name and its port: each listener's end is a
  // moment to look again, and one of them is this listener's.
  bool gone(const std::string& name, uint16_t port) {
    std::unique_lock lk(mu);
    ended_cv.wait(lk, [&] {
      return (!oauth::current_generation(name) && !accepts(port)) || ended >= started;
    });
    return !oauth::current_generation(name) && !accepts(port);
  }
};

void expect_page(const httplib::Result& res, const std::string& what) {
  ASSERT_TRUE(res) << what << ": " << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200) << what;
  EXPECT_EQ(res->body, oauth::SIGN_IN_PAGE) << what;
  EXPECT_EQ(res->body.size(), 361u) << what;
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << what;
}

void expect_not_found(const httplib::Result& res, const std::string& what) {
  ASSERT_TRUE(res) << what << ": " << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 404) << what;
  EXPECT_EQ(res->body, "Not found") << what;
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << what;
}

TEST_F(OauthLoopback, ARedirectGetsThePageAndItsDecodedValuesAsTheEvent) {
  struct Case {
    std::string what;
    std::string target;
    json event;
  };
  const Case cases[] = {
      {"a code with an escaped slash and a state", "/?code=4%2F0AbC&state=xyz",
       payload("4/0AbC", "xyz", std::nullopt)},
      {"a provider error: the same page", "/?error=access_denied&state=s1",
       payload(std::nullopt, "s1", "access_denied")},
      {"an empty code counts as a redirect", "/?code=", payload("", std::nullopt, std::nullopt)},
      {"plus is a blank, a bad escape stays", "/?code=a+b%zz%2&state=%E2%82%AC",
       payload("a b%zz%2", "\u20ac", std::nullopt)},
      {"the last of a repeated key wins", "/?code=first&state=a&code=second&state=b",
       payload("second", "b", std::nullopt)},
      {"an escaped name is not the key", "/?%63ode=x&code=y&flag&=z",
       payload("y", std::nullopt, std::nullopt)},
      {"ill-formed UTF-8 reads as U+FFFD", "/cb/path?code=%FFok",
       payload("\ufffdok", std::nullopt, std::nullopt)},
  };
  // All at once, each under its own name: listeners side by side never see each other's.
  std::vector<uint16_t> ports;
  for (size_t i = 0; i < std::size(cases); ++i)
    ports.push_back(start("oauth-" + std::to_string(i)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(oauth::current_generation("oauth-" + std::to_string(i)), 1u);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    httplib::Client http("127.0.0.1", ports[i]);
    http.set_url_encode(false);  // the target goes out exactly as written
    expect_page(http.Get(cases[i].target), cases[i].what);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "oauth-" + std::to_string(i);
    EXPECT_EQ(events.wait_for(name), std::vector<json>{cases[i].event}) << cases[i].what;
    EXPECT_TRUE(gone(name, ports[i])) << cases[i].what;
  }
  EXPECT_EQ(events.now("oauth-0").size(), 1u);
}

TEST_F(OauthLoopback, StrayRequestsGet404AndTheListenerKeepsWaiting) {
  const uint16_t port = start("signin");
  httplib::Client http("127.0.0.1", port);
  http.set_url_encode(false);  // the target goes out exactly as written
  expect_not_found(http.Get("/favicon.ico"), "favicon");
  expect_not_found(http.Get("/?state=only"), "a state alone");
  expect_not_found(http.Get("/?%63ode=escaped-name"), "an escaped name");
  expect_not_found(http.Get("/?code"), "a key without a value");
  // Each answer came after its request was looked at: none of them was taken.
  EXPECT_TRUE(events.now("signin").empty());
  // The method is not looked at either.
  expect_page(http.Post("/?code=late&state=s", "", "text/plain"), "the redirect");
  EXPECT_EQ(events.wait_for("signin"), std::vector<json>{payload("late", "s", std::nullopt)});
  EXPECT_TRUE(gone("signin", port));
}

TEST_F(OauthLoopback, GivenTheSignInsStateOnlyItsOwnRedirectEndsTheWait) {
  auto started = oauth::start_listener("signin", shell, std::string("s-right"));
  ASSERT_TRUE(started.ok()) << started.error().text();
  counted();
  httplib::Client http("127.0.0.1", *started);
  http.set_url_encode(false);
  // A stray or forged request can neither cancel the sign-in nor put its text before the user.
  expect_not_found(http.Get("/?code=forged&state=s-wrong"), "a code with another state");
  expect_not_found(http.Get("/?error=Your+account+is+locked&state=s-wrong"),
                   "an error text with another state");
  expect_not_found(http.Get("/?code=forged"), "a code without a state");
  expect_not_found(http.Get("/?error=access_denied"), "an error without a state");
  expect_page(http.Get("/?code=real&state=s-right"), "the sign-in's redirect");
  EXPECT_EQ(events.wait_for("signin"), std::vector<json>{payload("real", "s-right", std::nullopt)});
  EXPECT_TRUE(gone("signin", *started));
}

TEST_F(OauthLoopback, IdleConnectionsCannotHoldUpTheListener) {
  auto started = oauth::start_listener("signin", shell, std::string("s-right"));
  ASSERT_TRUE(started.ok()) << started.error().text();
  counted();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(*started);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (i % 2) {
      ASSERT_EQ(::send(fd, "GET /?code=stal", 15, 0), 15);
    }
    idle.push_back(fd);
  }
  httplib::Client http("127.0.0.1", *started);
  http.set_url_encode(false);
  // Answered while the idle ones are still open: they held nothing up. (A listener that served
  // connections one after another would reach this only once they had timed out and closed.)
  expect_not_found(http.Get("/?code=stray&state=s-wrong"), "a stray request behind 200 idle ones");
  size_t still_open = 0;
  for (int fd : idle) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++still_open;
  }
  EXPECT_GT(still_open, idle.size() / 2);
  expect_page(http.Get("/?code=real&state=s-right"), "the redirect");
  EXPECT_EQ(events.wait_for("signin"), std::vector<json>{payload("real", "s-right", std::nullopt)});
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(gone("signin", *started));
}

TEST_F(OauthLoopback, ANewerListenerSupersedesTheOlderSilently) {
  const uint16_t first = start("signin");
  const uint16_t second = start("signin");
  EXPECT_NE(first, second);
  EXPECT_EQ(oauth::current_generation("signin"), 2u);
  // The first notices at the end of its wait slice, closes, and leaves the second's entry
  // alone.
  {
    std::unique_lock lk(mu);
    ended_cv.wait(lk, [&] { return ended >= 1; });
  }
  EXPECT_FALSE(accepts(first));
  EXPECT_EQ(oauth::current_generation("signin"), 2u);

  httplib::Client http("127.0.0.1", second);

  http.set_url_encode(false);  // the target goes out exactly as written
  expect_page(http.Get("/?code=c2"), "the second listener");
  EXPECT_EQ(events.wait_for("signin"),
            std::vector<json>{payload("c2", std::nullopt, std::nullopt)});
  EXPECT_TRUE(gone("signin", second));
  all_ended();
  EXPECT_EQ(events.now("signin").size(), 1u) << "the superseded listener sent an event";
}

// Threads of this process right now.
size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST_F(OauthLoopback, NewNamesBeyondTheBoundSupersedeTheOldestAndThreadsStayFew) {
  shorten_deadline(3s);
  const size_t before = thread_count();
  const uint16_t lone = start("lone");
  const size_t per_listener = thread_count() - before;
  EXPECT_LE(per_listener, oauth::THREADS_PER_LISTENER);
  EXPECT_TRUE(accepts(lone));

  // Many sign-ins begun and never finished, each under a fresh name.
  const size_t started = 3 * oauth::MAX_LIVE_LISTENERS;
  std::vector<uint16_t> ports;
  for (size_t i = 0; i < started; ++i) ports.push_back(start("signin-" + std::to_string(i)));
  const size_t kept_from = started - oauth::MAX_LIVE_LISTENERS;
  for (size_t i = 0; i < started; ++i) {
    const std::string name = "signin-" + std::to_string(i);
    if (i < kept_from) {
      EXPECT_TRUE(gone(name, ports[i])) << name << " outlived the bound";
    } else {
      EXPECT_EQ(oauth::current_generation(name), 1u) << name;
    }
  }
  EXPECT_FALSE(oauth::current_generation("lone")) << "the oldest goes first";
  EXPECT_TRUE(gone("lone", lone));
  // A closed port comes a moment before its listener's threads have wound down: the
  // superseded ones reach their end, and then their detached threads exit, which nothing can
  // wait on but the process's own list of threads.
  {
    std::unique_lock lk(mu);
    ended_cv.wait(lk, [&] { return ended >= kept_from + 1; });
  }
  const size_t bound = oauth::MAX_LIVE_LISTENERS * oauth::THREADS_PER_LISTENER;
  while (thread_count() - before > bound) std::this_thread::yield();
  EXPECT_LE(thread_count() - before, bound);

  // The superseded end silently; the kept ones time out as usual.
  for (size_t i = kept_from; i < started; ++i) {
    const std::string name = "signin-" + std::to_string(i);
    EXPECT_EQ(events.wait_for(name),
              std::vector<json>{payload(std::nullopt, std::nullopt, std::nullopt, true)})
        << name;
  }
  for (size_t i = 0; i < kept_from; ++i) {
    EXPECT_TRUE(events.now("signin-" + std::to_string(i)).empty());
  }
  EXPECT_TRUE(events.now("lone").empty());
}

TEST_F(OauthLoopback, NobodyComingBackSendsOneTimedOutEvent) {
  shorten_deadline(1000ms);
  const auto t0 = std::chrono::steady_clock::now();
  const uint16_t port = start("signin");
  auto got = events.wait_for("signin", 1);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(got, std::vector<json>{payload(std::nullopt, std::nullopt, std::nullopt, true)});
  EXPECT_GE(took, 1000ms);
  EXPECT_TRUE(gone("signin", port));
  all_ended();
  EXPECT_EQ(events.now("signin").size(), 1u);
}

TEST_F(OauthLoopback, AStalledOrOversizedClientDoesNotHoldUpTheRedirect) {
  const uint16_t port = start("signin");
  // A client that connects and sends nothing, and one that sends half a request line.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  int partial = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::connect(partial, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(partial, "GET /?code=stal", 15, 0), 15);

  httplib::Client http("127.0.0.1", port);

  http.set_url_encode(false);  // the target goes out exactly as written
  // A request line far beyond any redirect's is refused without ending the listener.
  auto huge = http.Get("/?code=" + std::string(64 * 1024, 'x'));
  if (huge) {
    EXPECT_NE(huge->status, 200);
  }
  EXPECT_TRUE(events.now("signin").empty());

  expect_page(http.Get("/?code=real"), "the real redirect");
  EXPECT_EQ(events.wait_for("signin"),
            std::vector<json>{payload("real", std::nullopt, std::nullopt)});

  // The stalled connections are dropped after the read time-out, not kept open: the read
  // ends with the connection's end.
  for (int fd : {silent, partial}) {
    char buf[512];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    EXPECT_LE(n, 0) << std::string(buf, n > 0 ? n : 0);
    ::close(fd);
  }
  EXPECT_TRUE(gone("signin", port));
}

TEST_F(OauthLoopback, TheCommandAnswersThePortAndARefusedEventNameOnlyLosesTheEvent) {
  const commands::CommandEntry* entry = commands::find_command("start_oauth_loopback");
  ASSERT_NE(entry, nullptr);
  CommandContext ctx{shell, nullptr};
  for (const std::string name : {"sync-oauth:drive_1", "not an event name!"}) {
    commands::Outcome out = entry->invoke(ctx, json{{"eventName", name}});
    ASSERT_TRUE(out.ok) << out.json_text;
    counted();
    const int port = std::stoi(out.json_text);
    ASSERT_GT(port, 0);
    ASSERT_LT(port, 65536);
    httplib::Client http("127.0.0.1", port);
    http.set_url_encode(false);  // the target goes out exactly as written
    expect_page(http.Get("/?code=x&state=y"), name);
    EXPECT_TRUE(gone(name, static_cast<uint16_t>(port))) << name;
  }
  EXPECT_EQ(events.now("sync-oauth:drive_1"), std::vector<json>{payload("x", "y", std::nullopt)});
  EXPECT_TRUE(events.now("not an event name!").empty());
}

TEST(OauthQuery, DecodingKeepsWhatIsNotAnEscape) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},     {"a+b", "a b"},  {"%41%62", "Ab"},  {"%", "%"},
      {"%4", "%4"}, {"%4g", "%4g"},  {"100%", "100%"},  {"%%41", "%A"},
      {"%2b", "+"}, {"%C3%A9", "é"}, {"%C3", "\ufffd"}, {"a%00b", std::string("a\0b", 3)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(oauth::decode_query_value(in), out) << in;
  EXPECT_EQ(oauth::read_callback("/no-query"), std::nullopt);
  EXPECT_EQ(oauth::read_callback("/?code=1?2&state"), (OauthLoopbackResult{"1?2", {}, {}, false}));
}

}  // namespace
}  // namespace qn
