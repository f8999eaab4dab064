// The command table: names and positions, how each command runs, what it takes, and that
// every command has its body.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>

#include "app/state.h"
#include "bridge/dispatcher.h"
#include "commands/registry.h"
#include "support/test_support.h"

namespace qn {
namespace {

using commands::command_table;

// Registration order, positions 1 to 112.
// Packed by hand; one name a line would run to a hundred lines.
// clang-format off
const std::vector<std::string> REGISTRATION_ORDER = {
    "create_persona", "list_personas", "update_persona", "delete_persona", "import_source_image",
    "cancel_pending_import", "list_source_images", "get_source_image", "update_source_image",
    "update_source_image_subject_type", "delete_source_image",
    "create_persona_source_image_mapping", "detach_persona_source_image_mapping",
    "list_persona_source_image_mappings_by_image", "list_all_persona_source_image_mappings",
    "list_all_source_images", "list_unmapped_source_images", "search_vault_images_paginated",
    "get_source_image_delete_impact", "save_prompt_chunks", "append_prompt_chunks",
    "create_prompt_chunk", "list_prompt_chunks", "list_prompt_chunks_by_persona",
    "list_all_prompt_chunks", "update_prompt_chunk", "delete_prompt_chunk",
    "create_prompt_template", "list_prompt_templates", "update_prompt_template",
    "delete_prompt_template", "move_prompt_template", "set_prompt_template_persona",
    "create_template_folder", "list_template_folders", "rename_template_folder",
    "move_template_folder", "delete_template_folder", "get_app_setting", "set_app_setting",
    "delete_app_setting", "reset_local_data", "set_api_key", "get_api_key", "delete_api_key",
    "has_api_key", "unlock_secure_storage", "retry_secure_storage_unlock",
    "start_oauth_loopback", "set_sync_refresh_token", "get_sync_refresh_token",
    "delete_sync_refresh_token", "has_sync_refresh_token", "set_sync_e2ee_passphrase",
    "get_sync_e2ee_passphrase", "delete_sync_e2ee_passphrase", "list_dirty_personas",
    "upsert_synced_persona", "list_dirty_source_images", "upsert_synced_source_image",
    "list_dirty_prompt_chunks", "upsert_synced_prompt_chunk",
    "list_dirty_persona_source_image_mappings", "upsert_synced_persona_source_image_mapping",
    "list_all_tag_embeddings", "save_tag_embeddings", "get_tag_catalog", "get_cooccurring_tags",
    "get_tag_insights_export", "get_persona_tag_frequencies", "save_export_file",
    "get_system_specs", "clear_app_cache",
    "get_runtime_info", "get_available_disk_gb", "get_cached_tag_translations",
    "get_untranslated_tag_backlog", "purge_invalid_tag_translations",
    "list_tag_translation_status", "delete_tag_translation", "revert_manual_tag_translation",
    "save_tag_translations", "clear_tag_translations", "record_token_usage",
    "get_token_usage_summary", "list_recent_token_usage", "get_latest_token_usage_for_image",
    "get_token_usage_feature_breakdown", "get_token_usage_by_model", "clear_token_usage_logs",
    "get_device_info", "get_sync_local_summary", "list_sync_pending_files",
    "list_sync_missing_files", "list_sync_records",
    "upsert_sync_record", "upsert_sync_records", "delete_sync_records_for_provider", "record_pulled_file",
    "record_pulled_files", "regenerate_missing_thumbnails", "prepare_analysis_picture",
    "list_dirty_prompt_templates",
    "list_dirty_template_folders", "list_dirty_tag_translations", "apply_sync_bundle",
    "set_sync_in_progress", "set_imports_queued", "dev_log", "quit_app", "seed_demo_image",
    "take_startup_repairs"};
// clang-format on

TEST(CommandTable, HoldsTheUniqueNamesAtTheirPositions) {
  const auto& table = command_table();
  ASSERT_EQ(table.size(), 112u);
  std::set<std::string_view> unique;
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, REGISTRATION_ORDER[i]) << "position " << i + 1;
    unique.insert(table[i].name);
    EXPECT_EQ(commands::find_command(table[i].name), &table[i]);
  }
  EXPECT_EQ(unique.size(), 112u);
}

// The asynchronous commands, the judging of a picture before an analysis, and the read-only reads
// of every live tag, heavy at library scale: the stored tag embeddings, the tag aggregates, the
// translation backlog and status list.
TEST(CommandTable, TheAsynchronousCommandsAndTheHeavyReadsRunAsTasks) {
  std::set<std::string> tasks;
  for (const auto& e : command_table()) {
    if (e.run == commands::Run::Task) tasks.emplace(e.name);
  }
  EXPECT_EQ(
      tasks,
      (std::set<std::string>{
          "import_source_image", "save_export_file", "clear_app_cache", "get_sync_local_summary",
          "list_sync_pending_files", "record_pulled_file", "record_pulled_files",
          "regenerate_missing_thumbnails", "apply_sync_bundle", "seed_demo_image",
          "list_all_tag_embeddings", "get_tag_catalog", "get_cooccurring_tags",
          "get_tag_insights_export", "get_persona_tag_frequencies", "get_untranslated_tag_backlog",
          "list_tag_translation_status", "prepare_analysis_picture", "list_sync_missing_files"}));
}

