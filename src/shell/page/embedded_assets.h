// The page compiled into the executable: ui/dist as it was when the program was built.
// Defined by the generated library quillnook_page_assets (link it to use this).
#pragma once

#include "shell/page/assets.h"

namespace qn::page {

const AssetSource& embedded_assets();

}  // namespace qn::page
