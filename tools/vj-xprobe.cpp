// A small X11 probe for the end-to-end tests: finds a top-level window by its
// title, reports its size, asks it to close as a window manager would, saves a
// screenshot of it, and plays real input through the XTest extension.
//
//   vj-xprobe wait  TITLE SECONDS   prints "WIDTH HEIGHT" once the window is mapped
//   vj-xprobe size  TITLE           prints "WIDTH HEIGHT" of the window now
//   vj-xprobe geometry TITLE        prints "X Y WIDTH HEIGHT" of the window on the screen,
//                                   then "SCREENWIDTH SCREENHEIGHT"
//   vj-xprobe close TITLE           sends WM_DELETE_WINDOW
//   vj-xprobe resize TITLE W H      asks for the window to be W x H, as a drag on its frame would
//   vj-xprobe shot  TITLE FILE.png  saves the window's picture
//   vj-xprobe focus TITLE           raises the window and gives it the input focus
//   vj-xprobe blur  MS              gives the focus to a small window of its own for MS
//                                   milliseconds, then back (0: until the probe is ended)
//   vj-xprobe keydown KEYSYM        presses a key (X keysym name: Escape, F12, r, Up, ...)
//   vj-xprobe keyup   KEYSYM        releases it
//   vj-xprobe key     KEYSYM [MS]   presses, holds MS milliseconds (default 50), releases
//   vj-xprobe move  X Y [TITLE]     moves the pointer to X, Y of the screen, or of the window
//   vj-xprobe buttondown N          presses pointer button N (1 left, 2 middle, 3 right,
//   vj-xprobe buttonup   N          4 and 5 the wheel away and towards), releases it
//   vj-xprobe click N [MS]          presses, holds MS milliseconds (default 50), releases
//   vj-xprobe stats FILE [X1 Y1 X2 Y2]  prints "WIDTH HEIGHT MEANRED MEANGREEN MEANBLUE" of an
//                                   image file (BMP, JPEG, PNG), of the whole or a rectangle
//
// Input commands take no TITLE, except move; they act on whatever has the focus.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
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
  UseVirtualBackend(1);
  if (PlatformInit() != 0) return 1;
  ImageHandle handle = MakeImageFromPixels(pixels.data(), a.width, a.height, 0);
  int result = SaveImageFile(path, handle, FormatPng, 6);
  PlatformShutdown();
  return result == 0 ? 0 : 1;
}

// With a window manager, windows come and go while the tree is walked; a
// query on one that has just gone only means it is not the one looked for.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// XTest events; 0 ok, 1 when the extension or the key is missing.
int SendKey(Display* display, const char* keysymName, int down) {
  KeySym sym = XStringToKeysym(keysymName);
  if (sym == NoSymbol) {
    std::fprintf(stderr, "vj-xprobe: unknown keysym %s\n", keysymName);
    return 1;
  }
  KeyCode code = XKeysymToKeycode(display, sym);
  if (code == 0) {
    std::fprintf(stderr, "vj-xprobe: no key for %s\n", keysymName);
    return 1;
  }
  if (!XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime)) return 1;
  XSync(display, False);
  return 0;
}

int SendButton(Display* display, int button, int down) {
  if (button < 1 || button > 9) return 1;
  if (!XTestFakeButtonEvent(display, (unsigned)button, down ? True : False, CurrentTime)) return 1;
  XSync(display, False);
  return 0;
}

int MovePointer(Display* display, int x, int y, const char* title) {
  if (title) {
    Window w = FindWindow(display, DefaultRootWindow(display), title);
    if (!w) return 1;
    Window child;
    int rx = 0, ry = 0;
    XTranslateCoordinates(display, w, DefaultRootWindow(display), x, y, &rx, &ry, &child);
    x = rx;
    y = ry;
  }
  if (!XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime)) return 1;
  XSync(display, False);
  return 0;
}

int Focus(Display* display, const char* title) {
  Window w = FindWindow(display, DefaultRootWindow(display), title);
  if (!w) return 1;
  // Ask the window manager, as a pager would, and set the focus directly for
  // a display without one.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // source: a pager
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XRaiseWindow(display, w);
  XSetInputFocus(display, w, RevertToParent, CurrentTime);
  XSync(display, False);
  return 0;
}

