/* Acts on the application's window `main` the way a user on the desktop does, for the tests:
 *
 *   x_window close    asks the window to close, as a window manager's close button does
 *                     (a WM_DELETE_WINDOW message)
 *   x_window ctrl-K   presses Ctrl and the letter K (ctrl-w, ctrl-q) in the window through the XTEST
 *                     extension
 *   x_window click X Y  clicks the first mouse button at (X, Y) inside the window, through XTEST
 *   x_window shot        writes what the window shows to standard output as a binary PPM image
 *   x_window front       prints "front" when the window is the top one and holds the input focus,
 *                        else "behind"
 *   x_window cover       opens another window over the whole screen that takes the focus, prints
 *                        "ready" and keeps it open until ended by a signal
 *   x_window key TITLE KEY  gives the focus to the top-level window titled TITLE (a dialog of the
 *                        application) and presses KEY there (an X key name: Return, Escape)
 *
 * The window is found by its title "Vornako Reduri" and its class "vornako-reduri". Exits 1 when
 * there is no such window. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int is_main_window(Display *display, Window window) {
  XClassHint hint = {0};
  char *name = NULL;
  int found = XFetchName(display, window, &name) && strcmp(name, "Vornako Reduri") == 0 &&
              XGetClassHint(display, window, &hint) && strcmp(hint.res_name, "vornako-reduri") == 0;
  if (name) XFree(name);
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return found;
}

static Window find_main_window(Display *display) {
  Window root, parent, *children = NULL, found = 0;
  unsigned int count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned int i = 0; i < count && !found; i++) {
    if (is_main_window(display, children[i])) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

static Window find_titled_window(Display *display, const char *title) {
  Window root, parent, *children = NULL, found = 0;
  unsigned int count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned int i = 0; i < count && !found; i++) {
    char *name = NULL;
    if (XFetchName(display, children[i], &name) && strcmp(name, title) == 0) found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

static int press_in(Display *display, const char *title, const char *key) {
  Window window = find_titled_window(display, title);
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
  XWindowAttributes attributes;
  if (!window || !code || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 1;
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XSync(display, False);
  return 0;
}

static void close_window(Display *display, Window window) {
  XEvent event = {0};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
}

static void press_ctrl(Display *display, Window window, const char *letter) {
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  KeyCode w = XKeysymToKeycode(display, XStringToKeysym(letter));
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  XTestFakeKeyEvent(display, w, True, CurrentTime);
  XTestFakeKeyEvent(display, w, False, CurrentTime);
  XTestFakeKeyEvent(display, control, False, CurrentTime);
}

static void click(Display *display, Window window, int x, int y) {
  int root_x = 0, root_y = 0;
  Window child;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
}

static int shot(Display *display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 1;
  XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return 1;
  printf("P6\n%d %d\n255\n", image->width, image->height);
  for (int y = 0; y < image->height; y++) {
    for (int x = 0; x < image->width; x++) {
      unsigned long pixel = XGetPixel(image, x, y);
      unsigned char rgb[3] = {(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff};
      fwrite(rgb, 1, 3, stdout);
    }
  }
  XDestroyImage(image);
  return 0;
}

/* The last viewable child of the root is the one on top. */
static Window top_window(Display *display) {
  Window root, parent, *children = NULL, top = 0;
  unsigned int count = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
  for (unsigned int i = 0; i < count; i++) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) top = children[i];
  }
  if (children) XFree(children);
  return top;
}

static int holds_focus(Display *display, Window window) {
  Window focus = 0, root, parent, *children = NULL;
  int revert = 0;
  unsigned int count = 0;
  XGetInputFocus(display, &focus, &revert);
  while (focus && focus != PointerRoot && focus != window && focus != DefaultRootWindow(display)) {
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    focus = parent;
  }
  return focus == window;
}

static int front(Display *display, Window window) {
  puts(top_window(display) == window && holds_focus(display, window) ? "front" : "behind");
  return 0;
}

static _Noreturn void cover(Display *display) {
  Screen *screen = DefaultScreenOfDisplay(display);
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, WidthOfScreen(screen),
                                      HeightOfScreen(screen), 0, 0, 0);
  XStoreName(display, window, "Cover");
  XMapRaised(display, window);
  XSync(display, False);
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  puts("ready");
  fflush(stdout);
  for (;;) pause();
}

int main(int argc, char **argv) {
  Display *display = XOpenDisplay(NULL);
  if (!display || argc < 2) return 2;
  if (strcmp(argv[1], "cover") == 0 && argc == 2) cover(display);
  if (strcmp(argv[1], "key") == 0 && argc == 4) return press_in(display, argv[2], argv[3]);
  Window window = find_main_window(display);
  if (!window) return 1;
  if (strcmp(argv[1], "close") == 0 && argc == 2) close_window(display, window);
  else if (strncmp(argv[1], "ctrl-", 5) == 0 && strlen(argv[1]) == 6 && argc == 2) press_ctrl(display, window, argv[1] + 5);
  else if (strcmp(argv[1], "shot") == 0 && argc == 2) return shot(display, window);
  else if (strcmp(argv[1], "front") == 0 && argc == 2) return front(display, window);
  else if (strcmp(argv[1], "click") == 0 && argc == 4) click(display, window, atoi(argv[2]), atoi(argv[3]));
  else return 2;
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
