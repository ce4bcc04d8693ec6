// A small X11 probe for the end-to-end tests: finds a top-level window by its
// title, reports its size, asks it to close as a window manager would, and
// saves a screenshot of it.
//
//   vj-xprobe wait  TITLE SECONDS   prints "WIDTH HEIGHT" once the window is mapped
//   vj-xprobe close TITLE           sends WM_DELETE_WINDOW
//   vj-xprobe shot  TITLE FILE.png  saves the window's picture
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/gfx.h"
#include "platform/sys.h"

namespace {

bool TitleMatches(Display* display, Window w, const char* title) {
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  bool match = false;
  if (XGetWindowProperty(display, w, netName, 0, 1024, False, utf8, &type, &format, &items, &after,
                         &data) == Success &&
      data) {
    match = std::strcmp(reinterpret_cast<char*>(data), title) == 0;
    XFree(data);
  }
  if (!match) {
    char* name = nullptr;
    if (XFetchName(display, w, &name) && name) {
      match = std::strcmp(name, title) == 0;
      XFree(name);
    }
  }
  return match;
}

Window FindWindow(Display* display, Window root, const char* title) {
  if (TitleMatches(display, root, title)) return root;
  Window parent, rootReturn, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = FindWindow(display, children[i], title);
  if (children) XFree(children);
  return found;
}

Window WaitForWindow(Display* display, const char* title, double seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    Window w = FindWindow(display, DefaultRootWindow(display), title);
    if (w) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable)
        return w;
    }
    usleep(50000);
  }
  return 0;
}

int Shot(Display* display, Window w, const char* path) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display, w, &a)) return 1;
  XImage* image = XGetImage(display, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return 1;
  std::vector<uint32_t> pixels((size_t)a.width * a.height);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      pixels[(size_t)y * a.width + x] = 0xFF000000u | (uint32_t)(XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  UseHeadlessBackend(1);
  if (PlatformInit() != 0) return 1;
  ImageHandle handle = MakeImageFromPixels(pixels.data(), a.width, a.height, 0);
  int result = SaveImageFile(path, handle, FormatPng, 6);
  PlatformShutdown();
  return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vj-xprobe wait|close|shot TITLE [SECONDS|FILE]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "vj-xprobe: no display\n");
    return 2;
  }
  const char* command = argv[1];
  const char* title = argv[2];
  int result = 1;
  if (std::strcmp(command, "wait") == 0) {
    Window w = WaitForWindow(display, title, argc > 3 ? std::atof(argv[3]) : 10);
    XWindowAttributes a;
    if (w && XGetWindowAttributes(display, w, &a)) {
      std::printf("%d %d\n", a.width, a.height);
      result = 0;
    }
  } else if (std::strcmp(command, "close") == 0) {
    Window w = FindWindow(display, DefaultRootWindow(display), title);
    if (w) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, w, False, NoEventMask, &e);
      XFlush(display);
      result = 0;
    }
  } else if (std::strcmp(command, "shot") == 0 && argc > 3) {
    Window w = FindWindow(display, DefaultRootWindow(display), title);
    if (w) result = Shot(display, w, argv[3]);
  }
  XCloseDisplay(display);
  return result;
}
