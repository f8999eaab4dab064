// What the back end's side of sync exchanges with the sync engine in the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "models/persona.h"
#include "models/persona_source_image_mapping.h"
#include "models/prompt_chunk.h"
#include "models/prompt_template.h"
#include "models/source_image.h"
#include "models/tag_translation.h"
#include "models/template_folder.h"

namespace qn {

struct DeviceInfo {
  std::string device_id;
  std::string device_name;
  std::string os;
  bool operator==(const DeviceInfo&) const = default;
};

struct SyncScope {
  bool include_originals = false;
  bool include_thumbnails = false;
  bool operator==(const SyncScope&) const = default;
};

struct SyncLocalSummary {
  uint32_t total_file_count = 0;
  double total_bytes = 0;
  uint32_t pending_file_count = 0;
  double pending_bytes = 0;
  uint32_t missing_file_count = 0;
  bool operator==(const SyncLocalSummary&) const = default;
};

struct SyncPendingFile {
  std::string path;
  double size_bytes = 0;
  std::optional<double> mtime_secs;
  bool operator==(const SyncPendingFile&) const = default;
};

struct SyncRecordDto {
  std::string path;
  double size_bytes = 0;
  std::string content_sha256;
  std::optional<double> local_mtime_secs;
  std::optional<std::string> remote_id;
  bool operator==(const SyncRecordDto&) const = default;
};

struct SyncBundleRows {
  std::vector<Persona> personas;
  std::vector<SourceImage> source_images;
  std::vector<PromptChunk> prompt_chunks;
  std::vector<PersonaSourceImageMapping> persona_source_image_mappings;
  std::vector<TemplateFolder> template_folders;
  std::vector<PromptTemplate> prompt_templates;
  std::vector<TagTranslationBundleRow> tag_translations;
  bool operator==(const SyncBundleRows&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<DeviceInfo> {
  static constexpr const char* name = "DeviceInfo";
  static constexpr const char* module = "models::sync_local";
  static constexpr const char* doc = "Which device wrote what, as the sync manifest records it.";
  static constexpr auto fields = std::make_tuple(
      field("deviceId", &DeviceInfo::device_id,
            "A UUID made once per installation and never synced."),
      field("deviceName", &DeviceInfo::device_name, "The computer's tidied host name."),
      field("os", &DeviceInfo::os, "\"macOS\", \"Windows\" or \"Linux\", without version."));
};

template <>
struct RecordInfo<SyncScope> {
  static constexpr const char* name = "SyncScope";
  static constexpr const char* module = "models::sync_local";
  static constexpr const char* doc = "What a sync would carry.";
  static constexpr auto fields =
      std::make_tuple(field("includeOriginals", &SyncScope::include_originals),
                      field("includeThumbnails", &SyncScope::include_thumbnails));
};

template <>
struct RecordInfo<SyncLocalSummary> {
  static constexpr const char* name = "SyncLocalSummary";
  static constexpr const char* module = "models::sync_local";
  static constexpr const char* doc =
      "The local half of the sync pre-flight; byte figures are what lands on the provider.";
  static constexpr auto fields =
      std::make_tuple(field("totalFileCount", &SyncLocalSummary::total_file_count),
                      field("totalBytes", &SyncLocalSummary::total_bytes),
                      field("pendingFileCount", &SyncLocalSummary::pending_file_count),
                      field("pendingBytes", &SyncLocalSummary::pending_bytes),
                      field("missingFileCount", &SyncLocalSummary::missing_file_count));
};

template <>
struct RecordInfo<SyncPendingFile> {
  static constexpr const char* name = "SyncPendingFile";
  static constexpr const char* module = "models::sync_local";
  static constexpr const char* doc = "A file that a sync still has to upload.";
  static constexpr auto fields = std::make_tuple(
      field("path", &SyncPendingFile::path),
      field("sizeBytes", &SyncPendingFile::size_bytes, "The plaintext size on disk."),
      field("mtimeSecs", &SyncPendingFile::mtime_secs,
            "Seconds since the epoch; null where the file system does not say."));
};

template <>
struct RecordInfo<SyncRecordDto> {
  static constexpr const char* name = "SyncRecordDto";
  static constexpr const char* module = "models::sync_local";
  static constexpr const char* doc = "An upload checkpoint.";
  static constexpr auto fields = std::make_tuple(
      field("path", &SyncRecordDto::path), field("sizeBytes", &SyncRecordDto::size_bytes),
      field("contentSha256", &SyncRecordDto::content_sha256),
      field("localMtimeSecs", &SyncRecordDto::local_mtime_secs),
      field("remoteId", &SyncRecordDto::remote_id));
};

template <>
struct RecordInfo<SyncBundleRows> {
  static constexpr const char* name = "SyncBundleRows";
  static constexpr const char* module = "models::sync_local";
  static constexpr const char* doc =
      "Every syncable row of one device's metadata bundle, applied in one go.";
  static constexpr auto fields = std::make_tuple(
      field("personas", &SyncBundleRows::personas),
      field("sourceImages", &SyncBundleRows::source_images),
      field("promptChunks", &SyncBundleRows::prompt_chunks),
      field("personaSourceImageMappings", &SyncBundleRows::persona_source_image_mappings),
      field("templateFolders", &SyncBundleRows::template_folders,
            "Applied before promptTemplates, which point at them."),
      field("promptTemplates", &SyncBundleRows::prompt_templates),
      field("tagTranslations", &SyncBundleRows::tag_translations, HAS_DEFAULT,
            "Absent in bundles from builds that did not sync translations."));
};
}  // namespace qn::codec
