/*
 * Tells a dismissed keychain prompt from other failures by searching the error text for known
 * markers, ignoring letter case.
 */
#include "secure_storage/keychain_backend.h"

#include <algorithm>
#include <cctype>

namespace qn::secure_storage {

bool is_user_cancel(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Keep these markers in lower case: they are sought in the lowered copy.
  for (const char* marker : {"user canceled", "user cancelled", "-128", "-25293"}) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qn::secure_storage
