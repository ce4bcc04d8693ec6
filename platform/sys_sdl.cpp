// The real window on SDL2: the picture shown through a streaming texture,
// keys by DirectInput scan code, the mouse mapped back into picture pixels.
#include <SDL.h>
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/gfx.h"
#include "platform/sys.h"
#include "platform/sys_backend.h"
#include "platform/text.h"

namespace {

struct SdlState {
  int windowClosed = 0;
  int windowActive = 1;
  int wheelNotches = 0;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* screenTexture = nullptr;
  // Where OpenGL would be drawn by the processor the picture is copied into
  // the window's own surface, without a renderer; the back buffer is wrapped
  // as a surface (kept while its pixels and the window's format stay).
  int drawsToSurface = 0;
  SDL_Surface* pictureSurface = nullptr;
  // The window's surface whose pixels the back buffer is drawn in, or
  // nullptr (see PrepareWindowSurface).
  SDL_Surface* backSurface = nullptr;
  // What the last sample reported, and since when it stands in for the
  // keyboard because the window lost the focus (SDL then reads every key as
  // released, and a window manager may take the focus away for a moment).
  unsigned char lastKeys[256] = {};
  int focusLostAt = -1;
  int outputDisplay = 0;  // the monitor the output window is on
  // The performer's preview window, and the size of the image it shows.
  SDL_Window* previewWindow = nullptr;
  SDL_Renderer* previewRenderer = nullptr;
  SDL_Texture* previewTexture = nullptr;
  int previewWidth = 0, previewHeight = 0;
  // The child process finding out how OpenGL would draw (see StartOpenGlProbe).
  pid_t probePid = -1;
  int probeFd = -1;
  int openGl = -1;  // an OpenGlKind once known
};

// How the window's OpenGL would draw, as the accelerated renderer sees it.
enum OpenGlKind : int {
  OpenGlUnknown = -1,
  OpenGlHardware = 0,
  OpenGlSoftware = 1,
  OpenGlNone = 2,  // no accelerated renderer at all
};
// Mesa's start-up on a loaded machine can take seconds; a probe that takes
// longer than this is given up and the question asked in this process.
constexpr int OpenGlProbeWaitMs = 20000;

constexpr int FocusGraceMs = 1000;

SdlState Sdl;

// The program's own icon: a violet disc with a white ring, drawn here.
void ApplyIcon(SDL_Window* window) {
  static uint32_t pixels[32 * 32];
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      double dx = x - 15.5, dy = y - 15.5, d = SDL_sqrt(dx * dx + dy * dy);
      uint32_t c = 0;
      if (d < 15.5) c = 0xFF5A1E8Cu;
      if (d > 10.0 && d < 12.5) c = 0xFFFFFFFFu;
      if (d < 5.0) c = 0xFFFF4FA0u;
      pixels[y * 32 + x] = c;
    }
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(pixels, 32, 32, 32, 32 * 4,
                                                         SDL_PIXELFORMAT_ARGB8888);
  if (icon) {
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
  }
}

// The size in pixels of what is drawn into the window: the renderer's
// output, or without one the window's surface.
void OutputSize(SDL_Window* window, SDL_Renderer* renderer, int* w, int* h) {
  if (renderer && SDL_GetRendererOutputSize(renderer, w, h) == 0) return;
  SDL_GetWindowSizeInPixels(window, w, h);
}

// An image of width x height over the window's whole output, or scaled
// with its aspect kept (black bars).
SDL_Rect FitRect(SDL_Window* window, SDL_Renderer* renderer, int width, int height, bool keepAspect) {
  int w = width, h = height;
  OutputSize(window, renderer, &w, &h);
  SDL_Rect r = {0, 0, w, h};
  if (keepAspect) {
    if ((long)w * height > (long)h * width) {
      r.w = (int)((long)h * width / height);
      r.x = (w - r.w) / 2;
    } else {
      r.h = (int)((long)w * height / width);
      r.y = (h - r.h) / 2;
    }
  }
  return r;
}

// Where the 640 x 480 picture lies in the window: stretched over the client
// area in a window, scaled with its aspect kept (black bars) in full screen.
SDL_Rect PictureRect() {
  const bool full = Sdl.window && (SDL_GetWindowFlags(Sdl.window) & SDL_WINDOW_FULLSCREEN);
  return FitRect(Sdl.window, Sdl.renderer, ScreenWidth, ScreenHeight, full);
}

// The pictures' texture format. Their pixels' top bytes are not shown: as
// alpha they would make the copy into the window a blend, at several times
// the cost.
constexpr Uint32 kPictureFormat = SDL_PIXELFORMAT_RGB888;

// Pixels laid out as the back buffer's, shown one for one.
bool TakesBackBuffer(const SDL_Surface* out) {
  const Uint32 format = out->format->format;
  const SDL_Rect dest = PictureRect();
  return (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) && !SDL_MUSTLOCK(out) &&
         out->w == ScreenWidth && out->h == ScreenHeight && out->pitch == ScreenWidth * 4 && dest.x == 0 &&
         dest.y == 0 && dest.w == ScreenWidth && dest.h == ScreenHeight;
}

