// The command table. Each row names its body (include the body's header); the declared types
// must match the body's.
#include "commands/registry.h"

#include <unordered_map>

#include "commands/app_commands.h"
#include "commands/app_settings_commands.h"
#include "commands/command_builder.h"
#include "commands/core_commands.h"
#include "commands/demo_seed_commands.h"
#include "commands/export_commands.h"
#include "commands/import_commands.h"
#include "commands/persona_commands.h"
#include "commands/prompt_chunk_commands.h"
#include "commands/source_image_commands.h"
#include "commands/sync_commands.h"
#include "commands/sync_preflight_commands.h"
#include "commands/sync_record_commands.h"
#include "commands/tag_commands.h"
#include "commands/tag_translation_commands.h"
#include "commands/template_commands.h"
#include "commands/thumbnail_commands.h"
#include "commands/token_usage_commands.h"
#include "models/analysis_picture.h"
#include "models/cache_clear_result.h"
#include "models/demo_seed.h"
#include "models/enums.h"
#include "models/persona.h"
#include "models/persona_source_image_mapping.h"
#include "models/prompt_chunk.h"
#include "models/prompt_template.h"
#include "models/runtime_info.h"
#include "models/source_image.h"
#include "models/startup_repairs.h"
#include "models/sync_local.h"
#include "models/system_specs.h"
#include "models/tag_embedding.h"
#include "models/tag_translation.h"
#include "models/template_folder.h"
#include "models/thumbnail_backfill_report.h"
#include "models/token_usage.h"

