// The prompt's checks and what the supervisor says, tied together:
// prompt.h says how.
#include "prompt.h"

#include "channel.h"
#include "clock_format.h"
#include "keys.h"
#include "lock_text.h"
#include "protocol.h"
#include "refusal_notice.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <algorithm>
#include <ctime>
#include <langinfo.h>
#include <utility>
#include <vector>

namespace lockauth {
namespace {

constexpr guint kReapRetryMs = 200;
constexpr gint64 kQuietWaitUs = 500 * G_TIME_SPAN_MILLISECOND;

// The PAM service the lock checks with: its own, "lockauth-lock", where the
// system has it (with pam_wrapper, in its service directory). Otherwise
// "login", said in the log: without the file PAM would run "other", which
// refuses everyone on some systems, and a lock nobody can open is the worst
// outcome.
std::string lockService()
{
  constexpr char kOwn[] = "lockauth-lock";
  const char* wrapped = g_strcmp0(g_getenv("PAM_WRAPPER"), "1") == 0 ? g_getenv("PAM_WRAPPER_SERVICE_DIR") : nullptr;
  const std::vector<const char*> dirs =
      wrapped ? std::vector<const char*>{wrapped} : std::vector<const char*>{"/etc/pam.d", "/usr/lib/pam.d"};
  for (const char* dir : dirs) {
    g_autofree char* path = g_build_filename(dir, kOwn, nullptr);
    if (g_file_test(path, G_FILE_TEST_IS_REGULAR))
      return kOwn;
  }
  g_printerr("lockauth-lock: no PAM service %s (/etc/pam.d/%s): checking passwords with \"login\"\n", kOwn, kOwn);
  return "login";
}

}  // namespace

Prompt::Prompt(std::string helperPath, int channelFd)
    : helperPath_(std::move(helperPath)), service_(lockService()),
      view_(std::make_unique<PromptView>(+[](gpointer self) { static_cast<Prompt*>(self)->on_painted(); }, this)),
      link_(channelFd, *this)
{
  /* TRANSLATORS: above the password field; %s is the user's login name. */
  g_autofree char* promptText = g_strdup_printf(tr("Password for %s"), g_get_user_name());
  defaultPrompt_ = promptText;
  view_->set_question(promptText, false);
  if (!view_->field_locked())
    g_printerr("lockauth-lock: no locked memory for the password (see ulimit -l): it could be swapped out\n");
  show_state();
}

Prompt::~Prompt()
{
  if (quietTimer_)
    g_source_remove(quietTimer_);
  if (reapTimer_)
    g_source_remove(reapTimer_);
  if (checkWatch_)
    g_source_remove(checkWatch_);
  check_.finish(reaper_);
  if (view_ && afterPaint_)
    g_signal_handler_disconnect(gtk_widget_get_frame_clock(view_->window()), afterPaint_);
}

void Prompt::on_cover(const lock_protocol::Record& cover)
{
  // The supervisor keeps count across prompts: a prompt that came after
  // another's refusals says them too.
  if (cover.b > refused_) {
    refused_ = cover.b;
    lastRefused_ = std::max<int64_t>(lastRefused_, cover.c);
  }
  if (inCover_ || !view_->enter(cover.a))
    return;  // gone: the supervisor is ending
  inCover_ = true;
  show_state();
}

void Prompt::on_grabs(bool keyboard, bool pointer)
{
  keyboardHeld_ = keyboard;
  pointerHeld_ = pointer;
  show_state();
}

// A key the supervisor relayed: what it does is decided here, and a key
// that types goes on into the view's field.
void Prompt::on_key(const lock_protocol::Record& record)
{
  RelayedKey key;
  if (!up_ || !view_->key_of(record, key))
    return;
  if (!key.press || !act_on_key(key, false))
    view_->type(key);
}

// Typed under the window manager's hold, where it reached no window: it
// counts as held whatever the grabs are now; pressed and released.
void Prompt::on_typed(const lock_protocol::Record& record)
{
  RelayedKey key;
  if (!up_ || !view_->typed_key_of(record, key))
    return;
  if (act_on_key(key, true))
    return;
  view_->type(key);
  key.press = false;
  view_->type(key);
}

void Prompt::on_blank()
{
  // Nothing PAM is working on, nor a second question, is lost to the dark;
  // a password half typed is: it does not wait on the screen.
  if (view_->blanked() || !conversation_.may_blank(check_.running()))
    return;
  if (check_.running())
    cancel_check();
  clear_reason();
  view_->blank();
  link_.tell(lock_protocol::kBlanked);
}

void Prompt::on_wake()
{
  if (!view_->blanked())
    return;
  view_->wake();
  show_state();
}

void Prompt::on_gone()
{
  gtk_main_quit();
}

void Prompt::on_painted()
{
  // Up once the server has the frame: after this paint, and a round trip.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(view_->window());
  if (!clock)
    return;
  afterPaint_ = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer self) {
                                   auto* prompt = static_cast<Prompt*>(self);
                                   g_signal_handler_disconnect(clock, prompt->afterPaint_);
                                   prompt->afterPaint_ = 0;
                                   g_idle_add(+[](gpointer self) -> gboolean {
                                     auto* prompt = static_cast<Prompt*>(self);
                                     gdk_display_sync(gdk_display_get_default());
                                     prompt->up_ = true;
                                     prompt->link_.tell(lock_protocol::kUp);
                                     // What asks the server more comes once the prompt is up.
                                     prompt->view_->update_indicators();
                                     return G_SOURCE_REMOVE;
                                   }, prompt);
                                 }),
                                 this);
}

