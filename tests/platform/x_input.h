// The real window as a user's hand meets it: a pointer click that the X server itself makes
// (XTest), so the page sees a true user gesture and not a script's element.click(), and the
// X clipboard read back through GTK.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "web_view_waits.h"

namespace qn::gtk::x_input {

// Clicks the left button at a point of the web view given in page (CSS) pixels: the pointer
// moves there on the X server, presses and releases, each step once the page has seen the one
// before it, as a hand would. False when the display is not X.
inline bool click_at(WebKitWebView* view, double x, double y) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  GdkDisplay* display = gdk_display_get_default();
  if (!window || !GDK_IS_X11_DISPLAY(display)) return false;
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  const int scale = gdk_window_get_scale_factor(window);
  const int at_x = origin_x * scale + static_cast<int>(x * scale);
  const int at_y = origin_y * scale + static_cast<int>(y * scale);
  // What the page sees of the hand at the point, each a promise kept in the page.
  waits::eval_in(view, "const X = " + std::to_string(x) + ", Y = " + std::to_string(y) + R"js(;
    const at = (e) => Math.abs(e.clientX - X) <= 1 && Math.abs(e.clientY - Y) <= 1;
    const seen = (type) => new Promise((resolve) => {
      const on = (e) => { if (at(e)) { removeEventListener(type, on, true); resolve(); } };
      addEventListener(type, on, true);
    });
    window.__qnHand = { moved: seen('pointermove'), pressed: seen('pointerdown'),
                        released: seen('pointerup') };
    return 0)js");
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  // From a point beside it, so the pointer moves even when it already rests there.
  XTestFakeMotionEvent(xdisplay, -1, at_x > 0 ? at_x - 1 : at_x + 1, at_y, CurrentTime);
  XTestFakeMotionEvent(xdisplay, -1, at_x, at_y, CurrentTime);
  XSync(xdisplay, False);
  waits::eval_in(view, "await window.__qnHand.moved; return 0");
  XTestFakeButtonEvent(xdisplay, 1, True, CurrentTime);
  XSync(xdisplay, False);
  waits::eval_in(view, "await window.__qnHand.pressed; return 0");
  XTestFakeButtonEvent(xdisplay, 1, False, CurrentTime);
  XSync(xdisplay, False);
  waits::eval_in(view, "await window.__qnHand.released; delete window.__qnHand; return 0");
  return true;
}

// The text on the X clipboard (not the primary selection), or none when it holds no text.
inline std::optional<std::string> clipboard_text() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return std::nullopt;
  std::string out = text;
  g_free(text);
  return out;
}

inline void set_clipboard_text(const std::string& text) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                         static_cast<gint>(text.size()));
}

}  // namespace qn::gtk::x_input
