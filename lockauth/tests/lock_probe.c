/* An X client for the lock tests: it looks at the running lock, and does to
 * it what any other client of the display could.
 *   lock_probe grabs             prints whether the keyboard and the pointer
 *                                could be grabbed ("keyboard free", "pointer
 *                                held", ...; let go of at once); status 0
 *                                when both are held by someone else
 *   lock_probe poll SECONDS      tries both grabs every millisecond for that
 *                                long, letting go at once; prints how often
 *                                it got one
 *   lock_probe prompt            status 0 when the lock's cover is viewable,
 *                                the lock process's window in it too, and
 *                                its prompt up (the cover says so)
 *   lock_probe cover             the cover's state: "viewable WxH+X+Y
 *                                parent=overlay|root|other"
 *   lock_probe unmap | shrink | reparent | unmap-prompt
 *                                unmaps the cover, makes it 10x10, puts it
 *                                in a window of this client's (kept for a
 *                                second), or unmaps the prompt's window
 *   lock_probe raise SECONDS     a magenta override-redirect window over the
 *                                whole screen, raised every millisecond
 *                                (SECONDS 0: raised once, kept for a second)
 *   lock_probe own-selection PID SECONDS
 *                                takes the lock's selection and names PID on
 *                                it and on the root window, for that long
 *   lock_probe disguise SECONDS  names itself "lockauth-lock", makes itself
 *                                not dumpable (as a lock is), owns the
 *                                lock's selection and names itself on the
 *                                root window, covering and grabbing
 *                                nothing; prints "owned", sleeps that long
 *   lock_probe focus             prints the keyboard's focus: "none",
 *                                "pointer-root" or the window's id
 *   lock_probe covered VALUE     sets the root window's "covered" word
 *   lock_probe forge-covered SECONDS
 *                                for that long, every millisecond, sets the
 *                                "covered" word to the pid the root window
 *                                names, as if that lock had said it
 *   lock_probe send TEXT         sends TEXT and Return as made-up key events
 *                                (XSendEvent) to the cover and its prompt
 *   lock_probe unmap-overlay | destroy-overlay | lower-overlay | unshape-overlay
 *                                does that to the cover's parent, the
 *                                Composite overlay window (unshape: an empty
 *                                bounding shape)
 *   lock_probe destroy-cover | kill-cover
 *                                destroys the cover; disconnects its client
 *                                (KillClient)
 *   lock_probe fill-and-kill SECONDS
 *                                takes every client slot the server has,
 *                                disconnects the cover's client and takes
 *                                its slot too, for that long; prints
 *                                "full N" (its connections) once done
 *   lock_probe inside-prompt SECONDS
 *                                a magenta window inside the prompt's
 *                                window, made again each time it is gone,
 *                                for that long
 *   lock_probe shrink-prompt     makes the prompt's window 1x1
 *   lock_probe prompt-size       prints the prompt's window's size, "WxH"
 *   lock_probe raise-inside SECONDS
 *                                a magenta window inside the cover's parent,
 *                                raised every millisecond (made again if
 *                                it is destroyed) for that long
 *   lock_probe unmap-poll SECONDS
 *                                unmaps the cover 10 times a second, and
 *                                tries both grabs every millisecond, for
 *                                that long; prints how often it got one
 *   lock_probe squat SECONDS     takes the lock's selection every
 *                                millisecond for that long
 *   lock_probe steal PID         takes the lock's selection once, naming PID
 *                                on its window; prints "back MS" once
 *                                another client owns it again, "kept" if
 *                                none does within 5 s
 *   lock_probe owners SECONDS    prints how often the lock's selection
 *                                changed owner in that long
 *   lock_probe uncover-order SECONDS
 *                                prints "watching", then which goes first
 *                                as the lock ends, by the server's events:
 *                                "claim" (its selection given up) or
 *                                "cover" (its cover unmapped or destroyed);
 *                                "none" if neither within that long
 * Any request exits 3 once the server closes its connection. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <sys/select.h>
#include <xcb/composite.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int ignore_errors(Display *display, XErrorEvent *error)
{
  (void)display;
  (void)error;
  return 0;
}

static Window cover(Display *display)
{
  return XGetSelectionOwner(display, XInternAtom(display, "_LOCKAUTH_LOCK", False));
}

/* The first child of the cover: the lock process's window. */
static Window prompt_window(Display *display, Window parent)
{
  Window root, up, *children = NULL;
  unsigned int count = 0;
  Window found = None;
  if (parent && XQueryTree(display, parent, &root, &up, &children, &count) && count > 0)
    found = children[0];
  if (children)
    XFree(children);
  return found;
}

