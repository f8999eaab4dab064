// What emptying the cache directory did.
#pragma once

#include <cstdint>

#include "codec/codec.h"

namespace qn {

struct CacheClearResult {
  double freed_bytes = 0;
  uint32_t removed_files = 0;
  uint32_t failed_files = 0;
  bool operator==(const CacheClearResult&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<CacheClearResult> {
  static constexpr const char* name = "CacheClearResult";
  static constexpr const char* module = "models::cache_clear_result";
  static constexpr const char* doc = "";
  static constexpr auto fields =
      std::make_tuple(field("freedBytes", &CacheClearResult::freed_bytes),
                      field("removedFiles", &CacheClearResult::removed_files),
                      field("failedFiles", &CacheClearResult::failed_files));
};
}  // namespace qn::codec