// Moves the back buffer into its own memory (before the window goes).
void TakeBackBufferHome() {
  if (!Sdl.backSurface) return;
  PlaceBackBuffer(nullptr);
  Sdl.backSurface = nullptr;
}

// Where the window's surface is laid out as the back buffer, the picture is
// drawn straight into it and presenting copies nothing. SDL frees that
// surface inside SDL_GetWindowSurface once the window has changed size: the
// back buffer is placed anew right after the one such call made while it is
// there (here, before anything draws), and presenting makes none.
void PrepareWindowSurface() {
  if (!Sdl.drawsToSurface || !Sdl.window) return;
  SDL_Surface* out = SDL_GetWindowSurface(Sdl.window);
  // A surface made anew holds nothing drawn before, even at the same address.
  if (out != Sdl.backSurface) TakeBackBufferHome();
  if (out && TakesBackBuffer(out) && PlaceBackBuffer((uint32_t*)out->pixels) == 0) {
    Sdl.backSurface = out;
    return;
  }
  TakeBackBufferHome();
}

// Black bars beside a picture about to be copied to dest; a picture over the
// whole output leaves nothing to clear.
void ClearAround(SDL_Renderer* renderer, SDL_Rect dest) {
  int w = 0, h = 0;
  if (SDL_GetRendererOutputSize(renderer, &w, &h) == 0 && dest.x <= 0 && dest.y <= 0 && dest.x + dest.w >= w &&
      dest.y + dest.h >= h)
    return;
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
}

// A window point to the pixel of an image shown at r in it.
void WindowToImage(SDL_Window* window, SDL_Renderer* renderer, SDL_Rect r, int width, int height, int wx,
                   int wy, int* x, int* y) {
  // Window coordinates to renderer pixels (they differ on high-density displays).
  int ww = 1, wh = 1, ow = 1, oh = 1;
  SDL_GetWindowSize(window, &ww, &wh);
  OutputSize(window, renderer, &ow, &oh);
  if (ww > 0 && wh > 0) {
    wx = (int)((long)wx * ow / ww);
    wy = (int)((long)wy * oh / wh);
  }
  *x = (int)SDL_floor((wx - r.x) * (double)width / r.w);
  *y = (int)SDL_floor((wy - r.y) * (double)height / r.h);
}

// SDL's button number -> our bit: 0 left, 1 right, 2 middle, 3 and 4 the side buttons.
int ButtonBit(int button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 4;
    case SDL_BUTTON_X1: return 8;
    case SDL_BUTTON_X2: return 16;
    default: return 0;
  }
}

// SDL scancode -> DirectInput key code.
unsigned char dikBySdl[SDL_NUM_SCANCODES];

void FillKeyMap() {
  std::memset(dikBySdl, 0, sizeof dikBySdl);
  static const struct { SDL_Scancode sdl; unsigned char dik; } map[] = {
      {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03},
      {SDL_SCANCODE_3, 0x04}, {SDL_SCANCODE_4, 0x05}, {SDL_SCANCODE_5, 0x06},
      {SDL_SCANCODE_6, 0x07}, {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09},
      {SDL_SCANCODE_9, 0x0A}, {SDL_SCANCODE_0, 0x0B}, {SDL_SCANCODE_MINUS, 0x0C},
      {SDL_SCANCODE_EQUALS, 0x0D}, {SDL_SCANCODE_BACKSPACE, 0x0E}, {SDL_SCANCODE_TAB, 0x0F},
      {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_E, 0x12},
      {SDL_SCANCODE_R, 0x13}, {SDL_SCANCODE_T, 0x14}, {SDL_SCANCODE_Y, 0x15},
      {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_I, 0x17}, {SDL_SCANCODE_O, 0x18},
      {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_LEFTBRACKET, 0x1A},
      {SDL_SCANCODE_RIGHTBRACKET, 0x1B}, {SDL_SCANCODE_RETURN, 0x1C},
      {SDL_SCANCODE_LCTRL, 0x1D}, {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_S, 0x1F},
      {SDL_SCANCODE_D, 0x20}, {SDL_SCANCODE_F, 0x21}, {SDL_SCANCODE_G, 0x22},
      {SDL_SCANCODE_H, 0x23}, {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25},
      {SDL_SCANCODE_L, 0x26}, {SDL_SCANCODE_SEMICOLON, 0x27},
      {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29},
      {SDL_SCANCODE_LSHIFT, 0x2A}, {SDL_SCANCODE_BACKSLASH, 0x2B}, {SDL_SCANCODE_Z, 0x2C},
      {SDL_SCANCODE_X, 0x2D}, {SDL_SCANCODE_C, 0x2E}, {SDL_SCANCODE_V, 0x2F},
      {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_M, 0x32},
      {SDL_SCANCODE_COMMA, 0x33}, {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35},
      {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_KP_MULTIPLY, 0x37},
      {SDL_SCANCODE_LALT, 0x38}, {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_CAPSLOCK, 0x3A},
      {SDL_SCANCODE_F1, 0x3B}, {SDL_SCANCODE_F2, 0x3C}, {SDL_SCANCODE_F3, 0x3D},
      {SDL_SCANCODE_F4, 0x3E}, {SDL_SCANCODE_F5, 0x3F}, {SDL_SCANCODE_F6, 0x40},
      {SDL_SCANCODE_F7, 0x41}, {SDL_SCANCODE_F8, 0x42}, {SDL_SCANCODE_F9, 0x43},
      {SDL_SCANCODE_F10, 0x44}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
      {SDL_SCANCODE_SCROLLLOCK, 0x46}, {SDL_SCANCODE_KP_7, 0x47}, {SDL_SCANCODE_KP_8, 0x48},
      {SDL_SCANCODE_KP_9, 0x49}, {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_KP_4, 0x4B},
      {SDL_SCANCODE_KP_5, 0x4C}, {SDL_SCANCODE_KP_6, 0x4D}, {SDL_SCANCODE_KP_PLUS, 0x4E},
      {SDL_SCANCODE_KP_1, 0x4F}, {SDL_SCANCODE_KP_2, 0x50}, {SDL_SCANCODE_KP_3, 0x51},
      {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53}, {SDL_SCANCODE_F11, 0x57},
      {SDL_SCANCODE_F12, 0x58}, {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_RCTRL, 0x9D},
      {SDL_SCANCODE_KP_DIVIDE, 0xB5}, {SDL_SCANCODE_RALT, 0xB8}, {SDL_SCANCODE_PAUSE, 0xC5},
      {SDL_SCANCODE_HOME, 0xC7}, {SDL_SCANCODE_UP, 0xC8}, {SDL_SCANCODE_PAGEUP, 0xC9},
      {SDL_SCANCODE_LEFT, 0xCB}, {SDL_SCANCODE_RIGHT, 0xCD}, {SDL_SCANCODE_END, 0xCF},
      {SDL_SCANCODE_DOWN, 0xD0}, {SDL_SCANCODE_PAGEDOWN, 0xD1}, {SDL_SCANCODE_INSERT, 0xD2},
      {SDL_SCANCODE_DELETE, 0xD3}, {SDL_SCANCODE_LGUI, 0xDB}, {SDL_SCANCODE_RGUI, 0xDC},
      {SDL_SCANCODE_APPLICATION, 0xDD},
  };
  for (const auto& m : map) dikBySdl[m.sdl] = m.dik;
}

