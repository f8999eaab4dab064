// Set while the page still has files queued for import: the queue lives in the page, so a quit
// would drop them. The close guard holds back a close or exit meanwhile and asks the page.
#pragma once

#include <atomic>

namespace qn {
inline std::atomic<bool> IMPORTS_QUEUED{false};
}