namespace qn::commands {

namespace {

using Text = std::string;
using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;
using OptTexts = std::optional<std::vector<std::string>>;
using U32 = uint32_t;
using OptU32 = std::optional<uint32_t>;
using Null = codec::Unit;
template <typename T>
using List = std::vector<T>;
template <typename T>
using Opt = std::optional<T>;
using Mapping = PersonaSourceImageMapping;

constexpr Run CALL = Run::InCall;
constexpr Run READ = Run::Read;
constexpr Run TASK = Run::Task;
constexpr Takes NOTHING = Takes::Nothing;
constexpr Takes SHELL = Takes::Shell;
constexpr Takes SHELL_STATE = Takes::ShellAndState;
constexpr Takes STATE = Takes::State;
constexpr ResultKind FALLIBLE = ResultKind::Fallible;
constexpr ResultKind PLAIN = ResultKind::Plain;
constexpr ResultKind NO_RESULT = ResultKind::None;

std::vector<CommandEntry> build_table() {
  std::vector<CommandEntry> t;
  t.reserve(109);

  // Laid out by hand, one entry a block: name and kinds, then argument names and body.
  // clang-format off
  // Image library.
  t.push_back(command<Persona, Text, OptText, OptTexts, OptText>(
      {"create_persona", CALL, STATE, FALLIBLE, ""},
      {"name", "description", "targetCategories", "icon"}, &create_persona));
  t.push_back(command<List<Persona>>({"list_personas", READ, STATE, FALLIBLE, ""}, {}, &list_personas));
  t.push_back(command<Persona, Text, OptText, OptText, OptTexts, OptText>(
      {"update_persona", CALL, STATE, FALLIBLE, ""},
      {"id", "name", "description", "targetCategories", "icon"}, &update_persona));
  t.push_back(command<Null, Text>({"delete_persona", CALL, STATE, FALLIBLE, ""}, {"id"}, &delete_persona));
  t.push_back(command<SourceImage, Text, OptText, Text>(
      {"import_source_image", TASK, SHELL_STATE, FALLIBLE,
       "Imports one image file into the library; asynchronous. Without initialPersonaId the "
       "image goes to the Inbox; with it, the image and its one mapping are created together "
       "or not at all. importId names the import for cancel_pending_import."},
      {"sourcePath", "initialPersonaId", "importId"}, &import_source_image));
  t.push_back(command<Null, Text>(
      {"cancel_pending_import", CALL, STATE, FALLIBLE,
       "Best-effort notice that the user cancelled an import; takes effect at the import's "
       "check points only. Never fails."},
      {"importId"}, &cancel_pending_import));
  t.push_back(command<List<SourceImage>, Text>(
      {"list_source_images", READ, SHELL_STATE, FALLIBLE, ""}, {"personaId"}, &list_source_images));
  t.push_back(command<Opt<SourceImage>, Text>(
      {"get_source_image", READ, SHELL_STATE, FALLIBLE,
       "The only read of a single image. Answers null, not a failure, for a missing or "
       "soft-deleted id."},
      {"id"}, &get_source_image));
  t.push_back(command<SourceImage, Text, OptText, OptText>(
      {"update_source_image", CALL, SHELL_STATE, FALLIBLE,
       "Renames the image or replaces its opaque metadata JSON text; a null or absent argument "
       "keeps the stored value."},
      {"id", "originalName", "metadata"}, &update_source_image));
  t.push_back(command<SourceImage, Text, OptText, Text>(
      {"update_source_image_subject_type", CALL, SHELL_STATE, FALLIBLE,
       "Sets the image's genre, with source \"model\" after an analysis or \"manual\" from the "
       "Inspector; a model write is subject to the store's skip rule."},
      {"id", "subjectType", "source"}, &update_source_image_subject_type));
  t.push_back(command<Null, Text>(
      {"delete_source_image", CALL, SHELL_STATE, FALLIBLE,
       "Soft-deletes one image; its files are removed best effort after the transaction "
       "commits."},
      {"id"}, &delete_source_image));
  t.push_back(command<Mapping, Text, Text>(
      {"create_persona_source_image_mapping", CALL, STATE, FALLIBLE,
       "Attaches an image to a persona. Idempotent: an existing or detached pair succeeds "
       "quietly."},
      {"personaId", "sourceImageId"}, &create_persona_source_image_mapping));
  t.push_back(command<Null, Text, Text>(
      {"detach_persona_source_image_mapping", CALL, STATE, FALLIBLE,
       "Detaches the image from this persona only; never cascades to the image or its chunks."},
      {"personaId", "sourceImageId"}, &detach_persona_source_image_mapping));
  t.push_back(command<List<Mapping>, Text>(
      {"list_persona_source_image_mappings_by_image", READ, STATE, FALLIBLE,
       "The raw mapping rows of one image; the page joins them with its persona list."},
      {"sourceImageId"}, &list_persona_source_image_mappings_by_image));
  t.push_back(command<List<Mapping>>(
      {"list_all_persona_source_image_mappings", READ, STATE, FALLIBLE,
       "Every mapping in one call, fetched once when the gallery mounts."},
      {}, &list_all_persona_source_image_mappings));
  t.push_back(command<List<SourceImage>>(
      {"list_all_source_images", READ, SHELL_STATE, FALLIBLE,
       "\"All Vault\": every image regardless of persona mapping."},
      {}, &list_all_source_images));
  t.push_back(command<List<SourceImage>>(
      {"list_unmapped_source_images", READ, SHELL_STATE, FALLIBLE,
       "\"Inbox\": the images with no active persona mapping."},
      {}, &list_unmapped_source_images));
  t.push_back(command<VaultSearchPage, VaultSearchInput>(
      {"search_vault_images_paginated", READ, SHELL_STATE, FALLIBLE,
       "The paged, filtered search of the library."},
      {"input"}, &search_vault_images_paginated));
  t.push_back(command<SourceImageDeleteImpact, Text>(
      {"get_source_image_delete_impact", READ, STATE, FALLIBLE,
       "Feeds the confirmation of a full delete: the personas the image is mapped to and how "
       "many prompt chunks go with it."},
      {"sourceImageId"}, &get_source_image_delete_impact));

  // Image analysis and prompt chunks.
  t.push_back(command<List<PromptChunk>, Text, List<NewPromptChunk>>(
      {"save_prompt_chunks", CALL, STATE, FALLIBLE, ""}, {"sourceImageId", "chunks"},
      &save_prompt_chunks));
  t.push_back(command<List<PromptChunk>, Text, List<PromptChunkTextUpdate>, List<NewPromptChunk>>(
      {"append_prompt_chunks", CALL, STATE, FALLIBLE,
       "The append policy of a re-analysis: keeps every chunk, grows some in place and adds "
       "new ones, atomically; one bad id rolls all of it back."},
      {"sourceImageId", "updates", "creates"}, &append_prompt_chunks));
  t.push_back(command<PromptChunk, Text, NewPromptChunk>(
      {"create_prompt_chunk", CALL, STATE, FALLIBLE,
       "Inserts one chunk and leaves the image's other chunks alone."},
      {"sourceImageId", "input"}, &create_prompt_chunk));
  t.push_back(command<List<PromptChunk>, Text>({"list_prompt_chunks", READ, STATE, FALLIBLE, ""},
                                               {"sourceImageId"}, &list_prompt_chunks));
  t.push_back(
      command<List<PromptChunk>, Text>({"list_prompt_chunks_by_persona", READ, STATE, FALLIBLE, ""},
                                       {"personaId"}, &list_prompt_chunks_by_persona));
  t.push_back(command<List<PromptChunk>>(
      {"list_all_prompt_chunks", READ, STATE, FALLIBLE,
       "Every chunk regardless of persona mapping, for the \"All Vault\" tag cloud."},
      {}, &list_all_prompt_chunks));
  t.push_back(command<PromptChunk, Text, Text>({"update_prompt_chunk", CALL, STATE, FALLIBLE, ""},
                                               {"id", "textEn"}, &update_prompt_chunk));
  t.push_back(command<Null, Text>({"delete_prompt_chunk", CALL, STATE, FALLIBLE, ""}, {"id"},
                                  &delete_prompt_chunk));

  // Prompt templates.
  t.push_back(command<PromptTemplate, NewPromptTemplate>(
      {"create_prompt_template", CALL, STATE, FALLIBLE, ""}, {"input"}, &create_prompt_template));
  t.push_back(command<List<PromptTemplate>>(
      {"list_prompt_templates", READ, STATE, FALLIBLE, ""}, {}, &list_prompt_templates));
  t.push_back(command<PromptTemplate, Text, UpdatePromptTemplate>(
      {"update_prompt_template", CALL, STATE, FALLIBLE, ""}, {"id", "input"},
      &update_prompt_template));
  t.push_back(command<Null, Text>(
      {"delete_prompt_template", CALL, STATE, FALLIBLE, ""}, {"id"}, &delete_prompt_template));
  t.push_back(command<PromptTemplate, Text, OptText>(
      {"move_prompt_template", CALL, STATE, FALLIBLE,
       "Moves a template into a folder; a null folderId moves it to the root."},
      {"id", "folderId"}, &move_prompt_template));
  t.push_back(command<PromptTemplate, Text, OptText>(
      {"set_prompt_template_persona", CALL, STATE, FALLIBLE,
       "Links a template to a persona; a null personaId unlinks it."},
      {"id", "personaId"}, &set_prompt_template_persona));
  t.push_back(command<TemplateFolder, NewTemplateFolder>(
      {"create_template_folder", CALL, STATE, FALLIBLE, ""}, {"input"}, &create_template_folder));
  t.push_back(command<List<TemplateFolder>>(
      {"list_template_folders", READ, STATE, FALLIBLE, ""}, {}, &list_template_folders));
  t.push_back(command<TemplateFolder, Text, Text>(
      {"rename_template_folder", CALL, STATE, FALLIBLE, ""}, {"id", "name"},
      &rename_template_folder));
  t.push_back(command<TemplateFolder, Text, OptText>(
      {"move_template_folder", CALL, STATE, FALLIBLE,
       "Moves a folder under another folder; a null parentId moves it to the root."},
      {"id", "parentId"}, &move_template_folder));
  t.push_back(command<DeletedFolderSummary, Text>(
      {"delete_template_folder", CALL, STATE, FALLIBLE,
       "Deletes the folder after moving its templates and sub-folders to the top level, so "
       "nothing inside is deleted; one transaction."},
      {"id"}, &delete_template_folder));

  // Application core.
  t.push_back(command<OptText, Text>(
      {"get_app_setting", READ, STATE, FALLIBLE, ""}, {"key"}, &get_app_setting));
  t.push_back(command<Null, Text, Text>(
      {"set_app_setting", CALL, STATE, FALLIBLE, ""}, {"key", "value"}, &set_app_setting));
  t.push_back(command<Null, Text>(
      {"delete_app_setting", CALL, STATE, FALLIBLE,
       "Deletes one app-settings row by key. Distinct from delete_api_key, which removes a "
       "keychain secret, and from reset_local_data."},
      {"key"}, &delete_app_setting));
  t.push_back(command<Null>(
      {"reset_local_data", CALL, SHELL, FALLIBLE,
       "The full local-data reset: writes the reset marker and requests a restart; the "
       "deletion happens in the next start-up, before the database opens."},
      {}, &reset_local_data));
  t.push_back(command<Null, Text, Text>(
      {"set_api_key", CALL, STATE, FALLIBLE, ""}, {"provider", "apiKey"}, &cmd_set_api_key));
  t.push_back(command<OptText, Text>(
      {"get_api_key", CALL, STATE, FALLIBLE, ""}, {"provider"}, &cmd_get_api_key));
  t.push_back(command<Null, Text>(
      {"delete_api_key", CALL, STATE, FALLIBLE, ""}, {"provider"}, &cmd_delete_api_key));
  t.push_back(command<bool, Text>(
      {"has_api_key", CALL, STATE, FALLIBLE, ""}, {"provider"}, &cmd_has_api_key));
  t.push_back(command<SecureStorageStatus>(
      {"unlock_secure_storage", CALL, STATE, PLAIN,
       "Called once at start: reads the keychain now, with at most one prompt; does not ask "
       "again after a cancel in the same run."},
      {}, &cmd_unlock_secure_storage));
  t.push_back(command<SecureStorageStatus>(
      {"retry_secure_storage_unlock", CALL, STATE, PLAIN,
       "The unlock banner's retry: asks the keychain once more after a cancel."},
      {}, &cmd_retry_secure_storage_unlock));
  t.push_back(command<uint16_t, Text, OptText>(
      {"start_oauth_loopback", CALL, SHELL, FALLIBLE,
       "Binds a one-shot listener on 127.0.0.1 and answers its port; the event named eventName "
       "arrives when the redirect lands, or with timedOut true after 300 s. Given a state, a "
       "redirect that carries another state is refused and the listener keeps waiting."},
      {"eventName", "state"}, &start_oauth_loopback));
  t.push_back(command<Null, Text, Text>(
      {"set_sync_refresh_token", CALL, STATE, FALLIBLE, ""}, {"provider", "refreshToken"},
      &cmd_set_sync_refresh_token));
  t.push_back(command<OptText, Text>(
      {"get_sync_refresh_token", CALL, STATE, FALLIBLE, ""}, {"provider"}, &cmd_get_sync_refresh_token));
  t.push_back(command<Null, Text>(
      {"delete_sync_refresh_token", CALL, STATE, FALLIBLE, ""}, {"provider"}, &cmd_delete_sync_refresh_token));
  t.push_back(command<bool, Text>(
      {"has_sync_refresh_token", CALL, STATE, FALLIBLE, ""}, {"provider"}, &cmd_has_sync_refresh_token));
  t.push_back(command<Null, Text, Text>(
      {"set_sync_e2ee_passphrase", CALL, STATE, FALLIBLE, ""}, {"provider", "passphrase"},
      &cmd_set_sync_e2ee_passphrase));
  t.push_back(command<OptText, Text>(
      {"get_sync_e2ee_passphrase", CALL, STATE, FALLIBLE, ""}, {"provider"}, &cmd_get_sync_e2ee_passphrase));
  t.push_back(command<Null, Text>(
      {"delete_sync_e2ee_passphrase", CALL, STATE, FALLIBLE, ""}, {"provider"}, &cmd_delete_sync_e2ee_passphrase));

  // Sync: dirty rows and synced upserts.
  t.push_back(command<List<Persona>, Text>(
      {"list_dirty_personas", READ, STATE, FALLIBLE, ""}, {"since"}, &list_dirty_personas));
  t.push_back(command<Persona, Persona>(
      {"upsert_synced_persona", CALL, STATE, FALLIBLE, ""}, {"row"}, &upsert_synced_persona));
  t.push_back(command<List<SourceImage>, Text>(
      {"list_dirty_source_images", READ, STATE, FALLIBLE,
       "The image rows changed after since, with the image path left relative to the app "
       "data directory."},
      {"since"}, &list_dirty_source_images));
  t.push_back(command<SourceImage, SourceImage>(
      {"upsert_synced_source_image", CALL, STATE, FALLIBLE, ""}, {"row"},
      &upsert_synced_source_image));
  t.push_back(command<List<PromptChunk>, Text>(
      {"list_dirty_prompt_chunks", READ, STATE, FALLIBLE, ""}, {"since"},
      &list_dirty_prompt_chunks));
  t.push_back(command<PromptChunk, PromptChunk>(
      {"upsert_synced_prompt_chunk", CALL, STATE, FALLIBLE, ""}, {"row"},
      &upsert_synced_prompt_chunk));
  t.push_back(command<List<Mapping>, Text>(
      {"list_dirty_persona_source_image_mappings", READ, STATE, FALLIBLE, ""}, {"since"},
      &list_dirty_persona_source_image_mappings));
  t.push_back(command<Mapping, Mapping>(
      {"upsert_synced_persona_source_image_mapping", CALL, STATE, FALLIBLE, ""}, {"row"},
      &upsert_synced_persona_source_image_mapping));

  // Tag embeddings and tag aggregates. The whole-table embedding read and the aggregates are
  // read-only and heavy at library scale, so they run on the task pool and never hold up the
  // in-call commands.
  t.push_back(command<List<TagEmbedding>>(
      {"list_all_tag_embeddings", TASK, STATE, FALLIBLE,
       "Every stored tag embedding in one read; the page filters and joins itself."},
      {}, &list_all_tag_embeddings));
  t.push_back(command<List<TagEmbedding>, List<NewTagEmbedding>>(
      {"save_tag_embeddings", CALL, STATE, FALLIBLE,
       "Saves the entries inside one transaction for the whole batch."},
      {"entries"}, &save_tag_embeddings));
  t.push_back(command<List<TagCatalogEntry>, OptText>(
      {"get_tag_catalog", TASK, STATE, FALLIBLE,
       "The tag catalogue; a null personaId covers every chunk, a persona id that persona's "
       "images."},
      {"personaId"}, &get_tag_catalog));
  t.push_back(command<List<CooccurringTagEntry>, Text, OptText, U32>(
      {"get_cooccurring_tags", TASK, STATE, FALLIBLE, ""}, {"tagKey", "personaId", "limit"},
      &get_cooccurring_tags));
  t.push_back(command<List<TagInsightsExportRow>, OptText>(
      {"get_tag_insights_export", TASK, STATE, FALLIBLE,
       "The rows of the tag-insights CSV export: the catalogue with first-seen and last-seen "
       "times and the persona names."},
      {"personaId"}, &get_tag_insights_export));
  t.push_back(command<List<TagCatalogEntry>, Text>(
      {"get_persona_tag_frequencies", TASK, STATE, FALLIBLE,
       "A persona's tag cloud: each tag of its chunks with the number of chunks carrying it, "
       "spelt and categorised as the persona's first chunk carrying it, where get_tag_catalog "
       "keeps the library's first. Ordered by count, then by tag."},
      {"personaId"}, &get_persona_tag_frequencies));
  t.push_back(command<OptText, ExportFileKind, Text, Text>(
      {"save_export_file", TASK, SHELL, FALLIBLE,
       "Saves an export where the user chooses in the native save dialog; the path never comes "
       "from the page. Answers the saved path, or null when the dialog is cancelled."},
      {"kind", "suggestedName", "contents"}, &cmd_save_export_file));

  // System information and cache.
  t.push_back(command<SystemSpecs>({"get_system_specs", CALL, SHELL, FALLIBLE, ""}, {}, &cmd_get_system_specs));
  t.push_back(command<CacheClearResult>(
      {"clear_app_cache", TASK, SHELL, FALLIBLE,
       "Empties the program's directory in the user's cache folder; the page never supplies a "
       "path."},
      {}, &cmd_clear_app_cache));
  t.push_back(command<RuntimeInfo>(
      {"get_runtime_info", CALL, SHELL, PLAIN,
       "Build and engine details for error reports. Never fails: a part the system does not "
       "report is left out."},
      {}, &cmd_get_runtime_info));
  t.push_back(command<double>(
      {"get_available_disk_gb", CALL, SHELL, FALLIBLE,
       "The free space, in gigabytes, of the disk holding the app data directory."},
      {}, &cmd_get_available_disk_gb));

  // Tag translation. The backlog and the status list read every live tag: on the task pool,
  // like the tag aggregates, so the first read after a chunk write never holds up the in-call
  // commands.
  t.push_back(command<List<TagTranslation>, Texts, Text>(
      {"get_cached_tag_translations", READ, STATE, FALLIBLE,
       "A targeted lookup of the given tags in one language."},
      {"tags", "language"}, &get_cached_tag_translations));
  t.push_back(command<UntranslatedTagBacklog, Text, Texts, U32>(
      {"get_untranslated_tag_backlog", TASK, STATE, FALLIBLE,
       "The next page of the background translation queue: up to limit untranslated tag keys, "
       "newest first, with the total still untranslated."},
      {"language", "exclude", "limit"}, &get_untranslated_tag_backlog));
  t.push_back(command<U32, Text>(
      {"purge_invalid_tag_translations", CALL, STATE, FALLIBLE,
       "Removes the rows of language that cannot be a translation into it; answers how many."},
      {"language"}, &purge_invalid_tag_translations));
  t.push_back(command<TagTranslationStatusPage, Text, Text, Texts, U32, U32>(
      {"list_tag_translation_status", TASK, STATE, FALLIBLE,
       "One page of the translation page's tag list."},
      {"language", "search", "processing", "offset", "limit"}, &list_tag_translation_status));
  t.push_back(command<Null, Text, Text>(
      {"delete_tag_translation", CALL, STATE, FALLIBLE,
       "Drops the row of one tag for language, so the tag is untranslated again."},
      {"tagEn", "language"}, &delete_tag_translation));
  t.push_back(command<bool, Text, Text>(
      {"revert_manual_tag_translation", CALL, STATE, FALLIBLE,
       "Restores the translation a manual edit replaced; answers whether anything was "
       "restored."},
      {"tagEn", "language"}, &revert_manual_tag_translation));
  t.push_back(command<List<TagTranslation>, List<NewTagTranslation>>(
      {"save_tag_translations", CALL, STATE, FALLIBLE,
       "Saves the whole batch in one transaction; each entry carries its own language."},
      {"translations"}, &save_tag_translations));
  t.push_back(command<Null>(
      {"clear_tag_translations", CALL, STATE, FALLIBLE,
       "A manual or debugging utility: wipes every translation row of every language."},
      {}, &clear_tag_translations));

  // Token usage.
  t.push_back(command<TokenUsageLog, NewTokenUsageLog>(
      {"record_token_usage", CALL, STATE, FALLIBLE,
       "Records the usage of one model call; answers the stored record."},
      {"log"}, &record_token_usage));
  t.push_back(command<TokenUsageSummary, OptText, OptText, OptText, OptText, OptTexts>(
      {"get_token_usage_summary", READ, STATE, FALLIBLE, ""},
      {"startDate", "endDate", "model", "feature", "providers"}, &get_token_usage_summary));
  t.push_back(command<List<TokenUsageLog>, OptText, OptText, OptText, OptU32, OptTexts>(
      {"list_recent_token_usage", READ, STATE, FALLIBLE,
       "The usage records under the optional filters, newest first, at most limit of them; a "
       "null limit means 50."},
      {"startDate", "endDate", "feature", "limit", "providers"}, &list_recent_token_usage));
  t.push_back(command<Opt<TokenUsageLog>, Text>(
      {"get_latest_token_usage_for_image", READ, STATE, FALLIBLE,
       "The latest usage record of the image's analysis; null when there is none."},
      {"sourceImageId"}, &get_latest_token_usage_for_image));
  t.push_back(command<List<FeatureUsageSummary>, OptText, OptText, OptTexts>(
      {"get_token_usage_feature_breakdown", READ, STATE, FALLIBLE, ""},
      {"startDate", "endDate", "providers"}, &get_token_usage_feature_breakdown));
  t.push_back(command<List<ModelUsageBreakdown>, OptText, OptText, OptText, OptTexts>(
      {"get_token_usage_by_model", READ, STATE, FALLIBLE, ""},
      {"startDate", "endDate", "feature", "providers"}, &get_token_usage_by_model));
  t.push_back(command<U32>(
      {"clear_token_usage_logs", CALL, STATE, FALLIBLE,
       "Deletes every usage record on this device and answers how many it removed."},
      {}, &clear_token_usage_logs));

  // Sync: device, pre-flight, checkpoints, bundles.
  t.push_back(command<DeviceInfo>(
      {"get_device_info", CALL, STATE, FALLIBLE,
       "This installation's id, name and operating system, what the sync manifest records "
       "about the device that wrote it. The id is made on first use and never changes."},
      {}, &get_device_info));
  t.push_back(command<SyncLocalSummary, Text, Text, SyncScope>(
      {"get_sync_local_summary", TASK, SHELL_STATE, FALLIBLE,
       "The local half of a sync pre-flight: how many files and bytes a sync with this scope "
       "would carry and how much of that is still to upload; rows changed after pushSince, the "
       "engine's push cursor, are pending. Reads the database and stats files, never their "
       "contents; asynchronous, since a large library is that many stat() calls."},
      {"provider", "pushSince", "scope"}, &get_sync_local_summary));
  t.push_back(command<List<SyncPendingFile>, Text, SyncScope>(
      {"list_sync_pending_files", TASK, SHELL_STATE, FALLIBLE,
       "Each file a sync with this scope must upload, the list behind the pre-flight's pending "
       "count, with the size and modification time it has now; asynchronous."},
      {"provider", "scope"}, &list_sync_pending_files));
  t.push_back(command<List<Text>, Text, SyncScope>(
      {"list_sync_missing_files", TASK, SHELL_STATE, FALLIBLE,
       "Each file of a live image row in this scope that is not on this device, the list behind "
       "the pre-flight's missing count: what a pull fetches again when the drive holds it; "
       "asynchronous."},
      {"provider", "scope"}, &list_sync_missing_files));
  t.push_back(command<List<SyncRecordDto>, Text>(
      {"list_sync_records", READ, STATE, FALLIBLE,
       "Every checkpoint of one provider: what this device has already put on that drive, read "
       "by the sync engine once at the start of a run."},
      {"provider"}, &list_sync_records));
  t.push_back(command<Null, Text, SyncRecordDto>(
      {"upsert_sync_record", CALL, STATE, FALLIBLE,
       "Written after each file goes up, so an interrupted sync resumes after it."},
      {"provider", "record"}, &upsert_sync_record));
  t.push_back(command<Null, Text, List<SyncRecordDto>>(
      {"upsert_sync_records", CALL, STATE, FALLIBLE,
       "Several checkpoints in one transaction, for uploads that finish close together: all are "
       "written or, when one is refused or the write fails, none."},
      {"provider", "records"}, &upsert_sync_records));
  t.push_back(command<U32, Text>(
      {"delete_sync_records_for_provider", CALL, STATE, FALLIBLE,
       "Forgets every checkpoint of one provider (disconnecting it: its remote ids mean nothing "
       "any more); answers how many there were."},
      {"provider"}, &delete_sync_records_for_provider));
  t.push_back(command<Null, Text, Text, Text, OptText>(
      {"record_pulled_file", TASK, SHELL_STATE, FALLIBLE,
       "Records a file that was just downloaded, with the size and modification time it has "
       "now; asynchronous, since it stats the file."},
      {"provider", "path", "contentSha256", "remoteId"}, &record_pulled_file));
  t.push_back(command<Null, Text, List<SyncRecordDto>>(
      {"record_pulled_files", TASK, SHELL_STATE, FALLIBLE,
       "Records several files that were just downloaded, each with the size and modification "
       "time it has now, in one transaction: all or, when one is missing or refused, none."},
      {"provider", "files"}, &record_pulled_files));
  t.push_back(command<ThumbnailBackfillReport>(
      {"regenerate_missing_thumbnails", TASK, SHELL_STATE, FALLIBLE,
       "Makes, in the background, the thumbnails that images lack; answers once it knows what "
       "is missing. Safe to call at any time."},
      {}, &regenerate_missing_thumbnails));
  t.push_back(command<AnalysisPicture, Text, U32>(
      {"prepare_analysis_picture", TASK, SHELL_STATE, FALLIBLE,
       "Decodes the image's picture, under the decode gate, before an analysis sends it: "
       "answers whether it is damaged (then marking it so) and, for an original too large for "
       "the page to decode, the picture to send, fitted within maxSide."},
      {"sourceImageId", "maxSide"}, &prepare_analysis_picture));
  t.push_back(command<List<PromptTemplate>, Text>(
      {"list_dirty_prompt_templates", READ, STATE, FALLIBLE, ""}, {"since"},
      &list_dirty_prompt_templates));
  t.push_back(command<List<TemplateFolder>, Text>(
      {"list_dirty_template_folders", READ, STATE, FALLIBLE, ""}, {"since"},
      &list_dirty_template_folders));
  t.push_back(command<List<TagTranslationBundleRow>, Text>(
      {"list_dirty_tag_translations", READ, STATE, FALLIBLE, ""}, {"since"},
      &list_dirty_tag_translations));
  t.push_back(command<U32, SyncBundleRows>(
      {"apply_sync_bundle", TASK, STATE, FALLIBLE,
       "Applies one device's metadata snapshot in a single transaction; answers how many rows "
       "it changed. Asynchronous."},
      {"rows"}, &apply_sync_bundle));
  t.push_back(command<Null, bool>({"set_sync_in_progress", CALL, NOTHING, NO_RESULT, ""},
                                  {"active"}, &set_sync_in_progress));
  t.push_back(command<Null, bool>(
      {"set_imports_queued", CALL, NOTHING, NO_RESULT,
       "Whether the page still has files queued for import; while it has, a close or a quit "
       "without a code is held back and the page hears \"import-close-requested\"."},
      {"active"}, &set_imports_queued));

  // The bridge and the process.
  t.push_back(command<Null, Text>({"dev_log", CALL, NOTHING, NO_RESULT, ""}, {"line"}, &dev_log));
  t.push_back(command<Null>(
      {"quit_app", CALL, SHELL, NO_RESULT,
       "Clears the sync-in-progress and imports-queued flags and exits with code 0."},
      {}, &quit_app));
  t.push_back(command<Opt<SourceImage>, DemoSeedInput>(
      {"seed_demo_image", TASK, SHELL_STATE, FALLIBLE,
       "First run only: adds the built-in demo card with the analysis the page supplies; "
       "answers null when the card is already there or was deleted. Asynchronous."},
      {"input"}, &seed_demo_image));
  t.push_back(command<Opt<StartupRepairs>>(
      {"take_startup_repairs", CALL, STATE, PLAIN,
       "What this start-up found damaged and mended (pictures kept without a row, the text "
       "search index rebuilt), answered once; null when nothing was, or once it was told."},
      {}, &take_startup_repairs));
  // clang-format on
  return t;
}

}  // namespace

const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table = build_table();
  return table;
}

const CommandEntry* find_command(std::string_view name) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandEntry*> m;
    for (const auto& e : command_table()) m.emplace(e.name, &e);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

std::string camel_case(std::string_view snake) {
  std::string out;
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

std::string json_string(std::string_view text) {
  std::string out;
  codec::write_string(out, text);
  return out;
}

}  // namespace qn::commands
