// How the web view paints: on the GPU where there is one, else on the CPU.
#pragma once

#include <filesystem>

namespace qn {

struct AppState;

// The base colours of the two themes, as the page's style sheet paints them.
inline constexpr const char* DARK_PAGE_BACKGROUND = "#09090b";
inline constexpr const char* LIGHT_PAGE_BACKGROUND = "#f8f9fa";

// What the web view shows before the page's first paint: the base colour of the theme the page
// is about to paint, so the window never flashes another colour first. The stored "theme"
// setting decides as the page's own first-paint script does: "light" is light, all else dark.
const char* page_background(AppState& state);

// The environment variable that makes the web view paint with its CPU painter.
inline constexpr const char* CPU_PAINTING_VARIABLE = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether to switch the web view to its CPU painter. Without a GPU render node under `dri_dir` (or
// with Mesa told to stay in software), GL is the software rasteriser, and the web view then paints
// on the page's own thread: on a large library that thread stalled for seconds, holding back
// timers, frames and the first cards. The CPU painter spreads the work over threads instead.
// A choice already made in the environment (`current`, the variable's value or null) stands:
// nothing is switched then.
bool should_switch_to_cpu_painting(const std::filesystem::path& dri_dir, const char* current,
                                   const char* libgl_always_software);

// The web view's switch for compositing only the regions that changed (off by default in WebKit).
inline constexpr const char* DAMAGE_COMPOSITING_FEATURE = "UseDamagingInformationForCompositing";

// Whether the compositor should redraw only what changed, given the CPU painting variable's value
// (or null). With the CPU painter there is no GPU, and the compositor runs on Mesa's software
// rasteriser: redrawing the whole window on every change of the page took three to five cores
// during a burst of analyses, and the page's own thread waited for a core.
bool should_composite_damage_only(const char* cpu_painting);

// Sets the variable when should_switch_to_cpu_painting() says so for this machine. Call it first
// thing in main(): before any thread starts, and before the web view's processes, which inherit it.
void choose_web_painting();

}  // namespace qn