// OpenGL drawn by the processor (Mesa's llvmpipe or softpipe: a virtual X
// server, a machine without a graphics driver) spends more on one textured
// quad than the whole picture costs, and keeps two more threads busy; SDL's
// own renderer then copies the picture straight into the window instead.
bool IsSoftwareOpenGlName(const char* name) {
  return name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") ||
                  std::strstr(name, "Software Rasterizer"));
}

// The GL_RENDERER of the current OpenGL context, or null.
const char* CurrentOpenGlName() {
  using GetStringFn = const unsigned char* (*)(unsigned);
  auto getString = (GetStringFn)SDL_GL_GetProcAddress("glGetString");
  if (!getString || !SDL_GL_GetCurrentContext()) return nullptr;
  return (const char*)getString(0x1F01);  // GL_RENDERER
}

bool IsSoftwareOpenGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0)
    return false;
  return IsSoftwareOpenGlName(CurrentOpenGlName());
}

// SDL_RENDER_DRIVER set by the user is obeyed as it stands.
bool RenderDriverChosen() {
  const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  return chosen && *chosen;
}

// How the accelerated renderer would draw, asked in this process: it maps the
// OpenGL stack. SDL's accelerated renderer is its OpenGL one where an OpenGL
// context can be made, so such a context's name answers; only without one is
// the renderer itself made (it may then find OpenGL ES, or nothing).
int ProbeOpenGlHere() {
  if (SDL_Window* window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL)) {
    SDL_GLContext context = SDL_GL_CreateContext(window);
    const char* name = context ? CurrentOpenGlName() : nullptr;
    if (name) return IsSoftwareOpenGlName(name) ? OpenGlSoftware : OpenGlHardware;
    SDL_DestroyWindow(window);
  }
  SDL_Window* window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
  if (!window) return OpenGlUnknown;
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!renderer) return OpenGlNone;
  return IsSoftwareOpenGl(renderer) ? OpenGlSoftware : OpenGlHardware;
}

