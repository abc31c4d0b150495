// The lock's supervisor: it holds the screen for the whole lock (its cover,
// the keyboard and the pointer grabbed on the root window, the display's
// one-lock claim), runs the prompt's process and relays the keys to it,
// makes the screen dark when nobody is there, and ends only on the
// prompt's "unlocked" record, SIGTERM, or a display that is gone. One loop:
// what XCB read is handled before every wait. main.cpp sets it up.
#pragma once

#include "blanking.h"
#include "cover.h"
#include "display_claim.h"
#include "grabs.h"
#include "held_keys.h"
#include "options.h"
#include "paths.h"
#include "prompt_process.h"
#include "protocol.h"

#include <csignal>
#include <cstdint>
#include <xcb/xcb.h>

namespace lockauth {

// How the supervisor's run ends when SIGTERM ended it (as a shell says it).
constexpr int kTerminated = 128 + SIGTERM;

// What a window manager that holds the keyboard while the lock starts
// gives it (protocol.h): the token for the "covered" word, the stream of
// the keys its hold took, and where the lock's words to it go; 0 and -1
// when the lock was started otherwise.
struct Starter {
  uint32_t token = 0;
  int keys = -1;
  int words = -1;
};

// SIGTERM (blocked), as a descriptor to wait on; -1 if the kernel gives
// none now.
int termination_signal();

class Supervisor {
public:
  // `program` is the prompt's; `sleepFd` xss-lock's sleep descriptor (or
  // -1), `signals` SIGTERM's descriptor (or -1: watched for again while
  // locked); `starter` what the window manager that started it gave it.
  Supervisor(Path program, const Options& options, int sleepFd, int signals, const Starter& starter);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;
  Supervisor(Supervisor&&) = delete;
  Supervisor& operator=(Supervisor&&) = delete;

  // Starts the prompt at once: it takes far longer to start than what
  // comes before the cover, and is ended if the lock does not happen. If
  // it cannot start, it is tried again while locked.
  void start_first();

  // Connects to the display and builds the cover; false with a message in
  // the user's language if it cannot.
  bool open();

  // Takes the display's one lock: Claimed, or Yielded to a lock of this
  // user that holds the screen (once it has named itself), or Failed (the
  // display went; said in the user's language).
  enum class Claim { Claimed, Yielded, Failed };
  Claim claim();

  // Covers the screen, takes the grabs, and keeps the prompt going until
  // it says "unlocked" (0), the display goes (1) or SIGTERM comes.
  int run();

private:
  bool connect_to_display();
  void show_cover();
  void handle_events();
  void on_event(xcb_generic_event_t* event);
  void on_error(const xcb_generic_error_t* error);
  void on_key(const xcb_key_press_event_t* key);
  static void held_key(void* self, const lock_protocol::Record& key);
  void tell(const char* word);
  void someone_is_there();
  [[nodiscard]] lock_protocol::Record cover_record() const;
  void reconnect();
  bool left_to_another(int64_t now);
  void leave();
  static void grabs_changed(void* self, bool keyboardGained, bool changed);
  void send_grabs();
  static void prompt_gone(void* self, bool wasUp);
  void prompt_started();
  void on_channel();
  void send(const lock_protocol::Record& record);
  void end(int status);
  int finish(int status);
  [[nodiscard]] int64_t next_deadline() const;
  void wait_and_handle();
  void do_what_is_due();

  int sleepFd_;
  int signals_;
  uint32_t token_;
  HeldKeys heldKeys_;
  int words_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t promptAtom_ = XCB_ATOM_NONE;
  Cover cover_;
  bool covered_ = false;
  Grabs grabs_;
  DisplayClaim claim_;
  Blanking blanking_;
  PromptProcess prompt_;
  // Attempts refused in this lock, and when the last was (seconds since
  // the epoch): each new prompt is told, so that the one that unlocks
  // says them all.
  uint32_t refused_ = 0;
  uint32_t lastRefused_ = 0;
  int64_t nextSignalTry_ = -1;
  bool unlocked_ = false;
  bool ending_ = false;
  int status_ = 0;
};

}  // namespace lockauth