void Prompt::show_state()
{
  const bool held = keyboardHeld_ && pointerHeld_;
  // Nothing invites typing while a grab is missing.
  view_->show_field(held);
  if (!held) {
    // A grab that ends within moments (a key binding's, the window
    // manager's) is not worth a message.
    const gint64 waited = g_get_monotonic_time() - started_;
    const bool quiet = waited < kQuietWaitUs;
    if (quiet && !quietTimer_)  // said once the quiet moment is over, if still so
      quietTimer_ = g_timeout_add(static_cast<guint>((kQuietWaitUs - waited) / G_TIME_SPAN_MILLISECOND) + 1,
                                  +[](gpointer self) -> gboolean {
                                    auto* prompt = static_cast<Prompt*>(self);
                                    prompt->quietTimer_ = 0;
                                    prompt->show_state();
                                    return G_SOURCE_REMOVE;
                                  },
                                  this);
    std::string waiting;
    if (!quiet && !keyboardHeld_)
      /* TRANSLATORS: shown, and read out by screen readers, while another program keeps the keyboard to itself: what is typed then goes to that program, which could read the password. */
      waiting = tr("Do not type your password: another program is holding the keyboard and could read it.");
    if (!quiet && !pointerHeld_)
      /* TRANSLATORS: shown while another program keeps the mouse pointer to itself, so that clicks do not reach the lock. */
      waiting += std::string(waiting.empty() ? "" : "\n") +
                 tr("Another program is holding the pointer: waiting for it to let go…");
    if (waiting.empty())
      view_->say("");
    else
      view_->warn(waiting.c_str());
    reasonShown_ = false;
  } else if (!reasonShown_ && !check_.running()) {
    view_->say("");
  }
  if (held)
    view_->focus_field();
}

void Prompt::clear_reason()
{
  reasonShown_ = false;
  view_->say("");
}

// What a key press does; true when that is all (it types nothing).
bool Prompt::act_on_key(const RelayedKey& key, bool typedHeld)
{
  GtkEntryBuffer* field = view_->field();
  const KeyAction action =
      keyAction(key.keyval, key.state,
                PromptState{(keyboardHeld_ && pointerHeld_) || typedHeld, check_.running(), conversation_.at_work()});
  if (reasonShown_ && action != KeyAction::Drop && action != KeyAction::Cancel)
    clear_reason();  // a reason stays until the next key, which is typed as well
  switch (action) {
  case KeyAction::Cancel:  // the next key starts afresh
    if (check_.running())
      cancel_check();
    else
      gtk_entry_buffer_delete_text(field, 0, -1);
    return true;
  case KeyAction::Drop:
  case KeyAction::Chord:
    return true;
  case KeyAction::ClearField:
    gtk_entry_buffer_delete_text(field, 0, -1);
    return true;
  case KeyAction::StartAndType:
    start_check();
    return false;  // typed as well, whether the check started or not
  case KeyAction::Type:
    return false;  // to the field and its input method
  case KeyAction::StartAndAnswer:
    start_check();
    if (!check_.running())
      return true;  // it could not start: the reason is shown
    [[fallthrough]];
  case KeyAction::Answer:
    if (conversation_.enter())
      answer();
    show_checking();
    return true;
  }
  return true;
}

void Prompt::start_check()
{
  StartFailure failure{};
  if (!check_.converse(helperPath_.c_str(), service_.c_str(), &failure)) {
    g_autofree char* why = g_strdup_printf("lockauth: cannot %s %s: %s", failure.step, helperPath_.c_str(),
                                           g_strerror(failure.error));
    /* TRANSLATORS: %s is the reason, in English, such as "lockauth: cannot start the helper …". */
    g_autofree char* text = g_strdup_printf(tr("Cannot check the password: %s"), why);
    view_->say(text, true);
    reasonShown_ = true;
    return;
  }
  conversation_.start();
  checkWatch_ = g_unix_fd_add(check_.fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                              +[](gint, GIOCondition, gpointer self) -> gboolean {
                                return static_cast<Prompt*>(self)->read_answer();
                              },
                              this);
}

void Prompt::answer()
{
  GtkEntryBuffer* buffer = view_->field();
  // An empty answer is an answer: a stack may take an empty password.
  static_cast<void>(channel::send_response(check_.fd(), gtk_entry_buffer_get_text(buffer),
                                           gtk_entry_buffer_get_bytes(buffer)));
  view_->clear_field();  // wiped: the helper has it now
  conversation_.answered();
}

