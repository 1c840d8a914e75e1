/*
 * Reads the root window and the pointer's picture over one Xlib connection. The public functions
 * take a mutex and forward to a single X11Screen, which opens the display on first use. A grab
 * checks its region against the current root size, fetches an image through a reusable shared
 * segment or else by XGetImage, and has either one converted to opaque 32-bit pixels. The mutex
 * also covers the segment, its cut-down image and the noted error code, so the class must not be
 * called without it.
 */
#include "ui/x11_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <mutex>

namespace qxui {

namespace {

// Errors of our own connection (a refused shared segment) must not end the
// program: they are noted and the plain way is taken.
int g_lastError = 0;
int NoteError(Display*, XErrorEvent* e) {
  g_lastError = e->error_code;
  return 0;
}

class X11Screen {
 public:
  ~X11Screen() { Close(); }

  bool Open() {
    if (display_) return true;
    // One attempt only: without a display, later calls fail here at once instead of trying to
    // connect again.
    if (tried_) return false;
    tried_ = true;
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    root_ = DefaultRootWindow(display_);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) == True;
    int eventBase = 0, errorBase = 0;
    fixes_ = XFixesQueryExtension(display_, &eventBase, &errorBase) == True;
    return true;
  }

  bool RootSize(int* width, int* height) {
    if (!Open()) return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, root_, &a)) return false;
    *width = a.width;
    *height = a.height;
    return true;
  }

  bool Grab(int x, int y, int width, int height, uint32_t* out, int stride) {
    int rw = 0, rh = 0;
    if (width <= 0 || height <= 0 || !RootSize(&rw, &rh)) return false;
    // Written as a subtraction so that x + width cannot overflow. On a root 1920 pixels wide, a
    // width of 800 allows x from 0 to 1120.
    if (x < 0 || y < 0 || x > rw - width || y > rh - height) return false;
    XImage* image = nullptr;
    if (shm_ && EnsureShm(width, height)) {
      // The segment's image is cut to the region's size for this copy.
      shmImage_->width = width;
      shmImage_->height = height;
      // Rows are packed for the region: at 32 bits per pixel a width of 100 gives 400 bytes.
      // EnsureShm has made the segment at least this wide and high, so the copy fits.
      shmImage_->bytes_per_line = width * (shmImage_->bits_per_pixel / 8);
      if (XShmGetImage(display_, root_, shmImage_, x, y, AllPlanes)) image = shmImage_;
    }
    XImage* plain = nullptr;
    // Also reached when the shared copy fails for this one call; shm_ stays set, so the next grab
    // tries it again.
    if (!image) {
      plain = XGetImage(display_, root_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                        ZPixmap);
      image = plain;
    }
    if (!image) return false;
    const bool ok = Convert(image, width, height, out, stride);
    if (plain) XDestroyImage(plain);
    return ok;
  }

  bool Cursor(int* width, int* height, int* hotX, int* hotY, int* x, int* y, std::vector<uint32_t>* pixels) {
    if (!Open() || !fixes_) return false;
    XFixesCursorImage* c = XFixesGetCursorImage(display_);
    if (!c) return false;
    *width = c->width;
    *height = c->height;
    *hotX = c->xhot;
    *hotY = c->yhot;
    *x = c->x;
    *y = c->y;
    // The pixels come as unsigned longs holding premultiplied ARGB.
    pixels->resize(static_cast<size_t>(c->width) * c->height);
    for (size_t i = 0; i < pixels->size(); ++i) (*pixels)[i] = static_cast<uint32_t>(c->pixels[i]);
    XFree(c);
    return true;
  }

 private:
  bool EnsureShm(int width, int height) {
    // Both sides must fit: after 800 x 600, a 640 x 480 grab reuses the segment, but 600 x 800
    // makes a new one, which is then only 600 wide.
    if (shmImage_ && shmWidth_ >= width && shmHeight_ >= height) return true;
    FreeShm();
    const int screen = DefaultScreen(display_);
    shmImage_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                                nullptr, &shmInfo_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!shmImage_) return Refuse();
    shmInfo_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(shmImage_->bytes_per_line) * height, IPC_CREAT | 0600);
    if (shmInfo_.shmid < 0) return Refuse();
    shmInfo_.shmaddr = shmImage_->data = static_cast<char*>(shmat(shmInfo_.shmid, nullptr, 0));
    if (shmInfo_.shmaddr == reinterpret_cast<char*>(-1)) {
      shmInfo_.shmaddr = shmImage_->data = nullptr;
      return Refuse();
    }
    shmInfo_.readOnly = False;
    g_lastError = 0;
    XErrorHandler old = XSetErrorHandler(NoteError);
    const Status attached = XShmAttach(display_, &shmInfo_);
    // XShmAttach only queues the request. The sync brings the server's answer while NoteError is
    // installed; otherwise a refusal would reach the previous handler later.
    XSync(display_, False);
    XSetErrorHandler(old);
    // Marked for removal now: it goes with the last detach, also when the
    // program ends without one.
    shmctl(shmInfo_.shmid, IPC_RMID, nullptr);
    if (!attached || g_lastError != 0) return Refuse();
    // Set only once the server has accepted, so FreeShm sends no detach for a segment it refused.
    attached_ = true;
    shmWidth_ = width;
    shmHeight_ = height;
    return true;
  }

  // The server refused the segment (a remote display): the plain way from now on.
  bool Refuse() {
    FreeShm();
    shm_ = false;
    return false;
  }

  void FreeShm() {
    if (attached_) {
      XShmDetach(display_, &shmInfo_);
      XSync(display_, False);
      attached_ = false;
    }
    if (shmInfo_.shmaddr) shmdt(shmInfo_.shmaddr);
    // An id without an address means that shmat failed, before EnsureShm got to its own removal
    // mark; the segment would otherwise outlive the program.
    if (shmInfo_.shmid >= 0 && shmInfo_.shmaddr == nullptr) shmctl(shmInfo_.shmid, IPC_RMID, nullptr);
    shmInfo_ = XShmSegmentInfo{};
    // 0 is a valid segment id, so the zeroed struct needs -1 to mean none.
    shmInfo_.shmid = -1;
    if (shmImage_) {
      shmImage_->data = nullptr;
      XDestroyImage(shmImage_);
      shmImage_ = nullptr;
    }
    shmWidth_ = shmHeight_ = 0;
  }

  static bool Convert(XImage* image, int width, int height, uint32_t* out, int stride) {
    // This layout already matches the output, so each pixel only needs its unused top byte set to
    // opaque.
    if (image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
        image->blue_mask == 0xFF && image->byte_order == LSBFirst) {
      for (int y = 0; y < height; ++y) {
        const auto* src =
            reinterpret_cast<const uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
        uint32_t* dst = out + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) dst[x] = src[x] | 0xFF000000u;
      }
      return true;
    }
    // Any other visual, pixel by pixel through its masks.
    auto channel = [](unsigned long pixel, unsigned long mask) -> uint32_t {
      // An empty mask would keep the loop below from ending.
      if (mask == 0) return 0;
      int shift = 0;
      while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
      }
      // Scales the field to 0..255: for mask 0xF800 the shift is 11 and the mask becomes 31, so 31
      // gives 255 and 16 gives 131.
      const unsigned long v = (pixel >> shift) & mask;
      return static_cast<uint32_t>(v * 255 / mask);
    };
    for (int y = 0; y < height; ++y) {
      uint32_t* dst = out + static_cast<size_t>(y) * stride;
      for (int x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        dst[x] = 0xFF000000u | channel(p, image->red_mask) << 16 | channel(p, image->green_mask) << 8 |
                 channel(p, image->blue_mask);
      }
    }
    return true;
  }

  void Close() {
    if (!display_) return;
    FreeShm();
    XCloseDisplay(display_);
    display_ = nullptr;
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  bool tried_ = false;
  bool shm_ = false;
  bool fixes_ = false;
  XImage* shmImage_ = nullptr;
  XShmSegmentInfo shmInfo_{0, -1, nullptr, False};
  bool attached_ = false;
  int shmWidth_ = 0, shmHeight_ = 0;
};

std::mutex g_mutex;
X11Screen& Screen() {
  static X11Screen* screen = new X11Screen();  // kept to the end: no order of destruction at exit
  return *screen;
}

}  // namespace

bool X11RootSize(int* width, int* height) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Screen().RootSize(width, height);
}

bool X11GrabRoot(int x, int y, int width, int height, uint32_t* out, int stride) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Screen().Grab(x, y, width, height, out, stride);
}

bool X11Cursor(int* width, int* height, int* hotX, int* hotY, int* x, int* y, std::vector<uint32_t>* pixels) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Screen().Cursor(width, height, hotX, hotY, x, y, pixels);
}

}  // namespace qxui
