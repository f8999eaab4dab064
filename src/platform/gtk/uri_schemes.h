// The web view's two URI schemes. app://localhost/ serves the page's embedded files (decompressed
// off the main thread, with the page's headers); asset://localhost/<percent-encoded absolute
// path> serves image files under the app data directory's scopes as streams, opened off the
// main thread, so the window keeps painting whatever a file costs.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace qn::page {
class AssetSource;
}

namespace qn::gtk::uri_schemes {

// Registers both schemes on the context, as secure and CORS-enabled. `assets` must outlive the
// context; without them every page request is answered 500.
void register_schemes(WebKitWebContext* context, const page::AssetSource* assets,
                      const std::string& app_data_dir);

}  // namespace qn::gtk::uri_schemes
