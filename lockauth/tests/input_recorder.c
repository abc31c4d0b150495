/* An X client for the lock screen tests: a window filled with one colour
 * (magenta, so that a screenshot shows whether any of it is visible) that
 * records every key and button event it receives, one line each, to a file.
 *   input_recorder FILE [GRAB_SECONDS]
 * With GRAB_SECONDS it also holds a grab of the keyboard for that long,
 * writing "grabbed" and "released" lines when it takes and gives it up. */
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
  if (argc < 2) {
    fprintf(stderr, "usage: input_recorder FILE [GRAB_SECONDS]\n");
    return 2;
  }
  FILE *out = fopen(argv[1], "a");
  Display *display = XOpenDisplay(NULL);
  if (!out || !display) {
    fprintf(stderr, "input_recorder: cannot open %s\n", out ? "the display" : argv[1]);
    return 1;
  }
  setvbuf(out, NULL, _IOLBF, 0);
  const int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 400, 300, 0, 0, 0xff00ff);
  XSelectInput(display, window, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | ExposureMask);
  XClassHint hint = {"input-recorder", "input-recorder"};
  XSetClassHint(display, window, &hint);
  XStoreName(display, window, "input recorder");
  /* So that the window manager can tell the recorders apart. */
  const long pid = (long)getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  (const unsigned char *)&pid, 1);
  XMapWindow(display, window);
  XFlush(display);

  const double grab_for = argc > 2 ? atof(argv[2]) : 0;
  double grab_until = 0;
  if (grab_for > 0) {
    /* The window may not be viewable yet: try until the grab holds. */
    for (int tries = 0; tries < 100; ++tries) {
      if (XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) {
        grab_until = now() + grab_for;
        fprintf(out, "grabbed\n");
        break;
      }
      struct timespec pause = {0, 50 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
  }
  fprintf(out, "ready\n");

  const int fd = ConnectionNumber(display);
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
    if (grab_until > 0 && now() >= grab_until) {
      XUngrabKeyboard(display, CurrentTime);
      XFlush(display);
      grab_until = 0;
      fprintf(out, "released\n");
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    struct timeval wait = {0, 50 * 1000};
    select(fd + 1, &readable, NULL, NULL, &wait);
  }
}