// Threads of this process, counted in /proc/self/task (-1 when unknown).
int CountThreads() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  int count = 0;
  while (dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

// Asking whether OpenGL is drawn by the processor maps the whole OpenGL stack
// (with Mesa's llvmpipe about 50 MB resident, LLVM most of it) and costs half
// a second; the answer alone is wanted. A child process asks, beside the
// window's opening and the loading of the interface, and ends with its
// mappings. It is forked only while this process has no other thread, which
// a fork could leave holding a lock for ever.
void StartOpenGlProbe() {
  if (Sdl.probePid >= 0 || Sdl.openGl != OpenGlUnknown || RenderDriverChosen() || CountThreads() != 1) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    // Only the answer's pipe is kept: the instance lock and the like stay the parent's alone.
    int answerFd = fds[1] == 3 ? 3 : dup2(fds[1], 3);
    if (answerFd != 3) _exit(1);
    close_range(4, ~0u, 0);
    // The parent's ending handlers would keep it alive through SIGTERM.
    for (int ending : {SIGINT, SIGTERM, SIGHUP}) signal(ending, SIG_DFL);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    char answer = (char)(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? ProbeOpenGlHere() : OpenGlUnknown);
    ssize_t written = write(3, &answer, 1);
    _exit(written == 1 ? 0 : 1);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  Sdl.probePid = pid;
  Sdl.probeFd = fds[0];
}

// Ends the probe: its answer is taken when given in time, else it is killed.
void EndOpenGlProbe(int waitMs) {
  if (Sdl.probePid < 0) return;
  const Uint64 until = SDL_GetTicks64() + (Uint64)waitMs;
  char answer = (char)OpenGlUnknown;
  for (;;) {
    Uint64 now = SDL_GetTicks64();
    pollfd ready = {Sdl.probeFd, POLLIN, 0};
    int polled = poll(&ready, 1, now >= until ? 0 : (int)(until - now));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 1 && read(Sdl.probeFd, &answer, 1) != 1) answer = (char)OpenGlUnknown;
    break;
  }
  if (answer == (char)OpenGlUnknown) kill(Sdl.probePid, SIGKILL);
  while (waitpid(Sdl.probePid, nullptr, 0) < 0 && errno == EINTR) {
  }
  close(Sdl.probeFd);
  Sdl.probePid = -1;
  Sdl.probeFd = -1;
  if (answer >= OpenGlHardware && answer <= OpenGlNone) Sdl.openGl = answer;
}

// A renderer for the window: accelerated unless that means OpenGL drawn by
// the processor, else SDL's own.
SDL_Renderer* MakeRenderer(SDL_Window* window, bool vsync) {
  SDL_Renderer* renderer = nullptr;
  const bool chosen = RenderDriverChosen();
  if (!chosen) EndOpenGlProbe(OpenGlProbeWaitMs);
  if (chosen || Sdl.openGl == OpenGlHardware || Sdl.openGl == OpenGlUnknown)
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | (vsync ? SDL_RENDERER_PRESENTVSYNC : 0));
  if (renderer && !chosen && Sdl.openGl == OpenGlUnknown) {
    // No probe answered: asked here, at the cost of the mappings.
    Sdl.openGl = IsSoftwareOpenGl(renderer) ? OpenGlSoftware : OpenGlHardware;
    if (Sdl.openGl == OpenGlSoftware) {
      SDL_DestroyRenderer(renderer);
      renderer = nullptr;
    }
  }
  if (!renderer) {
    // Else the window's own surface is itself drawn through OpenGL.
    if (!chosen) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  }
  return renderer;
}

// Xlib ends the process with exit() when the display connection is lost.
// The worker threads are then still parked on their condition variables, and
// destroying those at exit waits for ever: the program would hang instead of
// ending. With the window still open at exit the display is gone (or a
// library gave up), so the process ends here, before any static destructor.
void EndWithWindowOpen() {
  if (!Sdl.window) return;
  std::fflush(nullptr);
  _exit(1);
}

int Open(const PlatformConfig& config) {
  if (config.singleInstance) {
    int lock = AcquireInstanceLock();
    if (lock == InstanceRunning) {
      SetPlatformError("another VJ vorel is already running");
      return -1;
    }
    if (lock == InstanceNoLockPlace)
      std::fprintf(stderr, "vj-vorel: no private folder for the single-instance lock; a second instance is not kept out\n");
  }
  // The program ends on SIGINT and SIGTERM itself, after fading the sound
  // (WatchEndSignals); SDL's handlers would end the loop at once.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // SDL falls back to an invisible "offscreen" driver when there is no
  // display; a show that nobody can see must fail instead.
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  bool driverChosen = driver && *driver;
  if (!driverChosen && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    SetPlatformError("no display to open the window on (DISPLAY is not set)");
    ReleaseInstanceLock();
    return -1;
  }
  StartOpenGlProbe();
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    char text[256];
    std::snprintf(text, sizeof text, "cannot open a window (no display?): %s", SDL_GetError());
    SetPlatformError(text);
    EndOpenGlProbe(0);
    ReleaseInstanceLock();
    return -1;
  }
  const char* current = SDL_GetCurrentVideoDriver();
  if (!driverChosen && current &&
      (std::strcmp(current, "offscreen") == 0 || std::strcmp(current, "dummy") == 0)) {
    SetPlatformError("no display to open the window on");
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    EndOpenGlProbe(0);
    ReleaseInstanceLock();
    return -1;
  }
  Uint32 flags = SDL_WINDOW_SHOWN;
  if (config.style == 2) flags |= SDL_WINDOW_BORDERLESS;
  if (config.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (!config.windowed) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  char title[512];
  TextToUtf8(config.title, title, sizeof title);
  // Desktop full screen covers the monitor the window is placed on.
  int position = SDL_WINDOWPOS_CENTERED;
  if (config.display >= 0) {
    const int displays = SDL_GetNumVideoDisplays();
    int display = config.display;
    if (display >= displays) {
      std::fprintf(stderr,
                   "vj-vorel: there is no monitor %d: the desktop has %d (numbered from 0, "
                   "see --list-displays); the show goes on monitor 0\n",
                   display, displays);
      display = 0;
    }
    position = (int)SDL_WINDOWPOS_CENTERED_DISPLAY(display);
  }
  Sdl.window = SDL_CreateWindow(title, position, position, ScreenWidth, ScreenHeight, flags);
  if (!Sdl.window) {
    char text[256];
    std::snprintf(text, sizeof text, "cannot create the window: %s", SDL_GetError());
    SetPlatformError(text);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    EndOpenGlProbe(0);
    ReleaseInstanceLock();
    return -1;
  }
  // The renderer is made by MakeRenderers, once the probe has answered.
  ApplyIcon(Sdl.window);
  FillKeyMap();
  static bool endsQuicklyOnLostDisplay = false;
  if (!endsQuicklyOnLostDisplay) endsQuicklyOnLostDisplay = std::atexit(EndWithWindowOpen) == 0;
  Sdl.outputDisplay = SDL_GetWindowDisplayIndex(Sdl.window);
  if (Sdl.outputDisplay < 0) Sdl.outputDisplay = 0;
  return 0;
}

