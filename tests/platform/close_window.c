/* Asks every top-level window with the given title to close, the way a window manager's
   close button does (WM_DELETE_WINDOW); exits 1 when no such window was found. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

/* Walks the window tree down from the root, compares each window's WM_NAME with the title byte for
   byte and sends each match a close request. The walk goes below the top level because a
   reparenting window manager puts client windows inside its own frames. Nothing waits for a window
   to close. */
static int titled(Display* d, Window w, const char* title) {
  XTextProperty prop;
  int match = 0;
  if (XGetWMName(d, w, &prop) && prop.value) {
    match = strcmp((const char*)prop.value, title) == 0;
    XFree(prop.value);
  }
  return match;
}

static int close_titled(Display* d, Window parent, const char* title, Atom protocols, Atom del) {
  Window root, up, *children = NULL;
  unsigned int n = 0;
  int found = 0;
  if (!XQueryTree(d, parent, &root, &up, &children, &n)) return 0;
  for (unsigned int i = 0; i < n; i++) {
    if (titled(d, children[i], title)) {
      XEvent e;
      memset(&e, 0, sizeof e);
      e.xclient.type = ClientMessage;
      e.xclient.window = children[i];
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = (long)del;
      e.xclient.data.l[1] = CurrentTime;
      /* With an empty event mask, the X server delivers the event to the client that created the
         window. */
      XSendEvent(d, children[i], False, NoEventMask, &e);
      found = 1;
    } else {
      /* A matched window's children are not searched; |= keeps a match found in an earlier
         sibling. */
      found |= close_titled(d, children[i], title, protocols, del);
    }
  }
  if (children) XFree(children);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s TITLE\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  int found = close_titled(d, DefaultRootWindow(d), argv[1], protocols, del);
  XFlush(d);
  XCloseDisplay(d);
  /* Status 2 is kept for bad usage or no display. */
  return found ? 0 : 1;
}
