/* Small X helper of the bench, on the display in $DISPLAY.
 *   xprobe window            the largest viewable top-level window: "ID X Y W H"
 *   xprobe close ID          asks it to close, as the window manager's close button does
 *   xprobe keys ID X Y N     N key presses, each timed from the key event to the
 *                            changed pixel at X,Y (root coordinates); one line a press:
 *                            "INDEX MILLISECONDS damage|poll PRESSED" or "INDEX miss",
 *                            PRESSED the CLOCK_MONOTONIC time in ms the press was sent
 *   xprobe paint X Y RRGGBB  prints "ready", then, once the pixel at X,Y has
 *                            that colour, the CLOCK_MONOTONIC time in ms (60 s at most)
 *   xprobe changes X Y MS    how often the pixel at X,Y changed over MS ms, read
 *                            every 4 ms: a frozen picture counts 0
 * The pixel is read back from the server's frame buffer after every damage
 * notice on the window or any window inside it, and every 4 ms when none
 * comes (every 2 ms for paint), so what is timed is what a player would see
 * on the screen. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void sleep_ms(double ms) {
  struct timespec t = {(time_t)(ms / 1000), (long)((ms - (time_t)(ms / 1000) * 1000) * 1e6)};
  nanosleep(&t, NULL);
}

static unsigned long pixel_at(Display *display, Window root, int x, int y) {
  XImage *image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == NULL) return 0;
  unsigned long value = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return value;
}

static int largest_window(Display *display, Window root, XWindowAttributes *found_attributes, Window *found) {
  Window parent, *children = NULL;
  unsigned int count = 0;
  long best = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    if (attributes.map_state != IsViewable || attributes.class != InputOutput) continue;
    const long area = (long)attributes.width * attributes.height;
    if (area > best) {
      best = area;
      *found = children[i];
      *found_attributes = attributes;
    }
  }
  if (children) XFree(children);
  return best > 0;
}

static void watch_tree(Display *display, Window window) {
  XDamageCreate(display, window, XDamageReportNonEmpty);
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) watch_tree(display, children[i]);
  if (children) XFree(children);
}

/* Handles the pending events; returns how many were damage notices. */
static int drain(Display *display, int damage_event) {
  int damaged = 0;
  while (XPending(display)) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == damage_event + XDamageNotify) {
      XDamageSubtract(display, ((XDamageNotifyEvent *)&event)->damage, None, None);
      ++damaged;
    }
  }
  return damaged;
}

static int ignore_errors(Display *display, XErrorEvent *error) {
  (void)display;
  (void)error;
  return 0;
}

int main(int argc, char **argv) {
  Display *display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(display);
  if (argc == 2 && strcmp(argv[1], "window") == 0) {
    XWindowAttributes attributes = {0};
    Window window = None;
    if (!largest_window(display, root, &attributes, &window)) return 3;
    printf("%lu %d %d %d %d\n", window, attributes.x, attributes.y, attributes.width, attributes.height);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "close") == 0) {
    const Window window = strtoul(argv[2], NULL, 0);
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return 0;
  }
  if (argc == 6 && strcmp(argv[1], "keys") == 0) {
    const Window window = strtoul(argv[2], NULL, 0);
    const int x = atoi(argv[3]), y = atoi(argv[4]), presses = atoi(argv[5]);
    int damage_event, damage_error;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
      fprintf(stderr, "no DAMAGE extension\n");
      return 2;
    }
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym("x"));
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XWarpPointer(display, None, window, 0, 0, 0, 0, 20, 20);
    watch_tree(display, window);
    XSync(display, False);
    srand(7);
    const int fd = ConnectionNumber(display);
    for (int i = 0; i < presses; ++i) {
      /* A pause of 250-400 ms: the page is idle again, and the presses
       * fall on every phase of the engine's frame clock. */
      sleep_ms(250 + rand() % 150);
      drain(display, damage_event);
      const unsigned long before = pixel_at(display, root, x, y);
      const double pressed = now_ms();
      XTestFakeKeyEvent(display, key, True, CurrentTime);
      XTestFakeKeyEvent(display, key, False, CurrentTime);
      XFlush(display);
      double seen = -1;
      int by_damage = 0;
      while (now_ms() - pressed < 2000) {
        struct pollfd waiting = {fd, POLLIN, 0};
        const int woke = XPending(display) ? 1 : poll(&waiting, 1, 4);
        const int damaged = woke > 0 ? drain(display, damage_event) : 0;
        if (pixel_at(display, root, x, y) != before) {
          seen = now_ms();
          by_damage = damaged > 0;
          break;
        }
      }
      if (seen < 0) {
        printf("%d miss\n", i);
      } else {
        printf("%d %.3f %s %.3f\n", i, seen - pressed, by_damage ? "damage" : "poll", pressed);
      }
      fflush(stdout);
    }
    return 0;
  }
  if (argc == 5 && strcmp(argv[1], "paint") == 0) {
    const int x = atoi(argv[2]), y = atoi(argv[3]);
    const unsigned long wanted = strtoul(argv[4], NULL, 16);
    printf("ready\n");
    fflush(stdout);
    for (const double started = now_ms(); now_ms() - started < 60000; sleep_ms(2)) {
      if (pixel_at(display, root, x, y) == wanted) {
        printf("%.3f\n", now_ms());
        return 0;
      }
    }
    return 1;
  }
  if (argc == 5 && strcmp(argv[1], "changes") == 0) {
    const int x = atoi(argv[2]), y = atoi(argv[3]);
    const double length = atof(argv[4]);
    unsigned long last = pixel_at(display, root, x, y);
    int changes = 0;
    for (const double started = now_ms(); now_ms() - started < length; sleep_ms(4)) {
      const unsigned long pixel = pixel_at(display, root, x, y);
      if (pixel != last) ++changes;
      last = pixel;
    }
    printf("%d\n", changes);
    return 0;
  }
  fprintf(stderr, "usage: xprobe window | close ID | keys ID X Y N | paint X Y RRGGBB | changes X Y MS\n");
  return 2;
}
