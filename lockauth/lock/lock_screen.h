// The lock itself: a window over the whole screen, above everything, with
// the keyboard and the pointer grabbed on its own X connection, and the
// prompt that checks the user's password through lockauth's helper.
#pragma once

#include "helper_client.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace lockauth {

class LockScreen {
public:
  // Covers the screen at once and starts taking the grabs. `helper_path` is
  // lockauth's helper; `ready_fd`, when not -1, is closed once the cover is
  // painted and both grabs are held. Ends the main loop once a password is
  // accepted.
  LockScreen(std::string helperPath, int readyFd);
  ~LockScreen();
  LockScreen(const LockScreen&) = delete;
  LockScreen& operator=(const LockScreen&) = delete;
  LockScreen(LockScreen&&) = delete;
  LockScreen& operator=(LockScreen&&) = delete;

  // Whether a password was accepted.
  bool unlocked() const { return unlocked_; }

private:
  void build();
  void buildPrompt();
  void place();
  bool tryGrabs();
  bool takeMissingGrabs();
  void takeGrabsPromptly();
  void grabsChanged();
  void showState();
  bool onKey(GdkEventKey* event);
  void startCheck();
  void cancelCheck();
  void letGoOfHelper();
  bool readAnswer();
  void finishCheck(bool accepted, const std::vector<std::string>& messages);
  void clearReason();
  void updateIndicators();
  void sayCovered();
  void maybeReady();
  static GdkFilterReturn onRootEvent(GdkXEvent* xevent, GdkEvent* event, gpointer self);

  std::string helperPath_;
  int readyFd_;
  GtkWidget* cover_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* title_ = nullptr;
  GtkWidget* prompt_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* capsLock_ = nullptr;
  GtkWidget* layout_ = nullptr;
  GtkWidget* status_ = nullptr;
  bool keyboardHeld_ = false;
  bool pointerHeld_ = false;
  bool painted_ = false;
  bool unlocked_ = false;
  bool reasonShown_ = false;
  guint grabRetry_ = 0;
  guint promptIdle_ = 0;
  gint64 started_ = g_get_monotonic_time();
  // The check in progress.
  StartedCheck check_{-1, Helper{0, -1}};
  guint checkWatch_ = 0;
  guint reapTimer_ = 0;
  std::string reply_;
  std::vector<Helper> ending_;  // helpers let go of, reaped as they end
};

}  // namespace lockauth
