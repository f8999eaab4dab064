// Set while a sync run is active; the close guard holds back a close or exit meanwhile.
#pragma once

#include <atomic>

namespace qn {
inline std::atomic<bool> SYNC_IN_PROGRESS{false};
}
