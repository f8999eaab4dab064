// The Secret Service keychain for real. Run through with_keyring.sh (CTest does): the
// "Keyring" suites get a private session bus with an unlocked throw-away keyring, the
// "NoSessionBus" suite gets no bus at all.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/secret/secret_service_backend.h"
#include "secure_storage/vault.h"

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

}  // namespace
}  // namespace qn
