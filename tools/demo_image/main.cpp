// quillnook-make-demo-image OUT.png: draws the guide picture that the first run adds to an
// empty vault (a dark 1920 x 1080 welcome banner: box icon, wordmark, headline, feature badges,
// hint line) and writes it as an 8-bit RGB PNG. The program carries the committed result
// (assets/demo/welcome.png); run this only to redraw it.
#include <cstdio>
#include <string>
#include <vector>
#include <vips/vips8>

namespace {

using vips::VImage;
using Colour = std::vector<double>;

constexpr int W = 1920;
constexpr int H = 1080;
const Colour BACKGROUND{11, 11, 16};
const Colour VIOLET{139, 108, 255};
const Colour CYAN{64, 206, 230};
const Colour AMBER{246, 180, 72};
const Colour TEXT{236, 236, 242};
const Colour MUTED{138, 140, 154};
const Colour OUTLINE{72, 74, 92};

// Blends a colour over the picture where the mask (0..1, one band) says so.
VImage paint(const VImage& base, const VImage& mask, const Colour& colour, double strength = 1) {
  VImage a = mask * strength;
  return base * (1.0 - a) + a * colour;
}

// A line of Pango markup as a mask, placed with its centre at (cx, cy) of the full canvas.
VImage text_mask(const std::string& markup, const std::string& font, int cx, int cy) {
  VImage t = VImage::text(markup.c_str(), VImage::option()->set("font", font.c_str())) / 255.0;
  return t.embed(cx - t.width() / 2, cy - t.height() / 2, W, H);
}

int text_width(const std::string& markup, const std::string& font) {
  return VImage::text(markup.c_str(), VImage::option()->set("font", font.c_str())).width();
}

// A filled pill (rounded at both ends) as a mask on the full canvas.
VImage pill_mask(int x, int y, int w, int h) {
  VImage m = VImage::black(W, H);
  const int r = h / 2;
  m.draw_rect({1}, x + r, y, w - 2 * r, 2 * r + 1, VImage::option()->set("fill", true));
  m.draw_circle({1}, x + r, y + r, r, VImage::option()->set("fill", true));
  m.draw_circle({1}, x + w - r, y + r, r, VImage::option()->set("fill", true));
  return m;
}

VImage rect_mask(int x, int y, int w, int h, bool fill) {
  VImage m = VImage::black(W, H);
  m.draw_rect({1}, x, y, w, h, VImage::option()->set("fill", fill));
  return m;
}

VImage draw() {
  VImage img = (VImage::black(W, H) + BACKGROUND).cast(VIPS_FORMAT_FLOAT);

  // A soft radial glow behind the headline, drawn small and enlarged.
  VImage glow = VImage::black(W / 10, H / 10).cast(VIPS_FORMAT_FLOAT);
  glow.draw_circle({1}, W / 20, 40, 26, VImage::option()->set("fill", true));
  glow = glow.gaussblur(11).resize(10, VImage::option()->set("kernel", VIPS_KERNEL_LINEAR));
  img = paint(img, glow, VIOLET, 0.22);

  // A faint dot grid.
  VImage tile = VImage::black(40, 40);
  tile.draw_circle({1}, 20, 20, 2, VImage::option()->set("fill", true));
  VImage grid = tile.replicate(W / 40, H / 40 + 1).crop(0, 0, W, H);
  img = paint(img, grid, TEXT, 0.06);

  // The open box icon: a body, a lid tilted open and a tag hanging from it.
  const int cx = W / 2;
  img = paint(img, rect_mask(cx - 56, 150, 112, 78, false), VIOLET);
  img = paint(img, rect_mask(cx - 55, 151, 110, 76, false), VIOLET);
  img = paint(img, rect_mask(cx - 64, 128, 128, 14, true), VIOLET, 0.9);
  img = paint(img, rect_mask(cx - 14, 176, 28, 10, true), AMBER);

  img = paint(img, text_mask("quillnook", "DejaVu Sans Bold 40", cx, 282), TEXT);

  const std::string headline = "<span letter_spacing=\"6000\">WELCOME TO QUILLNOOK</span>";
  img = paint(img, text_mask(headline, "DejaVu Sans Bold 88", cx, 430), TEXT);
  img = paint(img,
              text_mask("Your reference images, their prompt tags and your personas, in one vault.",
                        "DejaVu Sans 30", cx, 530),
              MUTED);

  // The badge row: outlined pills, each with a coloured dot cap.
  struct Badge {
    std::string label;
    Colour dot;
  };
  const std::vector<Badge> badges = {{"Prompt basket", VIOLET},
                                     {"Personas", CYAN},
                                     {"Tag Insights", AMBER},
                                     {"Templates", VIOLET}};
  const std::string badge_font = "DejaVu Sans 26";
  const int pill_h = 64;
  const int gap = 28;
  const int pad = 30;
  const int dot = 12;
  std::vector<int> widths;
  int total = -gap;
  for (const auto& b : badges) {
    widths.push_back(text_width(b.label, badge_font) + 2 * pad + 2 * dot + 14);
    total += widths.back() + gap;
  }
  int x = cx - total / 2;
  const int y = 650;
  for (size_t i = 0; i < badges.size(); ++i) {
    const int w = widths[i];
    img = paint(img, pill_mask(x, y, w, pill_h), OUTLINE);
    img = paint(img, pill_mask(x + 2, y + 2, w - 4, pill_h - 4), BACKGROUND);
    VImage dot_mask = VImage::black(W, H);
    dot_mask.draw_circle({1}, x + pad + dot, y + pill_h / 2, dot,
                         VImage::option()->set("fill", true));
    img = paint(img, dot_mask, badges[i].dot);
    const int label_w = text_width(badges[i].label, badge_font);
    img = paint(img,
                text_mask(badges[i].label, badge_font, x + pad + 2 * dot + 14 + label_w / 2,
                          y + pill_h / 2),
                TEXT);
    x += w + gap;
  }

  img = paint(img,
              text_mask("Open this card to see the tags a vision model found in it.",
                        "DejaVu Sans 26", cx, 960),
              MUTED);
  return img.cast(VIPS_FORMAT_UCHAR);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillnook-make-demo-image OUT.png\n");
    return 2;
  }
  if (VIPS_INIT(argv[0])) vips_error_exit(nullptr);
  // Drawing writes into images in place: a cached black canvas must never be handed out twice.
  vips_cache_set_max(0);
  try {
    draw().pngsave(argv[1],
                   VImage::option()->set("compression", 9)->set("strip", true)->set("bitdepth", 8));
  } catch (const vips::VError& e) {
    std::fprintf(stderr, "quillnook-make-demo-image: %s\n", e.what());
    return 1;
  }
  vips_shutdown();
  return 0;
}