void ClosePreview();

// The one error line for a failed SDL call: what failed, then SDL's reason.
void SetSdlError(const char* what) {
  char text[256];
  std::snprintf(text, sizeof text, "%s: %s", what, SDL_GetError());
  SetPlatformError(text);
}

// The preview window's renderer and texture; -1 with the error set.
int ReadyPreview() {
  Sdl.previewRenderer = MakeRenderer(Sdl.previewWindow, false);
  if (Sdl.previewRenderer)
    Sdl.previewTexture = SDL_CreateTexture(Sdl.previewRenderer, kPictureFormat,
                                           SDL_TEXTUREACCESS_STREAMING, Sdl.previewWidth, Sdl.previewHeight);
  if (Sdl.previewTexture) return 0;
  SetSdlError("cannot open the preview window");
  return -1;
}

// The renderers of the window and of the preview, where not made yet.
int MakeRenderers() {
  if (!Sdl.window) return -1;
  if (!Sdl.renderer && !Sdl.drawsToSurface && !RenderDriverChosen()) {
    EndOpenGlProbe(OpenGlProbeWaitMs);
    if (Sdl.openGl == OpenGlSoftware || Sdl.openGl == OpenGlNone) {
      // SDL's own renderer would copy the picture into this same surface,
      // from a texture it had first been copied into.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      if (!SDL_GetWindowSurface(Sdl.window)) {
        SetSdlError("cannot draw into the window");
        return -1;
      }
      Sdl.drawsToSurface = 1;
    }
  }
  if (!Sdl.renderer && !Sdl.drawsToSurface) {
    Sdl.renderer = MakeRenderer(Sdl.window, true);
    if (Sdl.renderer)
      Sdl.screenTexture = SDL_CreateTexture(Sdl.renderer, kPictureFormat,
                                            SDL_TEXTUREACCESS_STREAMING, ScreenWidth, ScreenHeight);
    if (!Sdl.renderer || !Sdl.screenTexture) {
      SetSdlError("cannot draw into the window");
      if (Sdl.renderer) SDL_DestroyRenderer(Sdl.renderer);
      Sdl.renderer = nullptr;
      Sdl.screenTexture = nullptr;
      return -1;
    }
  }
  if (Sdl.previewWindow && !Sdl.previewRenderer && ReadyPreview() != 0) {
    std::fprintf(stderr, "vj-vorel: no preview window: %s\n", PlatformLastError());
    ClosePreview();
  }
  return 0;
}

void ClosePreview() {
  if (Sdl.previewTexture) SDL_DestroyTexture(Sdl.previewTexture);
  if (Sdl.previewRenderer) SDL_DestroyRenderer(Sdl.previewRenderer);
  if (Sdl.previewWindow) SDL_DestroyWindow(Sdl.previewWindow);
  Sdl.previewTexture = nullptr;
  Sdl.previewRenderer = nullptr;
  Sdl.previewWindow = nullptr;
}

