/*
 * Runs the per-provider secret commands against an application state whose vault sits on an
 * in-memory keychain, which logs its calls and can be switched into failing modes. A table gives
 * the commands one common signature, so the same loops can check accepted names, refused names and
 * the locked state. Outcomes are judged both by what a command returns and by what reached the
 * keychain, seen in its log or its stored item. A vault keeps its loaded map between calls, so a
 * test that needs another first read has to put a new vault on the same keychain.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/state.h"
#include "secure_storage/memory_backend.h"
#include "secure_storage/secrets.h"
#include "support/test_support.h"

namespace qn {
namespace {

using Op = MemoryKeychainBackend::Op;

class SecretCommands : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::shared_ptr<MemoryKeychainBackend> keychain = std::make_shared<MemoryKeychainBackend>();
  // Members are initialised in declaration order and this one uses both `dir` and `keychain`, so
  // it has to stay below them.
  AppState state{test::migrated_pool(dir), std::make_shared<Vault>(keychain)};

  // Reads the item straight from the keychain, past the vault's memory, so it shows what was
  // really saved. An absent item gives an empty map; an unreadable one gives a marker entry, so it
  // can't pass for empty.
  std::map<std::string, std::string> stored() {
    auto text = keychain->item("secrets_v1");
    if (!text) return {};
    auto map = parse_secrets(*text);
    return map.ok() ? *map : std::map<std::string, std::string>{{"<unreadable>", ""}};
  }
};

// Every command that takes a provider, with the entry key its provider maps to.
struct ProviderCommand {
  const char* name;
  const char* family;  // "vision" or "sync"
  const char* key_prefix;
  // Runs the command; its error text, or "" on success.
  std::function<std::string(AppState&, const std::string&)> run;
};

// Folds results of different value types into one string the table can compare. The value is
// dropped: a `has` command that answers false gives "" just as one that answers true does.
template <typename R>
std::string error_text(const R& r) {
  return r.ok() ? "" : r.error().text();
}

// Row order matters: within a group the set comes first and the delete after it. The
// accepted-names test runs the rows from top to bottom and then expects an empty store, so a set
// placed below its delete would leave entries behind.
std::vector<ProviderCommand> provider_commands() {
  return {
      {"set_api_key", "vision", "api_key_",
       [](AppState& s, const std::string& p) {
         return error_text(set_api_key(s.vault.get(), p, "v"));
       }},
      {"get_api_key", "vision", "api_key_",
       [](AppState& s, const std::string& p) { return error_text(get_api_key(s.vault.get(), p)); }},
      {"delete_api_key", "vision", "api_key_",
       [](AppState& s, const std::string& p) {
         return error_text(delete_api_key(s.vault.get(), p));
       }},
      {"has_api_key", "vision", "api_key_",
       [](AppState& s, const std::string& p) { return error_text(has_api_key(s.vault.get(), p)); }},
      {"set_sync_refresh_token", "sync", "oauth_refresh_token_",
       [](AppState& s, const std::string& p) {
         return error_text(set_sync_refresh_token(s.vault.get(), p, "v"));
       }},
      {"get_sync_refresh_token", "sync", "oauth_refresh_token_",
       [](AppState& s, const std::string& p) {
         return error_text(get_sync_refresh_token(s.vault.get(), p));
       }},
      {"delete_sync_refresh_token", "sync", "oauth_refresh_token_",
       [](AppState& s, const std::string& p) {
         return error_text(delete_sync_refresh_token(s.vault.get(), p));
       }},
      {"has_sync_refresh_token", "sync", "oauth_refresh_token_",
       [](AppState& s, const std::string& p) {
         return error_text(has_sync_refresh_token(s.vault.get(), p));
       }},
      {"set_sync_e2ee_passphrase", "sync", "sync_e2ee_passphrase_",
       [](AppState& s, const std::string& p) {
         return error_text(set_sync_e2ee_passphrase(s.vault.get(), p, "v"));
       }},
      {"get_sync_e2ee_passphrase", "sync", "sync_e2ee_passphrase_",
       [](AppState& s, const std::string& p) {
         return error_text(get_sync_e2ee_passphrase(s.vault.get(), p));
       }},
      {"delete_sync_e2ee_passphrase", "sync", "sync_e2ee_passphrase_",
       [](AppState& s, const std::string& p) {
         return error_text(delete_sync_e2ee_passphrase(s.vault.get(), p));
       }},
  };
}

const std::vector<std::string> VISION = {"openai", "anthropic", "gemini", "custom",
                                         "custom_translation"};
const std::vector<std::string> SYNC = {"google_drive", "onedrive"};
// Names are matched exactly. Different case, a space or line break at an end, a bare prefix such
// as "google" or a whole entry key is refused, not normalised.
const std::vector<std::string> REFUSED = {
    "OpenAI", "", " openai", "openai ", "google", "Google_Drive", "api_key_openai", "custom\n"};

TEST_F(SecretCommands, AcceptedProvidersMapToTheirEntryKeys) {
  for (const auto& cmd : provider_commands()) {
    const auto& accepted = std::string(cmd.family) == "vision" ? VISION : SYNC;
    for (const auto& provider : accepted) {
      EXPECT_EQ(cmd.run(state, provider), "") << cmd.name << " " << provider;
    }
  }
  std::map<std::string, std::string> expect;
  for (const auto& p : VISION) expect["api_key_" + p] = "v";
  for (const auto& p : SYNC) expect["oauth_refresh_token_" + p] = "v";
  for (const auto& p : SYNC) expect["sync_e2ee_passphrase_" + p] = "v";
  // The delete commands ran after the sets and took the keys out again.
  EXPECT_TRUE(stored().empty());
  for (const auto& p : VISION) ASSERT_TRUE(set_api_key(state.vault.get(), p, "v").ok());
  for (const auto& p : SYNC) ASSERT_TRUE(set_sync_refresh_token(state.vault.get(), p, "v").ok());
  for (const auto& p : SYNC) ASSERT_TRUE(set_sync_e2ee_passphrase(state.vault.get(), p, "v").ok());
  EXPECT_EQ(stored(), expect);
}

// The name check has to come before the vault: otherwise an unknown provider could raise a
// keychain prompt, or be reported as a cancel. A vision command is tried with 8 refused names plus
// the 2 of the other family, a sync command with 8 plus 5.
TEST_F(SecretCommands, RefusedProviderIsInvalidPathBeforeTheVaultIsTouched) {
  for (const char* mode : {"ok", "cancel", "unavailable"}) {
    keychain->set_mode(*MemoryKeychainBackend::parse_mode(mode));
    keychain->clear_calls();
    for (const auto& cmd : provider_commands()) {
      const auto& wrong_family = std::string(cmd.family) == "vision" ? SYNC : VISION;
      std::vector<std::string> names = REFUSED;
      names.insert(names.end(), wrong_family.begin(), wrong_family.end());
      for (const auto& provider : names) {
        std::string expect =
            std::string("invalid path: unknown ") + cmd.family + " provider: " + provider;
        EXPECT_EQ(cmd.run(state, provider), expect) << cmd.name << " in mode " << mode;
      }
    }
    EXPECT_TRUE(keychain->calls().empty()) << mode;
  }
}

// A get has three outcomes: an error, success without an entry, and success with text. The outer
// `*` opens the result and leaves an optional, so `nullopt` stays distinct from an entry whose
// text is empty.
TEST_F(SecretCommands, StoredEmptyTextCountsAsPresent) {
  EXPECT_EQ(*has_api_key(state.vault.get(), "openai"), false);
  EXPECT_EQ(*get_api_key(state.vault.get(), "openai"), std::nullopt);
  ASSERT_TRUE(set_api_key(state.vault.get(), "openai", "").ok());
  EXPECT_EQ(*has_api_key(state.vault.get(), "openai"), true);
  EXPECT_EQ(*get_api_key(state.vault.get(), "openai"), std::optional<std::string>(""));
  EXPECT_EQ(*has_sync_refresh_token(state.vault.get(), "onedrive"), false);
  ASSERT_TRUE(set_sync_refresh_token(state.vault.get(), "onedrive", "tok").ok());
  EXPECT_EQ(*has_sync_refresh_token(state.vault.get(), "onedrive"), true);
  EXPECT_EQ(*get_sync_e2ee_passphrase(state.vault.get(), "onedrive"), std::nullopt);
}

// The first set is the one write. The second finds the same value and the deletes find no entry,
// so the map is unchanged and there is nothing to save.
TEST_F(SecretCommands, UnchangedSetsAndAbsentDeletesWriteNothing) {
  ASSERT_TRUE(set_api_key(state.vault.get(), "custom_translation", "k").ok());
  ASSERT_TRUE(set_api_key(state.vault.get(), "custom_translation", "k").ok());
  ASSERT_TRUE(delete_sync_refresh_token(state.vault.get(), "google_drive").ok());
  ASSERT_TRUE(delete_sync_e2ee_passphrase(state.vault.get(), "onedrive").ok());
  EXPECT_EQ(keychain->count(Op::Write), 1);
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{"api_key_custom_translation", "k"}}));
}

TEST_F(SecretCommands, CancelledPromptLocksEveryCommandUntilRetry) {
  ASSERT_TRUE(set_api_key(state.vault.get(), "openai", "sk-1").ok());
  // The first vault already holds the map and would answer without the keychain. A new one starts
  // unloaded, so its first read meets the cancel.
  auto fresh = std::make_shared<Vault>(keychain);
  state.vault = fresh;
  keychain->set_mode(MemoryKeychainBackend::Mode::Cancel);
  // Drops the calls made by the set above, so the counts below start with the new vault: one read
  // at the cancel, a second at the retry.
  keychain->clear_calls();

  EXPECT_EQ(unlock_secure_storage(state.vault.get()), SecureStorageStatus::Canceled);
  EXPECT_EQ(unlock_secure_storage(state.vault.get()), SecureStorageStatus::Canceled);
  const std::string locked =
      "secure storage locked: keychain access was canceled; use \"retry\" to ask again";
  for (const auto& cmd : provider_commands()) {
    const auto& accepted = std::string(cmd.family) == "vision" ? VISION : SYNC;
    EXPECT_EQ(cmd.run(state, accepted[0]), locked) << cmd.name;
  }
  EXPECT_EQ(keychain->calls().size(), 1u) << "one prompt, then nothing until retry";

  keychain->set_mode(MemoryKeychainBackend::Mode::Ok);
  EXPECT_EQ(retry_secure_storage_unlock(state.vault.get()), SecureStorageStatus::Unlocked);
  EXPECT_EQ(*get_api_key(state.vault.get(), "openai"), std::optional<std::string>("sk-1"));
  EXPECT_EQ(keychain->count(Op::Read), 2);
}

// `has` must pass the failure on, because answering false would tell the caller that no key is
// stored when the keychain could not be asked.
TEST_F(SecretCommands, FailingKeychainAnswersUnavailableAndHasPassesTheErrorOn) {
  keychain->set_mode(MemoryKeychainBackend::Mode::Unavailable);
  EXPECT_EQ(unlock_secure_storage(state.vault.get()), SecureStorageStatus::Unavailable);
  EXPECT_EQ(retry_secure_storage_unlock(state.vault.get()), SecureStorageStatus::Unavailable);
  auto has = has_api_key(state.vault.get(), "gemini");
  ASSERT_FALSE(has.ok()) << "never turned into false";
  EXPECT_EQ(has.error().text(), "secure storage error: the keychain service is not available");
}

// The first set also loads the map, so the last get is answered from memory while the keychain
// still fails. Getting "old" shows that neither refused change touched that map.
TEST_F(SecretCommands, RefusedWriteKeepsTheEarlierSecret) {
  ASSERT_TRUE(set_sync_e2ee_passphrase(state.vault.get(), "google_drive", "old").ok());
  keychain->set_mode(MemoryKeychainBackend::Mode::Fail);
  EXPECT_FALSE(set_sync_e2ee_passphrase(state.vault.get(), "google_drive", "new").ok());
  EXPECT_FALSE(delete_sync_e2ee_passphrase(state.vault.get(), "google_drive").ok());
  EXPECT_EQ(*get_sync_e2ee_passphrase(state.vault.get(), "google_drive"),
            std::optional<std::string>("old"));
}

// The commands accept a null vault and turn it into an error. The provider name is still checked
// first, so "nope" yields the invalid path text and not the missing store one.
TEST_F(SecretCommands, StateWithoutAVaultAnswersUnavailable) {
  state.vault.reset();
  EXPECT_EQ(unlock_secure_storage(state.vault.get()), SecureStorageStatus::Unavailable);
  EXPECT_EQ(get_api_key(state.vault.get(), "openai").error().text(),
            "secure storage error: the secure store is not set up");
  EXPECT_EQ(set_api_key(state.vault.get(), "nope", "x").error().text(),
            "invalid path: unknown vision provider: nope");
}

}  // namespace
}  // namespace qn