void Prompt::show_checking()
{
  view_->set_field_sensitive(false);  // nothing to type until PAM asks again
  /* TRANSLATORS: shown while PAM checks what was typed. */
  view_->say(tr("Checking…"));
}

bool Prompt::read_answer()
{
  const bool ended = check_.receive(false);
  // Every record as it comes: the messages at once, the prompts asked.
  for (;;) {
    channel::Record record{};
    const int taken = check_.take_record(&record);
    if (taken < 0) {  // not the helper's: the check has failed
      g_printerr("lockauth-lock: the helper sent a record out of place; the check failed\n");
      break;
    }
    if (taken == 0) {
      if (!ended)
        return G_SOURCE_CONTINUE;
      break;
    }
    // PAM's modules say what they like: a byte that is not UTF-8 is shown
    // as a replacement character, and the rest of the text as it is.
    g_autofree char* valid = g_utf8_make_valid(record.text ? record.text : "", static_cast<gssize>(record.size));
    const std::string text(valid);
    if (record.kind == channel::kAnswer) {
      checkWatch_ = 0;
      finish_check(record.flag, !record.flag);
      return G_SOURCE_REMOVE;
    }
    if (record.kind == channel::kPrompt)
      on_prompt(text, record.flag);
    else
      view_->say(conversation_.said(text).c_str(), record.kind == channel::kError);
  }
  checkWatch_ = 0;
  finish_check(false, false);  // ended without an answer
  return G_SOURCE_REMOVE;
}

void Prompt::on_prompt(const std::string& text, bool shownAsTyped)
{
  // PAM's own words above the field; what is typed is shown only when PAM
  // says it may be (a one-time code, say).
  std::string question = text;
  while (!question.empty() && (question.back() == ' ' || question.back() == '\n'))
    question.pop_back();
  const Conversation::Asked asked = conversation_.ask(shownAsTyped);
  if (asked.clearField)
    view_->clear_field();
  view_->set_question(question.empty() ? defaultPrompt_.c_str() : question.c_str(), shownAsTyped);
  if (asked.answerNow) {  // Enter came before the question: the field is the answer
    answer();
    show_checking();
    return;
  }
  view_->set_field_sensitive(true);
  view_->focus_field();
  if (conversation_.messages().empty())
    view_->say("");
}

void Prompt::finish_check(bool accepted, bool wasRefused)
{
  let_go_of_helper();
  if (accepted) {
    unlock();
    return;
  }
  if (wasRefused)
    refused();
  const std::string reason = conversation_.messages();
  reset_prompt();
  view_->focus_field();
  /* TRANSLATORS: shown when the password (or another answer PAM asked for) was refused. */
  view_->say(reason.empty() ? tr("Wrong password") : reason.c_str(), true);
  reasonShown_ = true;
}

void Prompt::refused()
{
  ++refused_;
  lastRefused_ = g_get_real_time() / G_USEC_PER_SEC;
  link_.tell(lock_protocol::kRefused, static_cast<uint32_t>(lastRefused_));
}

// The window goes (the field wiped with it) before the supervisor hears
// "unlocked" and uncovers; then whoever tried before is told.
void Prompt::unlock()
{
  unlocked_ = true;
  if (afterPaint_)
    g_signal_handler_disconnect(gtk_widget_get_frame_clock(view_->window()), afterPaint_);
  afterPaint_ = 0;
  view_.reset();
  gdk_display_sync(gdk_display_get_default());
  link_.tell(lock_protocol::kUnlocked);  // the one word that ends the lock
  if (refused_ > 0)
    static_cast<void>(notify_refusals(refusal_sentence(refused_, lastRefused_, minute_format(nl_langinfo(T_FMT)))));
  gtk_main_quit();
}

void Prompt::reset_prompt()
{
  view_->set_field_sensitive(true);
  conversation_.reset();
  view_->clear_field();
  view_->set_question(defaultPrompt_.c_str(), false);
}

void Prompt::let_go_of_helper()
{
  check_.finish(reaper_);  // a helper still at work ends itself
  if (reaper_.waiting() == 0 || reapTimer_)
    return;
  reapTimer_ = g_timeout_add(kReapRetryMs, +[](gpointer self) -> gboolean {
    auto* prompt = static_cast<Prompt*>(self);
    if (prompt->reaper_.sweep() > 0)
      return G_SOURCE_CONTINUE;
    prompt->reapTimer_ = 0;
    return G_SOURCE_REMOVE;
  }, this);
}

void Prompt::cancel_check()
{
  if (checkWatch_)
    g_source_remove(checkWatch_);
  checkWatch_ = 0;
  let_go_of_helper();  // the helper ends as its channel closes
  reset_prompt();
  view_->focus_field();
  clear_reason();
}

}  // namespace lockauth