static Window parent_of(Display *display, Window window)
{
  Window root, up = None, *children = NULL;
  unsigned int count = 0;
  if (!window || !XQueryTree(display, window, &root, &up, &children, &count))
    return None;
  if (children)
    XFree(children);
  return up;
}

static Window magenta_window(Display *display, Window parent)
{
  XSetWindowAttributes attributes;
  attributes.override_redirect = True;
  attributes.background_pixel = 0xff00ff;
  Window window = XCreateWindow(display, parent, 0, 0, (unsigned)DisplayWidth(display, DefaultScreen(display)),
                                (unsigned)DisplayHeight(display, DefaultScreen(display)), 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(display, window);
  return window;
}

static int viewable(Display *display, Window window)
{
  XWindowAttributes attributes;
  return window && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

static int try_grabs(Display *display, int *keyboard, int *pointer)
{
  Window root = DefaultRootWindow(display);
  *keyboard = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
  *pointer = XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                          CurrentTime) == GrabSuccess;
  if (*keyboard)
    XUngrabKeyboard(display, CurrentTime);
  if (*pointer)
    XUngrabPointer(display, CurrentTime);
  XSync(display, False);
  return *keyboard || *pointer;
}

static void set_cardinal(Display *display, Window window, const char *name, unsigned long value)
{
  long item = (long)value;
  XChangeProperty(display, window, XInternAtom(display, name, False), XA_CARDINAL, 32, PropModeReplace,
                  (unsigned char *)&item, 1);
}

/* Owns the lock's selection with a window of its own, naming `pid` on it
   and on the root window; prints "owned" and sleeps `seconds`. */
static int own_selection(Display *display, Window root, unsigned long pid, unsigned seconds)
{
  Window window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  set_cardinal(display, window, "_LOCKAUTH_LOCK_PID", pid);
  set_cardinal(display, root, "_LOCKAUTH_LOCK_PID", pid);
  XSetSelectionOwner(display, XInternAtom(display, "_LOCKAUTH_LOCK", False), window, CurrentTime);
  XSync(display, False);
  printf("owned\n");
  fflush(stdout);
  sleep(seconds);
  return 0;
}

static void send_key(Display *display, Window window, KeySym symbol)
{
  XKeyEvent key;
  memset(&key, 0, sizeof key);
  key.display = display;
  key.window = window;
  key.root = DefaultRootWindow(display);
  key.subwindow = None;
  key.time = CurrentTime;
  key.same_screen = True;
  key.keycode = XKeysymToKeycode(display, symbol);
  key.type = KeyPress;
  XSendEvent(display, window, True, KeyPressMask, (XEvent *)&key);
  key.type = KeyRelease;
  XSendEvent(display, window, True, KeyReleaseMask, (XEvent *)&key);
}

/* The server closed this client's connection (KillClient): said by the
 * exit status, kDisconnected, so that a test learns it from the server's
 * deed and not from what the lock says it did. */
enum { kDisconnected = 3 };
static int disconnected(Display *display)
{
  (void)display;
  fprintf(stderr, "lock_probe: disconnected by the server\n");
  _exit(kDisconnected);
}

int main(int argc, char **argv)
{
  if (argc < 2) {
    fprintf(stderr, "usage: lock_probe REQUEST ... (the comment at the top lists them)\n");
    return 2;
  }
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "lock_probe: no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  XSetIOErrorHandler(disconnected);
  const char *what = argv[1];
  Window root = DefaultRootWindow(display);
  Window lock = cover(display);

  if (strcmp(what, "grabs") == 0) {
    int keyboard = 0, pointer = 0;
    try_grabs(display, &keyboard, &pointer);
    printf("keyboard %s pointer %s\n", keyboard ? "free" : "held", pointer ? "free" : "held");
    return keyboard || pointer;
  }
  if (strcmp(what, "poll") == 0 && argc > 2) {
    const double until = now() + atof(argv[2]);
    long got = 0;
    while (now() < until) {
      int keyboard = 0, pointer = 0;
      got += try_grabs(display, &keyboard, &pointer);
      usleep(1000);
    }
    printf("%ld\n", got);
    return 0;
  }
  if (strcmp(what, "prompt") == 0) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char *value = NULL;
    const int said = lock && XGetWindowProperty(display, lock, XInternAtom(display, "_LOCKAUTH_LOCK_PROMPT", False), 0, 1,
                                                False, XA_CARDINAL, &type, &format, &items, &left, &value) == Success &&
                     items == 1;
    if (value)
      XFree(value);
    return !(said && viewable(display, lock) && viewable(display, prompt_window(display, lock)));
  }
  if (strcmp(what, "cover") == 0) {
    XWindowAttributes attributes;
    Window up = None, top, *children = NULL;
    unsigned int count = 0;
    if (!lock || !XGetWindowAttributes(display, lock, &attributes) || !XQueryTree(display, lock, &top, &up, &children, &count))
      return 1;
    if (children)
      XFree(children);
    xcb_connection_t *connection = XGetXCBConnection(display);
    Window overlay = None;
    const xcb_query_extension_reply_t *composite = xcb_get_extension_data(connection, &xcb_composite_id);
    if (composite && composite->present) {
      free(xcb_composite_query_version_reply(connection, xcb_composite_query_version(connection, 0, 4), NULL));
      xcb_composite_get_overlay_window_reply_t *reply =
          xcb_composite_get_overlay_window_reply(connection, xcb_composite_get_overlay_window(connection, root), NULL);
      if (reply)
        overlay = reply->overlay_win;
      free(reply);
      xcb_composite_release_overlay_window(connection, root);
    }
    printf("%s %dx%d+%d+%d parent=%s\n", attributes.map_state == IsViewable ? "viewable" : "unmapped",
           attributes.width, attributes.height, attributes.x, attributes.y,
           up == overlay && overlay ? "overlay" : up == root ? "root" : "other");
    return 0;
  }
  if (strcmp(what, "unmap") == 0 || strcmp(what, "unmap-prompt") == 0) {
    XUnmapWindow(display, what[5] ? prompt_window(display, lock) : lock);
    XSync(display, False);
    return 0;
  }
  if (strcmp(what, "shrink") == 0) {
    XMoveResizeWindow(display, lock, 100, 100, 10, 10);
    XSync(display, False);
    return 0;
  }
  if (strcmp(what, "reparent") == 0) {
    Window holder = XCreateSimpleWindow(display, root, 0, 0, 20, 20, 0, 0, 0);
    XReparentWindow(display, lock, holder, 0, 0);
    XSync(display, False);
    sleep(1);
    return 0;
  }
  if (strcmp(what, "raise") == 0 && argc > 2) {
    Window window = magenta_window(display, root);
    if (atof(argv[2]) == 0) {
      XSync(display, False);
      sleep(1);
      return 0;
    }
    const double until = now() + atof(argv[2]);
    while (now() < until) {
      XRaiseWindow(display, window);
      XFlush(display);
      usleep(1000);
    }
    return 0;
  }
  if (strcmp(what, "own-selection") == 0 && argc > 3)
    return own_selection(display, root, strtoul(argv[2], NULL, 10), (unsigned)atoi(argv[3]));
  if (strcmp(what, "focus") == 0) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None)
      printf("none\n");
    else if (focus == PointerRoot)
      printf("pointer-root\n");
    else
      printf("0x%lx\n", (unsigned long)focus);
    return 0;
  }
  if (strcmp(what, "steal") == 0 && argc > 2) {
    const Atom selection = XInternAtom(display, "_LOCKAUTH_LOCK", False);
    Window window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    set_cardinal(display, window, "_LOCKAUTH_LOCK_PID", strtoul(argv[2], NULL, 10));
    XSetSelectionOwner(display, selection, window, CurrentTime);
    XSync(display, False);
    const double start = now();
    for (;;) {
      const long ms = (long)((now() - start) * 1000);
      if (XGetSelectionOwner(display, selection) != window) {
        printf("back %ld\n", ms);
        return 0;
      }
      if (ms > 5000) {
        printf("kept\n");
        return 0;
      }
      usleep(1000);
    }
  }
  if (strcmp(what, "disguise") == 0 && argc > 2) {
    prctl(PR_SET_NAME, "lockauth-lock", 0, 0, 0);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return own_selection(display, root, (unsigned long)getpid(), (unsigned)atoi(argv[2]));
  }
  if (strcmp(what, "covered") == 0 && argc > 2) {
    set_cardinal(display, root, "_LOCKAUTH_LOCK_COVERED", strtoul(argv[2], NULL, 10));
    XSync(display, False);
    return 0;
  }
  if (strcmp(what, "forge-covered") == 0 && argc > 2) {
    const double until = now() + atof(argv[2]);
    const Atom pid = XInternAtom(display, "_LOCKAUTH_LOCK_PID", False);
    while (now() < until) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char *value = NULL;
      if (XGetWindowProperty(display, root, pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &value) ==
              Success &&
          items == 1)
        set_cardinal(display, root, "_LOCKAUTH_LOCK_COVERED", (unsigned long)*(long *)value);
      if (value)
        XFree(value);
      XSync(display, False);
      usleep(1000);
    }
    return 0;
  }
  if (strncmp(what, "unmap-overlay", 14) == 0 || strcmp(what, "destroy-overlay") == 0 ||
      strcmp(what, "lower-overlay") == 0 || strcmp(what, "unshape-overlay") == 0) {
    Window overlay = parent_of(display, lock);
    if (!overlay || overlay == root)
      return 1;
    if (what[0] == 'u' && what[2] == 'm')
      XUnmapWindow(display, overlay);
    else if (what[0] == 'd')
      XDestroyWindow(display, overlay);
    else if (what[0] == 'l')
      XLowerWindow(display, overlay);
    else
      XShapeCombineRectangles(display, overlay, ShapeBounding, 0, 0, NULL, 0, ShapeSet, Unsorted);
    XSync(display, False);
    return 0;
  }
  if (strcmp(what, "destroy-cover") == 0 || strcmp(what, "kill-cover") == 0) {
    if (!lock)
      return 1;
    if (what[0] == 'd')
      XDestroyWindow(display, lock);
    else
      XKillClient(display, lock);
    XSync(display, False);
    return 0;
  }
  if (strcmp(what, "fill-and-kill") == 0 && argc > 2) {
    if (!lock)
      return 1;
    enum { kMost = 4096 };
    static Display* held[kMost];
    int count = 0;
    while (count < kMost && (held[count] = XOpenDisplay(NULL)) != NULL)
      ++count;
    XKillClient(display, lock);
    XSync(display, False);
    // The slot the lock had, taken before it can connect again.
    for (int tries = 0; tries < 100000 && count < kMost; ++tries)
      if ((held[count] = XOpenDisplay(NULL)) != NULL) {
        ++count;
        break;
      }
    printf("full %d\n", count);
    fflush(stdout);
    sleep((unsigned)atoi(argv[2]));
    return 0;
  }
  if (strcmp(what, "inside-prompt") == 0 && argc > 2) {
    const Window prompt = prompt_window(display, lock);
    if (!prompt)
      return 1;
    const time_t until = time(NULL) + atoi(argv[2]);
    while (time(NULL) < until) {
      Window inside = magenta_window(display, prompt);
      XMapRaised(display, inside);
      XSync(display, False);
      usleep(100000);
    }
    return 0;
  }
  if (strcmp(what, "shrink-prompt") == 0) {
    XMoveResizeWindow(display, prompt_window(display, lock), 50, 50, 1, 1);
    XSync(display, False);
    return 0;
  }
  if (strcmp(what, "prompt-size") == 0) {
    XWindowAttributes attributes;
    Window window = prompt_window(display, lock);
    if (!window || !XGetWindowAttributes(display, window, &attributes))
      return 1;
    printf("%dx%d+%d+%d\n", attributes.width, attributes.height, attributes.x, attributes.y);
    return 0;
  }
  if (strcmp(what, "raise-inside") == 0 && argc > 2) {
    Window parent = parent_of(display, lock);
    Window window = magenta_window(display, parent);
    const double until = now() + atof(argv[2]);
    while (now() < until) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, window, &attributes))
        window = magenta_window(display, parent);  /* taken away: again */
      XRaiseWindow(display, window);
      XFlush(display);
      usleep(1000);
    }
    return 0;
  }
  if (strcmp(what, "uncover-order") == 0 && argc > 2) {
    int event_base = 0, error_base = 0;
    if (!lock || !XFixesQueryExtension(display, &event_base, &error_base))
      return 1;
    const Atom selection = XInternAtom(display, "_LOCKAUTH_LOCK", False);
    XFixesSelectSelectionInput(display, root, selection,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSelectInput(display, lock, StructureNotifyMask);
    XSync(display, False);
    printf("watching\n");
    fflush(stdout);
    const double until = now() + atof(argv[2]);
    while (now() < until) {
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == event_base + XFixesSelectionNotify) {
          printf("claim\n");
          return 0;
        }
        if ((event.type == UnmapNotify || event.type == DestroyNotify) && event.xany.window == lock) {
          printf("cover\n");
          return 0;
        }
      }
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(ConnectionNumber(display), &readable);
      struct timeval wait = {0, 100000};
      select(ConnectionNumber(display) + 1, &readable, NULL, NULL, &wait);
    }
    printf("none\n");
    return 0;
  }
  if (strcmp(what, "unmap-poll") == 0 && argc > 2) {
    const double until = now() + atof(argv[2]);
    double next_unmap = 0;
    long got = 0;
    while (now() < until) {
      if (now() >= next_unmap) {
        XUnmapWindow(display, cover(display));
        next_unmap = now() + 0.1;
      }
      int keyboard = 0, pointer = 0;
      got += try_grabs(display, &keyboard, &pointer);
      usleep(1000);
    }
    printf("%ld\n", got);
    return 0;
  }
  if (strcmp(what, "squat") == 0 && argc > 2) {
    Window window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(display, "_LOCKAUTH_LOCK", False);
    const double until = now() + atof(argv[2]);
    while (now() < until) {
      if (XGetSelectionOwner(display, selection) != window)
        XSetSelectionOwner(display, selection, window, CurrentTime);
      XSync(display, False);
      usleep(1000);
    }
    return 0;
  }
  if (strcmp(what, "owners") == 0 && argc > 2) {
    const double until = now() + atof(argv[2]);
    Window last = cover(display);
    long changes = 0;
    while (now() < until) {
      Window owner = cover(display);
      if (owner != last)
        ++changes;
      last = owner;
      usleep(1000);
    }
    printf("%ld\n", changes);
    return 0;
  }
  if (strcmp(what, "send") == 0 && argc > 2) {
    Window targets[] = {lock, prompt_window(display, lock), root};
    for (size_t t = 0; t < sizeof targets / sizeof targets[0]; ++t) {
      if (!targets[t])
        continue;
      for (const char *c = argv[2]; *c; ++c) {
        char name[2] = {*c, 0};
        send_key(display, targets[t], XStringToKeysym(name));
      }
      send_key(display, targets[t], XK_Return);
    }
    XSync(display, False);
    return 0;
  }
  fprintf(stderr, "lock_probe: unknown request %s\n", what);
  return 2;
}