void Close() {
  EndOpenGlProbe(0);
  ClosePreview();
  TakeBackBufferHome();
  if (Sdl.pictureSurface) SDL_FreeSurface(Sdl.pictureSurface);
  if (Sdl.screenTexture) SDL_DestroyTexture(Sdl.screenTexture);
  if (Sdl.renderer) SDL_DestroyRenderer(Sdl.renderer);
  if (Sdl.window) {
    SDL_DestroyWindow(Sdl.window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }
  ReleaseInstanceLock();
  Sdl = SdlState();
}

void SetTitle(const char* title) {
  if (!Sdl.window) return;
  char utf8[512];
  TextToUtf8(title, utf8, sizeof utf8);
  SDL_SetWindowTitle(Sdl.window, utf8);
}

void SetIcon() {
  if (Sdl.window) ApplyIcon(Sdl.window);
  if (Sdl.previewWindow) ApplyIcon(Sdl.previewWindow);
}

// A monitor went away: the output window on it moves to the first one left.
void DisplayGone(int gone) {
  if (Sdl.outputDisplay == gone) {
    const bool full = SDL_GetWindowFlags(Sdl.window) & SDL_WINDOW_FULLSCREEN;
    if (full) SDL_SetWindowFullscreen(Sdl.window, 0);
    SDL_SetWindowPosition(Sdl.window, (int)SDL_WINDOWPOS_CENTERED_DISPLAY(0), (int)SDL_WINDOWPOS_CENTERED_DISPLAY(0));
    if (full) SDL_SetWindowFullscreen(Sdl.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    Sdl.outputDisplay = 0;
    SayOutputMoved(gone, 0);
  } else if (Sdl.outputDisplay > gone) {
    --Sdl.outputDisplay;  // the monitors after it move up one number
  }
}

int PollWindow() {
  if (!Sdl.window) return -1;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: Sdl.windowClosed = 1; break;
      case SDL_DISPLAYEVENT:
        if (e.display.event == SDL_DISPLAYEVENT_DISCONNECTED) DisplayGone((int)e.display.display);
        break;
      case SDL_WINDOWEVENT:
        if (Sdl.previewWindow && e.window.windowID == SDL_GetWindowID(Sdl.previewWindow)) {
          // Closing the preview leaves the show running on the output.
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            ClosePreview();
            break;
          }
        } else {
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) Sdl.windowClosed = 1;
          if (e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) Sdl.outputDisplay = e.window.data1;
        }
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
          Sdl.windowActive = 1;
          Sdl.focusLostAt = -1;
        }
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          Sdl.windowActive = 0;
          Sdl.focusLostAt = (int)(SDL_GetTicks64() & 0x7FFFFFFF);
        }
        break;
      case SDL_KEYDOWN:
        // A tap shorter than a frame still counts as one press; auto-repeat
        // adds nothing, the key is down already.
        if (e.key.keysym.scancode < SDL_NUM_SCANCODES && dikBySdl[e.key.keysym.scancode])
          NoteKeyPress(dikBySdl[e.key.keysym.scancode]);
        break;
      case SDL_MOUSEBUTTONDOWN:
        // A click shorter than a frame (a touchpad's tap) likewise.
        NoteButtonPress(ButtonBit(e.button.button));
        break;
      case SDL_MOUSEWHEEL:
        Sdl.wheelNotches += e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        break;
      default: break;
    }
  }
  return Sdl.windowClosed ? -1 : 0;
}

int IsActive() {
  if (!Sdl.window) return 0;
  // Keys work in either window.
  const bool preview = Sdl.previewWindow && (SDL_GetWindowFlags(Sdl.previewWindow) & SDL_WINDOW_INPUT_FOCUS);
  return (SDL_GetWindowFlags(Sdl.window) & SDL_WINDOW_INPUT_FOCUS) || preview || Sdl.windowActive ? 1 : 0;
}

