/*
 * Checks how the vault loads, caches, saves and migrates secrets that live as one JSON object in a
 * single keychain item. The first operation loads that item, or collects the older
 * one-secret-per-item entries if it is absent; later operations work on the map in memory, and a
 * change is written through to the keychain. The tests script the keychain with stored items,
 * modes and faults, then compare its call log, since the number and order of calls decide how
 * often a user is prompted and whether a secret can be lost. Parameterised tables cover the
 * accepted and refused item texts and the write failures.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include "secure_storage/memory_backend.h"
#include "secure_storage/vault.h"

namespace qn {
namespace {

using Op = MemoryKeychainBackend::Op;
using Call = MemoryKeychainBackend::Call;

const std::string LOCKED_TEXT =
    "secure storage locked: keychain access was canceled; use \"retry\" to ask again";

class VaultTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryKeychainBackend> keychain = std::make_shared<MemoryKeychainBackend>();
  Vault vault{keychain};

  // Fails every operation of `op` on `key` (any key when empty) with `error`.
  void fault_on(Op op, const std::string& key, const SecretBackendError& error) {
    // Captures by copy, because the keychain keeps this function after `fault_on` has returned. A
    // later fault replaces it, and `set_fault(nullptr)` removes it.
    keychain->set_fault([=](Op o, const std::string& k) -> std::optional<SecretBackendError> {
      if (o == op && (key.empty() || k == key)) return error;
      return std::nullopt;
    });
  }
  std::string get_or(const std::string& key, const std::string& absent = "<none>") {
    auto r = vault.get(key);
    if (!r.ok()) return "<error: " + r.error().text() + ">";
    return r->value_or(absent);
  }
};

// A test name from the row's description.
struct RowName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name;
    for (char c : std::string(info.param.what)) {
      name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
  }
};

// The exact log of a load that finds no single item: that item first, then the legacy keys in the
// order of their list. The legacy reads happen just in this case.
std::vector<Call> first_load_calls() {
  std::vector<Call> calls{{Op::Read, "secrets_v1"}};
  for (const char* k : LEGACY_SECRET_KEYS) calls.push_back({Op::Read, k});
  return calls;
}

TEST_F(VaultTest, FirstRunWithNothingStoredReadsOnceAndWritesNothing) {
  EXPECT_EQ(vault.unlock(false), SecureStorageStatus::Unlocked);
  EXPECT_EQ(keychain->calls(), first_load_calls());
  EXPECT_EQ(get_or("api_key_openai"), "<none>");
  EXPECT_EQ(vault.unlock(false), SecureStorageStatus::Unlocked);
  // An empty map still counts as loaded, so even a retry has nothing to ask.
  EXPECT_EQ(vault.unlock(true), SecureStorageStatus::Unlocked);
  EXPECT_EQ(keychain->calls(), first_load_calls()) << "nothing after the first load";
  EXPECT_TRUE(keychain->item_keys().empty());
}

// Once the single item exists it is the sole source. The legacy value for gemini is neither served
// nor merged, and the log holds one read for all the gets.
TEST_F(VaultTest, StoredItemIsReadOnceWithoutLookingAtLegacyItems) {
  keychain->put_item("secrets_v1", R"({"api_key_openai":"sk-1"})");
  keychain->put_item("api_key_gemini", "legacy");
  EXPECT_EQ(get_or("api_key_openai"), "sk-1");
  EXPECT_EQ(get_or("api_key_gemini"), "<none>");
  for (int i = 0; i < 100; ++i) ASSERT_EQ(get_or("api_key_openai"), "sk-1");
  EXPECT_EQ(keychain->calls(), (std::vector<Call>{{Op::Read, "secrets_v1"}}));
}

TEST_F(VaultTest, WritesOnlyWhenTheMapChanges) {
  struct Step {
    const char* what;
    std::function<Status(Vault&)> run;
    // A running total, not the writes of this step. The total goes 1, 1, 2, 3, 3, 3, 4, 4, so a
    // step that repeats the number above it wrote nothing.
    int writes_after;
  };
  std::vector<Step> steps = {
      {"first set writes", [](Vault& v) { return v.set("api_key_openai", "sk-1"); }, 1},
      {"same value again writes nothing", [](Vault& v) { return v.set("api_key_openai", "sk-1"); },
       1},
      {"new value writes", [](Vault& v) { return v.set("api_key_openai", "sk-2"); }, 2},
      {"empty text is a value", [](Vault& v) { return v.set("api_key_custom", ""); }, 3},
      {"empty text again writes nothing", [](Vault& v) { return v.set("api_key_custom", ""); }, 3},
      {"removing an absent key writes nothing", [](Vault& v) { return v.remove("api_key_gemini"); },
       3},
      {"removing a stored key writes", [](Vault& v) { return v.remove("api_key_openai"); }, 4},
      {"removing it again writes nothing", [](Vault& v) { return v.remove("api_key_openai"); }, 4},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(s.run(vault).ok()) << s.what;
    EXPECT_EQ(keychain->count(Op::Write), s.writes_after) << s.what;
  }
  // Removing a secret rewrites the item without that entry; the keychain item itself stays.
  EXPECT_EQ(keychain->count(Op::Remove), 0);
  EXPECT_EQ(get_or("api_key_custom"), "") << "the empty text, not nothing";
  EXPECT_EQ(get_or("api_key_openai"), "<none>");
  EXPECT_EQ(keychain->item("secrets_v1"), R"({"api_key_custom":""})");
}

// Keys sort by unsigned byte value: "B" (0x42), "a" (0x61), "a b" after its own prefix, "b"
// (0x62), then the accented letter, which starts with 0xC3. That letter is stored as raw UTF-8,
// while the quote and the line break in the values are escaped.
TEST_F(VaultTest, ItemIsCompactWithKeysInByteOrder) {
  for (const char* k : {"b", "\xc3\xa9", "a", "B", "a b"}) ASSERT_TRUE(vault.set(k, "v\"\n").ok());
  EXPECT_EQ(keychain->item("secrets_v1"),
            "{\"B\":\"v\\\"\\n\",\"a\":\"v\\\"\\n\",\"a b\":\"v\\\"\\n\",\"b\":\"v\\\"\\n\","
            "\"\xc3\xa9\":\"v\\\"\\n\"}");
}

struct ItemCase {
  const char* what;
  std::string text;
  std::map<std::string, std::string> expect;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. It prints the description in place of the row's contents.
void PrintTo(const ItemCase& c, std::ostream* os) { *os << c.what; }

// `VaultTest` already derives from `::testing::Test`, so the parameter comes from
// `WithParamInterface`; `TestWithParam` would bring in a second `Test` base.
class VaultReadsItem : public VaultTest, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(VaultReadsItem, Loads) {
  keychain->put_item("secrets_v1", GetParam().text);
  for (const auto& [k, v] : GetParam().expect) EXPECT_EQ(get_or(k), v) << k;
  EXPECT_EQ(vault.unlock(false), SecureStorageStatus::Unlocked);
  EXPECT_EQ(keychain->count(Op::Read), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, VaultReadsItem,
    ::testing::Values(ItemCase{"empty object", "{}", {{"api_key_openai", "<none>"}}},
                      ItemCase{"white space around and inside",
                               " \t\r\n{ \"a\" : \"1\" ,\n\"b\":\"2\"}\r\n ",
                               {{"a", "1"}, {"b", "2"}}},
                      ItemCase{"a key twice keeps the later value",
                               R"({"a":"first","a":"second"})",
                               {{"a", "second"}}},
                      ItemCase{"escapes", R"({"a":"\u00e9\n\"x\""})", {{"a", "\xc3\xa9\n\"x\""}}},
                      ItemCase{"empty key and value", R"({"":""})", {{"", ""}}}),
    RowName());

struct UnreadableCase {
  const char* what;
  std::string text;
  const char* message;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.what; }

class VaultRefusesItem : public VaultTest, public ::testing::WithParamInterface<UnreadableCase> {};

// An unreadable item is not remembered as a state: the get, set, remove and two unlocks below each
// read it again, which makes 5 reads. A set must fail too, because writing a new map would destroy
// whatever the item still holds.
TEST_P(VaultRefusesItem, FailsEveryOperationAndNeverWritesOverIt) {
  const auto& c = GetParam();
  keychain->put_item("secrets_v1", c.text);
  const std::string expect =
      std::string("secure storage error: the stored secrets could not be read: ") + c.message;

  auto g = vault.get("api_key_openai");
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().text(), expect);
  EXPECT_EQ(g.error().text().find("sk-hidden"), std::string::npos) << "no stored text in errors";
  auto s = vault.set("api_key_openai", "sk-new");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), expect);
  auto r = vault.remove("a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(vault.unlock(false), SecureStorageStatus::Unavailable);
  EXPECT_EQ(vault.unlock(true), SecureStorageStatus::Unavailable);

  EXPECT_EQ(keychain->count(Op::Read), 5) << "every operation reads the item again";
  EXPECT_EQ(keychain->count(Op::Write), 0);
  EXPECT_EQ(keychain->count(Op::Remove), 0);
  EXPECT_EQ(keychain->item("secrets_v1"), c.text);
}

// Byte positions count from 1. In `{"a":"sk-hidden"} x` the closing brace is byte 17 and the stray
// x is byte 19; the text cut short has 16 bytes, so its error is at 17, one past the end. One bad
// entry refuses the whole item: in the first row "a" is a good string, yet it is not served.
INSTANTIATE_TEST_SUITE_P(
    Forms, VaultRefusesItem,
    ::testing::Values(
        UnreadableCase{"number value", R"({"a":"sk-hidden","b":1})",
                       "the value of an entry is not a string"},
        UnreadableCase{"null value", R"({"a":null})", "the value of an entry is not a string"},
        UnreadableCase{"nested object", R"({"a":{"b":"sk-hidden"}})",
                       "the value of an entry is not a string"},
        UnreadableCase{"array", R"(["sk-hidden"])", "the item is not a JSON object"},
        UnreadableCase{"string", R"("sk-hidden")", "the item is not a JSON object"},
        UnreadableCase{"text after the object", R"({"a":"sk-hidden"} x)",
                       "invalid JSON at byte 19"},
        UnreadableCase{"second object", R"({"a":"sk-hidden"}{})", "invalid JSON at byte 18"},
        UnreadableCase{"cut short", R"({"a":"sk-hidden")", "invalid JSON at byte 17"},
        UnreadableCase{"bad literal", R"({"a":sk-hidden})", "invalid JSON at byte 6"},
        UnreadableCase{"empty", "", "invalid JSON at byte 1"},
        UnreadableCase{"invalid UTF-8", "{\"a\":\"sk-hidden\xff\"}", "invalid JSON at byte 16"}),
    RowName());

// A cancel is remembered, unlike other failures, so that the user isn't prompted again by each
// operation. Only `unlock(true)` asks again: reads go from 1 to 2 at the retry that is cancelled
// and to 3 at the one that succeeds.
TEST_F(VaultTest, CancelledFirstReadLocksWithoutAskingAgainUntilRetry) {
  keychain->put_item("secrets_v1", R"({"api_key_openai":"sk-1"})");
  keychain->set_mode(MemoryKeychainBackend::Mode::Cancel);
  EXPECT_EQ(vault.unlock(false), SecureStorageStatus::Canceled);
  EXPECT_EQ(keychain->count(Op::Read), 1);

  auto g = vault.get("api_key_openai");
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().text(), LOCKED_TEXT);
  EXPECT_EQ(vault.set("api_key_openai", "sk-2").error().text(), LOCKED_TEXT);
  EXPECT_EQ(vault.remove("api_key_openai").error().text(), LOCKED_TEXT);
  EXPECT_EQ(vault.unlock(false), SecureStorageStatus::Canceled);
  EXPECT_EQ(keychain->calls().size(), 1u) << "the canceled state asks nothing";

  EXPECT_EQ(vault.unlock(true), SecureStorageStatus::Canceled) << "asked again, cancelled again";
  EXPECT_EQ(keychain->count(Op::Read), 2);
  keychain->set_mode(MemoryKeychainBackend::Mode::Ok);
  EXPECT_EQ(vault.unlock(true), SecureStorageStatus::Unlocked);
  EXPECT_EQ(get_or("api_key_openai"), "sk-1");
  EXPECT_EQ(keychain->count(Op::Read), 3);
  EXPECT_EQ(keychain->count(Op::Write), 0);
}

// The fault hits the first read of a load, so each attempt costs one read: the get, the unlock,
// and the get after the fault is lifted make 3. Nothing has to be unlocked in between.
TEST_F(VaultTest, OtherReadFailureIsAnErrorAndTheNextOperationReadsAgain) {
  keychain->put_item("secrets_v1", R"({"a":"1"})");
  fault_on(Op::Read, "", SecretBackendError::other("The name is not activatable"));
  auto g = vault.get("a");
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().text(), "secure storage error: The name is not activatable");
  EXPECT_EQ(vault.unlock(false), SecureStorageStatus::Unavailable);
  EXPECT_EQ(keychain->count(Op::Write), 0);
  keychain->set_fault(nullptr);
  EXPECT_EQ(get_or("a"), "1");
  EXPECT_EQ(keychain->count(Op::Read), 3);
}

struct WriteFailureCase {
  const char* what;
  SecretBackendError error;
  std::string text;
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.what; }

class VaultWriteFails : public VaultTest, public ::testing::WithParamInterface<WriteFailureCase> {};

// The map in memory may change only once the keychain has taken the write. A cancelled write
// reports the locked text but doesn't lock the vault, so gets go on answering from the loaded map.
TEST_P(VaultWriteFails, KeepsTheMapAsItWas) {
  keychain->put_item("secrets_v1", R"({"a":"old","b":"kept"})");
  ASSERT_EQ(vault.unlock(false), SecureStorageStatus::Unlocked);
  // Set after the unlock, so the map is already loaded when the writes begin to fail.
  fault_on(Op::Write, "secrets_v1", GetParam().error);

  auto s = vault.set("a", "new");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), GetParam().text);
  EXPECT_EQ(get_or("a"), "old");
  auto added = vault.set("c", "new");
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(get_or("c"), "<none>");
  auto r = vault.remove("b");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), GetParam().text);
  EXPECT_EQ(get_or("b"), "kept");

  // Still loaded: a retry answers from memory without touching the keychain.
  keychain->clear_calls();
  EXPECT_EQ(vault.unlock(true), SecureStorageStatus::Unlocked);
  EXPECT_TRUE(keychain->calls().empty());
  keychain->set_fault(nullptr);
  ASSERT_TRUE(vault.set("a", "new").ok());
  // The item holds neither "c" nor a missing "b", so the refused changes weren't carried along
  // into the next successful write.
  EXPECT_EQ(keychain->item("secrets_v1"), R"({"a":"new","b":"kept"})");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, VaultWriteFails,
    ::testing::Values(WriteFailureCase{"cancelled prompt",
                                       SecretBackendError::canceled("user canceled"), LOCKED_TEXT},
                      WriteFailureCase{"other failure",
                                       SecretBackendError::other("Cannot create an item"),
                                       "secure storage error: Cannot create an item"}),
    RowName());

// The new item is written before the old ones are removed, so a stop in between leaves the secrets
// stored at least once. Removal follows key order, not the order of the puts above, and touches
// just the three items that were found. A legacy item with empty text moves over like the others.
TEST_F(VaultTest, LegacyItemsMoveIntoOneItemAndAreRemovedInKeyOrder) {
  keychain->put_item("sync_e2ee_passphrase_onedrive", "pass");
  keychain->put_item("api_key_openai", "sk-1");
  keychain->put_item("api_key_custom", "");
  EXPECT_EQ(get_or("api_key_openai"), "sk-1");

  std::vector<Call> expect = first_load_calls();
  expect.push_back({Op::Write, "secrets_v1"});
  expect.push_back({Op::Remove, "api_key_custom"});
  expect.push_back({Op::Remove, "api_key_openai"});
  expect.push_back({Op::Remove, "sync_e2ee_passphrase_onedrive"});
  EXPECT_EQ(keychain->calls(), expect);
  EXPECT_EQ(keychain->item_keys(), std::vector<std::string>{"secrets_v1"});
  EXPECT_EQ(
      keychain->item("secrets_v1"),
      R"({"api_key_custom":"","api_key_openai":"sk-1","sync_e2ee_passphrase_onedrive":"pass"})");

  // A later run reads the one item only.
  keychain->clear_calls();
  Vault next(keychain);
  EXPECT_EQ(next.get("sync_e2ee_passphrase_onedrive")->value_or(""), "pass");
  EXPECT_EQ(keychain->calls(), (std::vector<Call>{{Op::Read, "secrets_v1"}}));
}

// The 4 reads are the single item and three legacy keys, the last being `api_key_gemini`, where
// the cancel stops the load. What was collected by then is not saved: with a partial item in
// place, later loads would skip the legacy items still unread. The retry therefore starts from the
// beginning.
TEST_F(VaultTest, CancelDuringMigrationWritesNothingAndRetryMigratesAnew) {
  keychain->put_item("api_key_openai", "sk-1");
  keychain->put_item("oauth_refresh_token_onedrive", "tok");
  fault_on(Op::Read, "api_key_gemini", SecretBackendError::canceled("user canceled"));
  EXPECT_EQ(vault.unlock(false), SecureStorageStatus::Canceled);
  EXPECT_EQ(keychain->count(Op::Read), 4) << "stops at the cancelled read";
  EXPECT_EQ(keychain->count(Op::Write), 0);
  EXPECT_EQ(keychain->count(Op::Remove), 0);

  keychain->set_fault(nullptr);
  EXPECT_EQ(vault.unlock(true), SecureStorageStatus::Unlocked);
  EXPECT_EQ(get_or("oauth_refresh_token_onedrive"), "tok");
  EXPECT_EQ(keychain->item_keys(), std::vector<std::string>{"secrets_v1"});
}

// A failed legacy read can't be treated as an absent item. Saving without it would create the
// single item, and later loads would then no longer look for that secret.
TEST_F(VaultTest, OtherFailureDuringMigrationIsAnErrorAndTouchesNothing) {
  keychain->put_item("api_key_openai", "sk-1");
  fault_on(Op::Read, "oauth_refresh_token_google_drive",
           SecretBackendError::other("No such object"));
  auto g = vault.get("api_key_openai");
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().text(), "secure storage error: No such object");
  EXPECT_EQ(keychain->count(Op::Write), 0);
  EXPECT_EQ(keychain->count(Op::Remove), 0);
  EXPECT_EQ(keychain->item("api_key_openai"), "sk-1");
}

// The secrets were read, so the vault counts as unlocked even though saving them failed. The
// legacy items must stay, being the one stored copy, and each new vault tries the migration again.
TEST_F(VaultTest, FailedMigrationSaveServesFromMemoryAndKeepsLegacyItems) {
  keychain->put_item("api_key_anthropic", "sk-a");
  for (const auto& error :
       {SecretBackendError::canceled("user canceled"), SecretBackendError::other("denied")}) {
    Vault fresh(keychain);
    fault_on(Op::Write, "", error);
    EXPECT_EQ(fresh.unlock(false), SecureStorageStatus::Unlocked);
    EXPECT_EQ(fresh.get("api_key_anthropic")->value_or(""), "sk-a");
    EXPECT_EQ(keychain->count(Op::Remove), 0);
    EXPECT_EQ(keychain->item_keys(), std::vector<std::string>{"api_key_anthropic"});
  }
  // The next run migrates again; a failed removal of a legacy item is ignored.
  fault_on(Op::Remove, "", SecretBackendError::other("denied"));
  // The removal fault has replaced the write fault, so this vault can save. A legacy item left
  // behind does no harm to later loads, which stop at the single item.
  Vault next(keychain);
  EXPECT_EQ(next.get("api_key_anthropic")->value_or(""), "sk-a");
  EXPECT_EQ(keychain->item("secrets_v1"), R"({"api_key_anthropic":"sk-a"})");
}

// Alternating between "0" and "1" makes each set a real change, so 8 threads keep writing while
// others read. The store ends with 9 keys, "k" plus one per thread, and each thread's last round
// is i = 49, which leaves "1". A lost update would show as a missing key or an old value.
TEST_F(VaultTest, ConcurrentCallersShareOneLoad) {
  keychain->put_item("secrets_v1", R"({"k":"v"})");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(vault.get("k").ok());
        ASSERT_TRUE(
            vault.set(std::string("t").append(std::to_string(t)), std::to_string(i % 2)).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(keychain->count(Op::Read), 1);
  auto stored = parse_secrets(*keychain->item("secrets_v1"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->size(), 9u);
  EXPECT_EQ(stored->at("t3"), "1");
}

TEST(VaultSerialize, InvalidUtf8IsAnErrorThatQuotesNothing) {
  auto r = serialize_secrets({{"k", "sk-hidden\xff"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "secure storage error: the secrets could not be written: a text is not valid UTF-8");
}

// The write count stays at the 1 of the first set: the text is refused before the keychain is
// called.
TEST(VaultSerialize, SetOfInvalidUtf8FailsAndKeepsTheMap) {
  auto keychain = std::make_shared<MemoryKeychainBackend>();
  Vault vault(keychain);
  ASSERT_TRUE(vault.set("k", "ok").ok());
  EXPECT_FALSE(vault.set("k", "bad\xff").ok());
  EXPECT_EQ(vault.get("k")->value_or(""), "ok");
  EXPECT_EQ(keychain->count(Op::Write), 1);
}

// The result decides how the vault behaves: a cancel locks it until a retry, another failure is
// tried again by the next operation. The word "canceled" without the user is therefore not enough.
TEST(IsUserCancel, RecognisesTheFourMarkersInAnyCase) {
  struct Case {
    const char* text;
    bool cancel;
  };
  for (const auto& c : std::vector<Case>{{"User Canceled the operation", true},
                                         {"the user cancelled", true},
                                         {"errSecUserCanceled (-128)", true},
                                         {"status -25293", true},
                                         {"USER CANCELLED", true},
                                         {"canceled", false},
                                         {"No such secret item", false},
                                         {"", false}}) {
    EXPECT_EQ(secure_storage::is_user_cancel(c.text), c.cancel) << c.text;
  }
}

// Matching is exact and an unknown name gives no mode, so a caller that dereferences the result
// must pass one of these four.
TEST(MemoryKeychainMode, ParsesTheFourScriptedModes) {
  using M = MemoryKeychainBackend::Mode;
  EXPECT_EQ(MemoryKeychainBackend::parse_mode("ok"), M::Ok);
  EXPECT_EQ(MemoryKeychainBackend::parse_mode("cancel"), M::Cancel);
  EXPECT_EQ(MemoryKeychainBackend::parse_mode("unavailable"), M::Unavailable);
  EXPECT_EQ(MemoryKeychainBackend::parse_mode("fail"), M::Fail);
  EXPECT_EQ(MemoryKeychainBackend::parse_mode("OK"), std::nullopt);
  EXPECT_EQ(MemoryKeychainBackend::parse_mode(""), std::nullopt);
}

}  // namespace
}  // namespace qn