// Size and mean colour of an image file; needs no display.
int Stats(int argc, char** argv) {
  UseVirtualBackend(1);
  if (PlatformInit() != 0) return 2;
  ImageHandle image = LoadImage(argv[2]);
  int w = 0, h = 0;
  const uint32_t* p = GetImagePixels(image, &w, &h);
  int result = 1;
  if (p) {
    int x1 = argc > 6 ? std::atoi(argv[3]) : 0, y1 = argc > 6 ? std::atoi(argv[4]) : 0;
    int x2 = argc > 6 ? std::atoi(argv[5]) : w, y2 = argc > 6 ? std::atoi(argv[6]) : h;
    x1 = x1 < 0 ? 0 : x1;
    y1 = y1 < 0 ? 0 : y1;
    x2 = x2 > w ? w : x2;
    y2 = y2 > h ? h : y2;
    double sum[3] = {0, 0, 0};
    long n = 0;
    for (int y = y1; y < y2; ++y)
      for (int x = x1; x < x2; ++x, ++n) {
        uint32_t c = p[(size_t)y * w + x];
        sum[0] += (c >> 16) & 255;
        sum[1] += (c >> 8) & 255;
        sum[2] += c & 255;
      }
    if (n > 0) {
      std::printf("%d %d %.1f %.1f %.1f\n", w, h, sum[0] / n, sum[1] / n, sum[2] / n);
      result = 0;
    }
  }
  PlatformShutdown();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: vj-xprobe wait|size|geometry|close|shot|focus TITLE [SECONDS|FILE]\n"
                 "       vj-xprobe resize TITLE W H\n"
                 "       vj-xprobe blur MS\n"
                 "       vj-xprobe keydown|keyup|key KEYSYM [MS]\n"
                 "       vj-xprobe move X Y [TITLE]\n"
                 "       vj-xprobe buttondown|buttonup|click N [MS]\n"
                 "       vj-xprobe stats FILE [X1 Y1 X2 Y2]\n");
    return 2;
  }
  if (std::strcmp(argv[1], "stats") == 0) return Stats(argc, argv);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "vj-xprobe: no display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreXError);
  const char* command = argv[1];
  const char* title = argv[2];
  int result = 1;
  bool input = std::strncmp(command, "key", 3) == 0 || std::strcmp(command, "move") == 0 ||
               std::strncmp(command, "button", 6) == 0 || std::strcmp(command, "click") == 0;
  int major = 0, minor = 0, eventBase = 0, errorBase = 0;
  if (input && !XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    std::fprintf(stderr, "vj-xprobe: the X server has no XTest extension\n");
    XCloseDisplay(display);
    return 2;
  }
  int holdMs = argc > 3 ? std::atoi(argv[3]) : 50;
  if (std::strcmp(command, "keydown") == 0) {
    result = SendKey(display, argv[2], 1);
  } else if (std::strcmp(command, "keyup") == 0) {
    result = SendKey(display, argv[2], 0);
  } else if (std::strcmp(command, "key") == 0) {
    result = SendKey(display, argv[2], 1);
    usleep((useconds_t)holdMs * 1000);
    if (result == 0) result = SendKey(display, argv[2], 0);
  } else if (std::strcmp(command, "buttondown") == 0) {
    result = SendButton(display, std::atoi(argv[2]), 1);
  } else if (std::strcmp(command, "buttonup") == 0) {
    result = SendButton(display, std::atoi(argv[2]), 0);
  } else if (std::strcmp(command, "click") == 0) {
    result = SendButton(display, std::atoi(argv[2]), 1);
    usleep((useconds_t)holdMs * 1000);
    if (result == 0) result = SendButton(display, std::atoi(argv[2]), 0);
  } else if (std::strcmp(command, "move") == 0 && argc > 3) {
    result = MovePointer(display, std::atoi(argv[2]), std::atoi(argv[3]), argc > 4 ? argv[4] : nullptr);
  } else if (std::strcmp(command, "focus") == 0) {
    result = Focus(display, title);
  } else if (std::strcmp(command, "blur") == 0) {
    // A small window of our own takes the focus, as another program's would.
    Window previous = 0;
    int revert = 0;
    XGetInputFocus(display, &previous, &revert);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window other = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                                 &attributes);
    XMapRaised(display, other);
    XSync(display, False);
    for (int i = 0; i < 40; ++i) {  // the window must be viewable to take the focus
      XWindowAttributes a;
      if (XGetWindowAttributes(display, other, &a) && a.map_state == IsViewable) break;
      usleep(5000);
    }
    XSetInputFocus(display, other, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    int ms = std::atoi(argv[2]);
    if (ms > 0) {
      usleep((useconds_t)ms * 1000);
      XSetInputFocus(display, previous, RevertToParent, CurrentTime);
      XDestroyWindow(display, other);
      XSync(display, False);
    } else {
      pause();  // keeps the window, and the focus, until the probe is ended
    }
    result = 0;
  } else if (std::strcmp(command, "size") == 0) {
    Window w = FindWindow(display, DefaultRootWindow(display), title);
    XWindowAttributes a;
    if (w && XGetWindowAttributes(display, w, &a)) {
      std::printf("%d %d\n", a.width, a.height);
      result = 0;
    }
  } else if (std::strcmp(command, "resize") == 0 && argc > 4) {
    Window w = FindWindow(display, DefaultRootWindow(display), title);
    if (w) {
      XResizeWindow(display, w, (unsigned)std::atoi(argv[3]), (unsigned)std::atoi(argv[4]));
      XSync(display, False);
      result = 0;
    }
  } else if (std::strcmp(command, "geometry") == 0) {
    Window w = FindWindow(display, DefaultRootWindow(display), title);
    XWindowAttributes a;
    Window child;
    int x = 0, y = 0;
    if (w && XGetWindowAttributes(display, w, &a) &&
        XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
      Screen* screen = DefaultScreenOfDisplay(display);
      std::printf("%d %d %d %d %d %d\n", x, y, a.width, a.height, WidthOfScreen(screen), HeightOfScreen(screen));
      result = 0;
    }
  } else if (std::strcmp(command, "wait") == 0) {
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