void ShowPointer(int visible) {
  if (Sdl.window) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

int SwitchWindowMode(int windowed) {
  if (!Sdl.window) return -1;
  if (SDL_SetWindowFullscreen(Sdl.window, windowed ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
    return -1;
  if (windowed) SDL_SetWindowSize(Sdl.window, ScreenWidth, ScreenHeight);
  return 0;
}

void SetStyle(int style, int resizable) {
  if (!Sdl.window) return;
  SDL_SetWindowBordered(Sdl.window, style == 2 ? SDL_FALSE : SDL_TRUE);
  SDL_SetWindowResizable(Sdl.window, resizable ? SDL_TRUE : SDL_FALSE);
}

// The back buffer as a surface of the window surface's format, made again
// only when either changes.
SDL_Surface* PictureSurface(uint32_t* pixels, Uint32 format) {
  SDL_Surface* s = Sdl.pictureSurface;
  if (s && s->pixels == pixels && s->format->format == format) return s;
  if (s) SDL_FreeSurface(s);
  Sdl.pictureSurface =
      SDL_CreateRGBSurfaceWithFormatFrom(pixels, ScreenWidth, ScreenHeight, 32, ScreenWidth * 4, format);
  return Sdl.pictureSurface;
}

int PresentToSurface() {
  // Drawn in place: SDL refuses the update if the window changed size since.
  if (Sdl.backSurface) return SDL_UpdateWindowSurface(Sdl.window) == 0 ? 0 : -1;
  SDL_Surface* out = SDL_GetWindowSurface(Sdl.window);
  int w = 0, h = 0;
  uint32_t* pixels = GetImagePixels(BackBuffer, &w, &h);
  if (!out || !pixels || w != ScreenWidth || h != ScreenHeight) return -1;
  const SDL_Rect dest = PictureRect();
  // Our pixels are 0x??RRGGBB words, as the window's usual formats; others are converted.
  const Uint32 format = out->format->format;
  const bool same = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
  if (same && dest.x == 0 && dest.y == 0 && dest.w == ScreenWidth && dest.h == ScreenHeight &&
      out->w == ScreenWidth && out->h == ScreenHeight) {
    if (SDL_MUSTLOCK(out) && SDL_LockSurface(out) != 0) return -1;
    for (int y = 0; y < ScreenHeight; ++y)
      std::memcpy((char*)out->pixels + (size_t)y * out->pitch, pixels + (size_t)y * ScreenWidth, ScreenWidth * 4);
    if (SDL_MUSTLOCK(out)) SDL_UnlockSurface(out);
  } else {
    SDL_Surface* picture = PictureSurface(pixels, same ? format : (Uint32)SDL_PIXELFORMAT_RGB888);
    if (!picture) return -1;
    if (dest.x > 0 || dest.y > 0 || dest.w < out->w || dest.h < out->h) SDL_FillRect(out, nullptr, 0);
    // Stretched with the same linear filter as SDL's renderer uses.
    SDL_Rect to = dest;
    if (same ? SDL_SoftStretchLinear(picture, nullptr, out, &to) != 0 : SDL_BlitScaled(picture, nullptr, out, &to) != 0)
      return -1;
  }
  return SDL_UpdateWindowSurface(Sdl.window) == 0 ? 0 : -1;
}

int Present() {
  if (Sdl.drawsToSurface) return PresentToSurface();
  if (!Sdl.renderer || !Sdl.screenTexture) return -1;
  int w = 0, h = 0;
  uint32_t* pixels = GetImagePixels(BackBuffer, &w, &h);
  if (pixels && w == ScreenWidth && h == ScreenHeight)
    SDL_UpdateTexture(Sdl.screenTexture, nullptr, pixels, ScreenWidth * 4);
  SDL_Rect dest = PictureRect();
  ClearAround(Sdl.renderer, dest);
  SDL_RenderCopy(Sdl.renderer, Sdl.screenTexture, nullptr, &dest);
  SDL_RenderPresent(Sdl.renderer);
  return 0;
}

int NowMs() { return (int)(SDL_GetTicks64() & 0x7FFFFFFFu); }

void Sleep(int ms) { SDL_Delay((Uint32)ms); }

int KeyStates(unsigned char states[256]) {
  std::memset(states, 0, 256);
  if (!Sdl.window) return -1;
  int now = (int)(SDL_GetTicks64() & 0x7FFFFFFF);
  int lost = Sdl.focusLostAt;
  if (lost >= 0 && now - lost >= 0 && now - lost < FocusGraceMs) {
    // Keys held when the focus went stay held until it comes back (SDL then
    // reads the real keyboard again) or the grace ends.
    std::memcpy(states, Sdl.lastKeys, 256);
  } else {
    int count = 0;
    const Uint8* sdl = SDL_GetKeyboardState(&count);
    for (int i = 0; i < count && i < SDL_NUM_SCANCODES; ++i)
      if (sdl[i] && dikBySdl[i]) states[dikBySdl[i]] = 1;
  }
  std::memcpy(Sdl.lastKeys, states, 256);
  return 0;
}

int MousePoint(int* x, int* y) {
  if (!Sdl.window) return -1;
  int wx = 0, wy = 0;
  SDL_GetMouseState(&wx, &wy);
  if (Sdl.previewWindow) {
    // The gestures act in the preview: elsewhere the pointer is off the picture.
    if (SDL_GetMouseFocus() != Sdl.previewWindow) {
      *x = *y = -1;
      return 0;
    }
    if (!Sdl.previewRenderer) return -1;
    SDL_Rect r = FitRect(Sdl.previewWindow, Sdl.previewRenderer, Sdl.previewWidth, Sdl.previewHeight, true);
    if (r.w <= 0 || r.h <= 0) return -1;
    WindowToImage(Sdl.previewWindow, Sdl.previewRenderer, r, Sdl.previewWidth, Sdl.previewHeight, wx, wy, x, y);
    return 0;
  }
  if (!Sdl.renderer && !Sdl.drawsToSurface) return -1;
  SDL_Rect r = PictureRect();
  if (r.w <= 0 || r.h <= 0) return -1;
  WindowToImage(Sdl.window, Sdl.renderer, r, ScreenWidth, ScreenHeight, wx, wy, x, y);
  return 0;
}

int MouseButtons() {
  if (!Sdl.window) return 0;
  Uint32 sdl = SDL_GetMouseState(nullptr, nullptr);
  int bits = 0;
  for (int button : {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE, SDL_BUTTON_X1, SDL_BUTTON_X2})
    if (sdl & SDL_BUTTON(button)) bits |= ButtonBit(button);
  return bits;
}

int TakeWheel() {
  int n = Sdl.wheelNotches;
  Sdl.wheelNotches = 0;
  return n;
}

int OpenPreview(const PlatformConfig& config, int width, int height) {
  if (!Sdl.window) return -1;
  const int displays = SDL_GetNumVideoDisplays();
  // Another monitor than the output's when there is one, for the performer's screen.
  int display = config.previewDisplay;
  if (display >= displays) {
    std::fprintf(stderr, "vj-vorel: there is no monitor %d for the preview: the desktop has %d (numbered from 0, "
                 "see --list-displays)\n", display, displays);
    display = -1;
  }
  if (display < 0 && displays > 1) display = Sdl.outputDisplay == 0 ? 1 : 0;
  int x = display >= 0 ? (int)SDL_WINDOWPOS_CENTERED_DISPLAY(display) : (int)SDL_WINDOWPOS_UNDEFINED, y = x;
  SDL_Rect bounds{};
  if ((display < 0 || display == Sdl.outputDisplay) && SDL_GetDisplayUsableBounds(Sdl.outputDisplay, &bounds) == 0) {
    // On the output's monitor: against the edge with more room beside the
    // output window, so that as little of either is covered as can be.
    int ox = 0, oy = 0, ow = 0, oh = 0;
    SDL_GetWindowPosition(Sdl.window, &ox, &oy);
    SDL_GetWindowSize(Sdl.window, &ow, &oh);
    const int left = ox - bounds.x, right = bounds.x + bounds.w - (ox + ow);
    x = left >= right ? bounds.x : bounds.x + bounds.w - width;
    y = bounds.y + (bounds.h - height) / 2;
    if (x < bounds.x) x = bounds.x;
    if (y < bounds.y) y = bounds.y;
  }
  char title[600], utf8[512];
  TextToUtf8(config.title, utf8, sizeof utf8);
  std::snprintf(title, sizeof title, "%s preview", utf8);
  Sdl.previewWindow = SDL_CreateWindow(title, x, y, width, height,
                                       SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  Sdl.previewWidth = width;
  Sdl.previewHeight = height;
  // Opened before the output's first picture, its renderer waits for the output's.
  const bool screenReady = Sdl.renderer || Sdl.drawsToSurface;
  if (!Sdl.previewWindow || (screenReady && ReadyPreview() != 0)) {
    if (!Sdl.previewWindow) SetSdlError("cannot open the preview window");
    ClosePreview();
    return -1;
  }
  ApplyIcon(Sdl.previewWindow);
  // The output window keeps the focus: the show goes on as before the preview opened.
  SDL_RaiseWindow(Sdl.window);
  return 0;
}

int PreviewOpen() { return Sdl.previewWindow ? 1 : 0; }

int PresentPreviewPixels(const uint32_t* pixels, int width, int height) {
  if (!Sdl.previewTexture) return -1;
  if (width == Sdl.previewWidth && height == Sdl.previewHeight)
    SDL_UpdateTexture(Sdl.previewTexture, nullptr, pixels, width * 4);
  SDL_Rect dest = FitRect(Sdl.previewWindow, Sdl.previewRenderer, Sdl.previewWidth, Sdl.previewHeight, true);
  ClearAround(Sdl.previewRenderer, dest);
  SDL_RenderCopy(Sdl.previewRenderer, Sdl.previewTexture, nullptr, &dest);
  SDL_RenderPresent(Sdl.previewRenderer);
  return 0;
}

int DisplayCount() { return SDL_GetNumVideoDisplays(); }
int CurrentOutputDisplay() { return Sdl.outputDisplay; }

int MoveOutput(int display) {
  if (!Sdl.window) return -1;
  // Full screen covers the monitor the window is on: leave it, move, enter it there.
  const bool full = SDL_GetWindowFlags(Sdl.window) & SDL_WINDOW_FULLSCREEN;
  if (full) SDL_SetWindowFullscreen(Sdl.window, 0);
  SDL_SetWindowPosition(Sdl.window, (int)SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                        (int)SDL_WINDOWPOS_CENTERED_DISPLAY(display));
  if (full) SDL_SetWindowFullscreen(Sdl.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  Sdl.outputDisplay = display;
  return 0;
}

// The display SDL would open a window on, without a window: -1 (with the
// platform error set) when there is none.
int StartVideoOnly() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (!(driver && *driver) && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    SetPlatformError("no display (DISPLAY is not set)");
    return -1;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    char text[256];
    std::snprintf(text, sizeof text, "cannot reach the display: %s", SDL_GetError());
    SetPlatformError(text);
    return -1;
  }
  return 0;
}

// alsa-lib's error handler, which prints to stderr by default.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

int InitSdlAudio() {
  snd_lib_error_set_handler(SilentAlsaError);
  // PulseAudio's "Monitor of ..." sources carry what an output plays; SDL
  // hides them unless asked. The user's own setting stands.
  setenv(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1", 0);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? 0 : -1;
}

int ListDisplays(void (*each)(const DisplayInfo& display, void* user), void* user) {
  if (StartVideoOnly() != 0) return -1;
  int count = SDL_GetNumVideoDisplays();
  if (count < 0) count = 0;
  for (int i = 0; i < count; ++i) {
    DisplayInfo info{};
    info.index = i;
    const char* name = SDL_GetDisplayName(i);
    std::snprintf(info.name, sizeof info.name, "%s", name ? name : "");
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(i, &bounds) == 0) {
      info.x = bounds.x;
      info.y = bounds.y;
      info.width = bounds.w;
      info.height = bounds.h;
    }
    if (each) each(info, user);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return count;
}

const SysBackend SdlBackend = {
    .open = Open,
    .close = Close,
    .setTitle = SetTitle,
    .setIcon = SetIcon,
    .processMessages = PollWindow,
    .isActive = IsActive,
    .setMouseVisible = ShowPointer,
    .changeWindowMode = SwitchWindowMode,
    .applyWindowStyle = SetStyle,
    .readyScreen = MakeRenderers,
    .prepareScreen = PrepareWindowSurface,
    .present = Present,
    .nowMs = NowMs,
    .sleepMs = Sleep,
    .keyStates = KeyStates,
    .mousePoint = MousePoint,
    .mouseButtons = MouseButtons,
    .takeWheel = TakeWheel,
    .openPreview = OpenPreview,
    .closePreview = ClosePreview,
    .previewOpen = PreviewOpen,
    .presentPreview = PresentPreviewPixels,
    .displayCount = DisplayCount,
    .outputDisplay = CurrentOutputDisplay,
    .moveOutput = MoveOutput,
};
