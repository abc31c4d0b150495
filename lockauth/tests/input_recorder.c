/* An X client for the lock screen tests: a window filled with one colour
 * (magenta, so that a screenshot shows whether any of it is visible) that
 * records every key and button event it receives, one line each, to a file.
 *   input_recorder FILE [GRAB_SECONDS] [OPTION...]
 * GRAB_SECONDS: holds a grab of the keyboard for that long, writing "grabbed"
 * and "released" lines when it takes and gives it up. Options:
 *   --grab-pointer SECONDS  the same with the pointer ("pointer grabbed",
 *                           "pointer released")
 * SIGUSR1 gives up both grabs at once, however long they were to be held.
 *   --snatch                tries to take the keyboard and the pointer every
 *                           20 ms for good, letting go at once of what it
 *                           gets, and writes "took keyboard" or "took
 *                           pointer" each time one is taken
 *   --popup WxH+X+Y         an override-redirect window there (as a menu, a
 *                           tooltip or a notification daemon's bubble is),
 *                           mapped and raised now and again every second */
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void pause_ms(long ms)
{
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000 * 1000};
  nanosleep(&pause, NULL);
}

static volatile sig_atomic_t let_go;

static void on_usr1(int signal_number)
{
  (void)signal_number;
  let_go = 1;
}

static const unsigned int kPointerEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

/* Takes the keyboard (or the pointer), trying for a while since the window
 * may not be viewable yet. */
static int take(Display *display, Window window, int pointer)
{
  for (int tries = 0; tries < 100; ++tries) {
    int status = pointer ? XGrabPointer(display, window, False, kPointerEvents, GrabModeAsync, GrabModeAsync, None,
                                        None, CurrentTime)
                         : XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess)
      return 1;
    pause_ms(50);
  }
  return 0;
}

int main(int argc, char **argv)
{
  if (argc < 2) {
    fprintf(stderr, "usage: input_recorder FILE [GRAB_SECONDS] [--grab-pointer SECONDS] [--snatch] [--popup WxH+X+Y]\n");
    return 2;
  }
  double keyboard_for = 0, pointer_for = 0;
  int snatch = 0, popup = 0;
  int x = 0, y = 0;
  unsigned int width = 400, height = 300;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--grab-pointer") == 0 && i + 1 < argc)
      pointer_for = atof(argv[++i]);
    else if (strcmp(argv[i], "--snatch") == 0)
      snatch = 1;
    else if (strcmp(argv[i], "--popup") == 0 && i + 1 < argc) {
      popup = 1;
      XParseGeometry(argv[++i], &x, &y, &width, &height);
    } else
      keyboard_for = atof(argv[i]);
  }
  FILE *out = fopen(argv[1], "a");
  Display *display = XOpenDisplay(NULL);
  if (!out || !display) {
    fprintf(stderr, "input_recorder: cannot open %s\n", out ? "the display" : argv[1]);
    return 1;
  }
  setvbuf(out, NULL, _IOLBF, 0);
  struct sigaction usr1 = {.sa_handler = on_usr1};
  sigaction(SIGUSR1, &usr1, NULL);
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes = {.background_pixel = 0xff00ff, .override_redirect = popup ? True : False};
  Window window = XCreateWindow(display, RootWindow(display, screen), x, y, width, height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
  XSelectInput(display, window, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | ExposureMask);
  XClassHint hint = {"input-recorder", "input-recorder"};
  XSetClassHint(display, window, &hint);
  XStoreName(display, window, "input recorder");
  /* So that the window manager can tell the recorders apart. */
  const long pid = (long)getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  (const unsigned char *)&pid, 1);
  XMapRaised(display, window);
  XFlush(display);

  double keyboard_until = 0, pointer_until = 0;
  if (keyboard_for > 0 && take(display, window, 0)) {
    keyboard_until = now() + keyboard_for;
    fprintf(out, "grabbed\n");
  }
  if (pointer_for > 0 && take(display, window, 1)) {
    pointer_until = now() + pointer_for;
    fprintf(out, "pointer grabbed\n");
  }
  fprintf(out, "ready\n");

  const int fd = ConnectionNumber(display);
  double next_raise = now() + 1;
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress || event.type == KeyRelease) {
        const KeySym sym = XLookupKeysym(&event.xkey, 0);
        const char *name = XKeysymToString(sym);
        fprintf(out, "key %s %s\n", event.type == KeyPress ? "press" : "release", name ? name : "?");
      } else if (event.type == ButtonPress || event.type == ButtonRelease) {
        fprintf(out, "button %s %u\n", event.type == ButtonPress ? "press" : "release", event.xbutton.button);
      }
    }
    const double t = let_go ? 1e300 : now();
    if (keyboard_until > 0 && t >= keyboard_until) {
      XUngrabKeyboard(display, CurrentTime);
      XFlush(display);
      keyboard_until = 0;
      fprintf(out, "released\n");
    }
    if (pointer_until > 0 && t >= pointer_until) {
      XUngrabPointer(display, CurrentTime);
      XFlush(display);
      pointer_until = 0;
      fprintf(out, "pointer released\n");
    }
    if (snatch) {
      if (XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) {
        XUngrabKeyboard(display, CurrentTime);
        fprintf(out, "took keyboard\n");
      }
      if (XGrabPointer(display, window, False, kPointerEvents, GrabModeAsync, GrabModeAsync, None, None,
                       CurrentTime) == GrabSuccess) {
        XUngrabPointer(display, CurrentTime);
        fprintf(out, "took pointer\n");
      }
      XFlush(display);
    }
    if (popup && t >= next_raise) {
      XMapRaised(display, window);
      XFlush(display);
      next_raise = t + 1;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    struct timeval wait = {0, (snatch ? 20 : 50) * 1000};
    select(fd + 1, &readable, NULL, NULL, &wait);
  }
}