// The in-call commands that only read, and so may answer while a write before them waits for
// the database's write lock. A command that writes anything must not be among them.
TEST(CommandTable, TheReadsThatMayPassAWaitingWriteOnlyRead) {
  std::set<std::string> reads;
  for (const auto& e : command_table()) {
    if (e.run == commands::Run::Read) reads.emplace(e.name);
  }
  EXPECT_EQ(reads, (std::set<std::string>{"list_personas",
                                          "list_source_images",
                                          "get_source_image",
                                          "list_persona_source_image_mappings_by_image",
                                          "list_all_persona_source_image_mappings",
                                          "list_all_source_images",
                                          "list_unmapped_source_images",
                                          "search_vault_images_paginated",
                                          "get_source_image_delete_impact",
                                          "list_prompt_chunks",
                                          "list_prompt_chunks_by_persona",
                                          "list_all_prompt_chunks",
                                          "list_prompt_templates",
                                          "list_template_folders",
                                          "get_app_setting",
                                          "list_dirty_personas",
                                          "list_dirty_source_images",
                                          "list_dirty_prompt_chunks",
                                          "list_dirty_persona_source_image_mappings",
                                          "list_dirty_prompt_templates",
                                          "list_dirty_template_folders",
                                          "list_dirty_tag_translations",
                                          "get_cached_tag_translations",
                                          "get_token_usage_summary",
                                          "list_recent_token_usage",
                                          "get_latest_token_usage_for_image",
                                          "get_token_usage_feature_breakdown",
                                          "get_token_usage_by_model",
                                          "list_sync_records"}));
}

TEST(CommandTable, WhatEachCommandTakesAndAnswers) {
  std::set<std::string> nothing;
  std::set<std::string> shell;
  std::set<std::string> shell_state;
  std::set<std::string> plain;
  std::set<std::string> none;
  size_t empty_docs = 0;
  for (const auto& e : command_table()) {
    std::string n(e.name);
    if (e.takes == commands::Takes::Nothing) nothing.insert(n);
    if (e.takes == commands::Takes::Shell) shell.insert(n);
    if (e.takes == commands::Takes::ShellAndState) shell_state.insert(n);
    if (e.result_kind == commands::ResultKind::Plain) plain.insert(n);
    if (e.result_kind == commands::ResultKind::None) none.insert(n);
    if (e.docs.empty()) ++empty_docs;
  }
  EXPECT_EQ(nothing,
            (std::set<std::string>{"dev_log", "set_sync_in_progress", "set_imports_queued"}));
  EXPECT_EQ(shell,
            (std::set<std::string>{"quit_app", "reset_local_data", "get_system_specs",
                                   "get_runtime_info", "get_available_disk_gb",
                                   "start_oauth_loopback", "save_export_file", "clear_app_cache"}));
  EXPECT_EQ(shell_state,
            (std::set<std::string>{
                "list_source_images", "get_source_image", "update_source_image",
                "update_source_image_subject_type", "delete_source_image", "list_all_source_images",
                "list_unmapped_source_images", "search_vault_images_paginated",
                "import_source_image", "regenerate_missing_thumbnails", "seed_demo_image",
                "record_pulled_file", "record_pulled_files", "get_sync_local_summary",
                "list_sync_pending_files", "prepare_analysis_picture", "list_sync_missing_files"}));
  EXPECT_EQ(plain, (std::set<std::string>{"unlock_secure_storage", "retry_secure_storage_unlock",
                                          "get_runtime_info", "take_startup_repairs"}));
  EXPECT_EQ(none, (std::set<std::string>{"set_sync_in_progress", "set_imports_queued", "dev_log",
                                         "quit_app"}));
  EXPECT_EQ(empty_docs, 47u);
}

TEST(CommandTable, EveryCommandHasABody) {
  for (const auto& e : command_table()) EXPECT_TRUE(static_cast<bool>(e.invoke)) << e.name;
}

std::vector<std::string> client_command_names(const std::string& ts) {
  std::vector<std::string> names;
  std::regex re(R"re(invoke\("([a-z0-9_]+)")re");
  for (auto it = std::sregex_iterator(ts.begin(), ts.end(), re); it != std::sregex_iterator();
       ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

TEST(CommandTable, TheGeneratedClientCallsExactlyTheDispatchersCommands) {
  std::string ts = test::read_file(std::string(QN_SOURCE_DIR) + "/ui/src/ipc/bindings.ts");
  ASSERT_FALSE(ts.empty());
  auto client = client_command_names(ts);
  EXPECT_EQ(client, Dispatcher::command_names());
  // And the dispatcher really accepts each of them.
  Dispatcher d(Shell{});
  for (const auto& name : client) {
    std::promise<void> answered;
    EXPECT_TRUE(d.dispatch(
        {name, std::vector<uint8_t>{}, [&](bool, const std::string&) { answered.set_value(); }}))
        << name;
    answered.get_future().wait();
  }
}

TEST(CommandTable, ClientMethodNamesAreLowerCamelCase) {
  EXPECT_EQ(commands::camel_case("list_persona_source_image_mappings_by_image"),
            "listPersonaSourceImageMappingsByImage");
  EXPECT_EQ(commands::camel_case("set_sync_e2ee_passphrase"), "setSyncE2eePassphrase");
  EXPECT_EQ(commands::camel_case("get_available_disk_gb"), "getAvailableDiskGb");
}

}  // namespace
}  // namespace qn
