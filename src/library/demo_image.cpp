// The guide picture's bytes, assembled into the read-only data from assets/demo/welcome.png.
#include <cstdint>
#include <span>

#include "library/demo_seed.h"

__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".global qn_demo_image_png\n"
    ".hidden qn_demo_image_png\n"
    "qn_demo_image_png:\n"
    ".incbin \"" QN_DEMO_IMAGE_FILE
    "\"\n"
    ".global qn_demo_image_png_end\n"
    ".hidden qn_demo_image_png_end\n"
    "qn_demo_image_png_end:\n"
    ".previous\n");

extern "C" const std::uint8_t qn_demo_image_png[];
extern "C" const std::uint8_t qn_demo_image_png_end[];

namespace qn::demo_seed {

const std::span<const std::uint8_t> DEMO_IMAGE_PNG(qn_demo_image_png, qn_demo_image_png_end);

}  // namespace qn::demo_seed
