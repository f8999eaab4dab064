// The Secret Service keychain for real. Run through with_keyring.sh (CTest does): the
// "Keyring" suites get a private session bus with an unlocked throw-away keyring, the
// "NoSessionBus" suite gets no bus at all.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "platform/secret/secret_service_backend.h"
#include "secure_storage/vault.h"
#include "support/test_support.h"

namespace qn {
namespace {

bool running_in(const char* mode) {
  const char* m = std::getenv("QN_KEYRING_TEST");
  return m && std::string(m) == mode;
}

#define REQUIRE_MODE(mode) \
  if (!running_in(mode)) GTEST_SKIP() << "run through with_keyring.sh (ctest does)"

// Standard output of a shell command.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 512> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// Object paths of the items the service finds for these attributes, asked over D-Bus
// directly rather than through the code under test.
std::string search_items(const std::string& account) {
  return run(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.SearchItems "
      "\"{'service': 'com.quillnook.app', 'account': '" +
      account + "'}\" 2>&1");
}

std::string read_text(KeychainBackend& backend, const std::string& key) {
  auto r = backend.read(key);
  if (!r.ok()) return "<error>";
  return r.value().value_or("<none>");
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_MODE("keyring"); }
  std::shared_ptr<KeychainBackend> backend = make_secret_service_backend();
};

TEST_F(Keyring, BackendStoresReadsReplacesAndRemovesOneItem) {
  const std::string key = "qn_test_item";
  EXPECT_EQ(read_text(*backend, key), "<none>");
  ASSERT_TRUE(backend->write(key, "first").ok());
  EXPECT_EQ(read_text(*backend, key), "first");
  ASSERT_TRUE(backend->write(key, "second \xc3\xa9").ok());
  EXPECT_EQ(read_text(*backend, key), "second \xc3\xa9");
  std::string found = search_items(key);
  EXPECT_NE(found.find("/org/freedesktop/secrets/collection/login/"), std::string::npos) << found;
  EXPECT_EQ(found.find("/collection/login/", found.find("/collection/login/") + 1),
            std::string::npos)
      << "a replacement, not a second item: " << found;
  ASSERT_TRUE(backend->remove(key).ok());
  EXPECT_EQ(read_text(*backend, key), "<none>");
  EXPECT_TRUE(backend->remove(key).ok()) << "removing a missing item succeeds";
}

TEST_F(Keyring, VaultKeepsSecretsInTheOneItemAcrossRuns) {
  {
    Vault vault(backend);
    EXPECT_EQ(vault.unlock(false), SecureStorageStatus::Unlocked);
    ASSERT_TRUE(vault.set("api_key_openai", "sk-test-1").ok());
    ASSERT_TRUE(vault.set("oauth_refresh_token_onedrive", "tok-test").ok());
  }
  EXPECT_EQ(read_text(*backend, "secrets_v1"),
            R"({"api_key_openai":"sk-test-1","oauth_refresh_token_onedrive":"tok-test"})");
  EXPECT_NE(search_items("secrets_v1").find("/collection/login/"), std::string::npos);
  {
    Vault next(make_secret_service_backend());
    auto got = next.get("api_key_openai");
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(*got == std::optional<std::string>("sk-test-1"));
    ASSERT_TRUE(next.remove("api_key_openai").ok());
    ASSERT_TRUE(next.remove("oauth_refresh_token_onedrive").ok());
  }
  EXPECT_EQ(read_text(*backend, "secrets_v1"), "{}");
  ASSERT_TRUE(backend->remove("secrets_v1").ok());
}

TEST_F(Keyring, LegacyItemsMigrateIntoTheOneItem) {
  ASSERT_TRUE(backend->write("api_key_gemini", "g-test").ok());
  Vault vault(backend);
  auto got = vault.get("api_key_gemini");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(*got == std::optional<std::string>("g-test"));
  EXPECT_EQ(read_text(*backend, "api_key_gemini"), "<none>");
  EXPECT_EQ(read_text(*backend, "secrets_v1"), R"({"api_key_gemini":"g-test"})");
  ASSERT_TRUE(backend->remove("secrets_v1").ok());
}

// Run in a session of its own: it leaves the keyring locked.
TEST(LockedKeyring, DismissedUnlockIsACancelAndTheItemIsNeverOverwritten) {
  REQUIRE_MODE("locked");
  auto backend = make_secret_service_backend();
  ASSERT_TRUE(backend->write("secrets_v1", R"({"api_key_openai":"sk-test-kept"})").ok());
  std::string locked = run(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock "
      "\"['/org/freedesktop/secrets/collection/login']\" 2>&1");
  ASSERT_NE(locked.find("/collection/login"), std::string::npos) << locked;

  // No prompt can be shown here, so the unlock the read asks for is not granted.
  auto read = backend->read("secrets_v1");
  ASSERT_FALSE(read.ok()) << "a locked item must not read as a missing one";
  EXPECT_EQ(read.error().kind, SecretBackendError::Kind::Canceled) << read.error().text;

  Vault vault(backend);
  EXPECT_EQ(vault.unlock(false), SecureStorageStatus::Canceled);
  auto set = vault.set("api_key_openai", "sk-test-new");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().kind(), ErrorKind::SecureStorageLocked);
  EXPECT_EQ(vault.unlock(true), SecureStorageStatus::Canceled);
  EXPECT_NE(search_items("secrets_v1").find("/collection/login/"), std::string::npos)
      << "the item is still there";
}

