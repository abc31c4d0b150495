// One PAM transaction for the process's real user: for the service "login"
// with one password, shared by the module's blocking check and the helper
// program; and, for a lock screen, a conversation the user takes part in.
#pragma once

#include <cstddef>

namespace lockauth {

// Told, in order, about every information or error message PAM sends.
struct MessageSink {
  void (*message)(void* context, int style, const char* text);
  void* context;
};

// Authenticates the user of the process's real uid with `password`. Returns
// the PAM status: PAM_SUCCESS only when PAM accepts the password. `sink` may
// be null.
int authenticate_current_user(const char* password, const MessageSink* sink);

// A lock screen's side of a conversation: every message is passed on as it
// comes, every prompt is asked.
struct LockConversation {
  void (*message)(void* context, int style, const char* text);
  // Asks `text` (`style` PAM_PROMPT_ECHO_OFF or PAM_PROMPT_ECHO_ON) and puts
  // the answer, a C string, into `answer` (`size` bytes). False when there is
  // none (the user went away): the transaction ends.
  bool (*prompt)(void* context, int style, const char* text, char* answer, size_t size);
  // Told when credentials could not be refreshed (the unlock goes on).
  void (*refresh_failed)(void* context, const char* why);
  void* context;
};

// Authenticates the user of the process's real uid through `service`, with
// PAM_TTY set to `tty` (the display) when given, asking the user through
// `conversation`. After PAM accepts, refreshes the user's credentials
// (Kerberos tickets, for one). The account itself is not checked: a screen
// locked over a running session unlocks for the user who is logged in,
// whatever the account's state since login, as other lock screens do; the
// session's owner must never be locked out of their own work. Returns the
// PAM status of the authentication.
int authenticate_for_lock(const char* service, const char* tty, const LockConversation& conversation);

}  // namespace lockauth
