// What one clearing of the app's cache freed.
#pragma once

#include <cstdint>

namespace qn {

struct CacheClearResult {
  double freed_bytes = 0;  // apparent sizes of the removed files; a float so no 64-bit
                           // integer crosses to the page
  uint32_t removed_files = 0;
  uint32_t failed_files = 0;  // entries that could not be read, examined or removed
};

}  // namespace qn
