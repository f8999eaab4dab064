// The two enumerations that cross the command interface as strings.
#pragma once

#include <array>

#include "codec/codec.h"

namespace qn {

// What kind of file an export writes: it fixes the save dialog's filter and the extension.
enum class ExportFileKind { Json, Csv };

// Where the secure store stands, for the page's banner.
enum class SecureStorageStatus { Unlocked, Canceled, Unavailable };

}  // namespace qn

namespace qn::codec {
template <>
struct EnumInfo<ExportFileKind> {
  static constexpr const char* name = "ExportFileKind";
  static constexpr const char* module = "models::enums";
  static constexpr const char* doc = "What kind of file an export writes.";
  static constexpr std::array<Variant<ExportFileKind>, 2> variants{{
      {ExportFileKind::Json, "json", ""},
      {ExportFileKind::Csv, "csv", ""},
  }};
};

template <>
struct EnumInfo<SecureStorageStatus> {
  static constexpr const char* name = "SecureStorageStatus";
  static constexpr const char* module = "models::enums";
  static constexpr const char* doc = "Where the secure store stands.";
  static constexpr std::array<Variant<SecureStorageStatus>, 3> variants{{
      {SecureStorageStatus::Unlocked, "unlocked", "Read, or nothing stored yet; secrets work."},
      {SecureStorageStatus::Canceled, "canceled",
       "The user cancelled the keychain prompt; nothing asks again until a retry."},
      {SecureStorageStatus::Unavailable, "unavailable",
       "The keychain failed for another reason; the next access tries again."},
  }};
};
}  // namespace qn::codec