TEST(NoSessionBus, VaultAnswersUnavailableAndFailsWithAnError) {
  REQUIRE_MODE("no-bus");
  auto backend = make_secret_service_backend();
  auto read = backend->read("secrets_v1");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, SecretBackendError::Kind::Other);

  Vault vault(backend);
  EXPECT_EQ(vault.unlock(false), SecureStorageStatus::Unavailable);
  EXPECT_EQ(vault.unlock(true), SecureStorageStatus::Unavailable);
  auto set = vault.set("api_key_openai", "sk-test");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().text().rfind("secure storage error: ", 0), 0u) << set.error().text();
  EXPECT_EQ(set.error().text().find("sk-test"), std::string::npos);
}

// A listening socket the session bus address names for the time of a test, standing for a
// bus that is there but never lets a caller through.
class FakeBus {
 public:
  FakeBus() {
    const std::string path = (dir_ / "bus").string();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
  }
  ~FakeBus() {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::close(fd_);
  }
  // Takes the next caller (waiting for one) and keeps it, answering nothing.
  int accept_caller() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  // Ends the listening: a blocked accept_caller() returns -1.
  void stop() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  test::TempDir dir_;
  int fd_ = -1;
};

TEST(NoSessionBus, ABusThatTurnsCallersAwayIsAskedOnceAndAnsweredAtOnceAfterwards) {
  REQUIRE_MODE("no-bus");
  FakeBus bus;
  std::atomic<int> callers{0};
  // Every caller is let in and dropped at once: the bus is there, no Secret Service is.
  std::thread turn_away([&] {
    for (int fd; (fd = bus.accept_caller()) >= 0;) {
      ++callers;
      ::close(fd);
    }
  });
  auto backend = make_secret_service_backend();
  auto first = backend->read("secrets_v1");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().kind, SecretBackendError::Kind::Other);
  // A call that reached the bus returns only once the bus dropped it, so once these have
  // returned every caller there was has been counted.
  auto second = backend->read("secrets_v1");
  auto write = backend->write("secrets_v1", "{}");
  Vault vault(backend);
  EXPECT_EQ(vault.unlock(false), SecureStorageStatus::Unavailable);
  bus.stop();
  turn_away.join();
  EXPECT_EQ(callers, 1);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text, first.error().text);
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().kind, SecretBackendError::Kind::Other);
}

TEST(NoSessionBus, ClosingTheVaultEndsACallThatWaitsOnABusThatNeverAnswers) {
  REQUIRE_MODE("no-bus");
  FakeBus bus;
  auto backend = make_secret_service_backend();
  Vault vault(backend);
  auto unlocked = std::async(std::launch::async, [&] { return vault.unlock(false); });
  // The call is in: it waits for an answer that never comes.
  const int caller = bus.accept_caller();
  ASSERT_GE(caller, 0);
  vault.close();
  EXPECT_NE(unlocked.get(), SecureStorageStatus::Unlocked);
  // A closed vault asks nothing: a caller now would wait on the bus for ever.
  EXPECT_FALSE(vault.get("api_key_openai").ok());
  EXPECT_FALSE(vault.set("api_key_openai", "sk-test").ok());
  ::close(caller);
}

}  // namespace
}  // namespace qn
