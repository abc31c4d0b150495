// The lock's prompt: a window over the whole screen inside the supervisor's
// cover, which checks the user's password through lockauth's helper. The
// supervisor holds the keyboard and the pointer and hands the keys over.
#pragma once

#include "helper_client.h"
#include "protocol.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace lockauth {

class LockScreen {
public:
  // Builds the prompt's window; it goes on the screen inside the
  // supervisor's cover once the supervisor names it on `channelFd`, the
  // supervisor's channel, which also brings the keys and says whether the
  // keyboard and the pointer are held. `helperPath` is lockauth's helper.
  // Ends the main loop once a password is accepted (after saying so on the
  // channel) or when the supervisor is gone.
  LockScreen(std::string helperPath, int channelFd);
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
  bool onChannel();
  void enterCover(unsigned long window);
  void injectKey(const lock_protocol::Record& record);
  void tell(unsigned int kind);
  void onPainted();
  void showState();
  bool onKey(GdkEventKey* event);
  void startCheck();
  void answer();
  void showChecking();
  void cancelCheck();
  void letGoOfHelper();
  bool readAnswer();
  void onMessage(const std::string& text, bool error);
  void onPrompt(const std::string& text, bool shownAsTyped);
  void setPrompt(const char* text, bool shownAsTyped);
  void resetPrompt();
  // Shows `text` under the field (an error in the error colour) and makes it
  // the field's description.
  void say(const char* text, bool error = false);
  void finishCheck(bool accepted);
  void clearReason();
  void updateIndicators();

  std::string helperPath_;
  std::string service_;         // the PAM service the checks run
  std::string defaultPrompt_;   // "Password for USER", until PAM asks its own
  int channelFd_;
  guint channelWatch_ = 0;
  GtkWidget* cover_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* title_ = nullptr;
  GtkWidget* prompt_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* capsLock_ = nullptr;
  GtkWidget* layout_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* memoryWarning_ = nullptr;
  bool inCover_ = false;
  bool keyboardHeld_ = false;
  bool pointerHeld_ = false;
  bool painted_ = false;
  bool up_ = false;
  bool unlocked_ = false;
  bool reasonShown_ = false;
  gulong afterPaint_ = 0;
  guint quietTimer_ = 0;
  gint64 started_ = g_get_monotonic_time();
  // The check in progress, and the helpers of earlier ones until they are reaped.
  Check check_;
  Reaper reaper_;
  guint checkWatch_ = 0;
  guint reapTimer_ = 0;
  std::vector<std::string> messages_;  // PAM's, in this check
  bool promptPending_ = false;         // PAM asked; the user has not answered yet
  bool answerWhenAsked_ = false;       // Enter came before PAM asked: the field answers it
  bool answered_ = false;              // answered (or Enter came first): PAM is at work
};

}  // namespace lockauth
