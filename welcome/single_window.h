// One welcome window per display: the first program to own the X selection
// "_CORVANE_WELCOME" shows its window; a later one asks it to come forward
// and ends. The claim is one that excludes (x11/claim.h): of programs
// started together exactly one wins. A holder is given way to only when the
// server says it is a client of this user's (a stranger's selection is
// taken over). It needs nothing but the X connection GTK has
// already opened (no session bus, no round trip beyond the selection's).
#pragma once

#include <gtk/gtk.h>

namespace welcome {

class SingleWindow {
public:
  // Takes the selection for this program, or finds the program that holds it.
  SingleWindow();
  ~SingleWindow();
  SingleWindow(const SingleWindow&) = delete;
  SingleWindow& operator=(const SingleWindow&) = delete;
  SingleWindow(SingleWindow&&) = delete;
  SingleWindow& operator=(SingleWindow&&) = delete;

  // Whether another program shows the window.
  [[nodiscard]] bool openElsewhere() const { return other_ != 0; }
  // Asks that program to bring its window forward.
  void presentOpenWindow() const;
  // Brings `window` forward whenever a later program asks.
  void presentOnRequest(GtkWindow* window);

private:
  static GdkFilterReturn onEvent(GdkXEvent* xevent, GdkEvent* event, gpointer self);

  unsigned long atom_ = 0;
  unsigned long owner_ = 0;  // our window that owns the selection
  unsigned long other_ = 0;  // the other program's, when it owns it
  GtkWindow* window_ = nullptr;
};

}  // namespace welcome
