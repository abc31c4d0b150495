// What the prompt shows: a window over the whole screen (it goes inside the
// supervisor's cover) with the time and date, the title, PAM's question
// above the password field, the Caps Lock and layout indicators, and a line
// for messages and refusals; every text readable against the background in
// any theme (contrast.h); dark when blanked; and the keys the supervisor
// relays, made GTK's own and typed into it. It decides nothing: prompt.h
// does.
#pragma once

#include "protocol.h"

#include <gtk/gtk.h>

#include <array>
#include <string>

namespace lockauth {

// A key the supervisor relayed, as GTK would have it of one typed.
struct RelayedKey {
  bool press = false;
  guint keyval = GDK_KEY_VoidSymbol;
  GdkModifierType state = static_cast<GdkModifierType>(0);
  guint keycode = 0;
  guint8 group = 0;
  guint32 time = 0;
};

class PromptView {
public:
  // `on_painted` is called with `data` once, after the first paint.
  PromptView(void (*on_painted)(gpointer data), gpointer data);
  ~PromptView();
  PromptView(const PromptView&) = delete;
  PromptView& operator=(const PromptView&) = delete;
  PromptView(PromptView&&) = delete;
  PromptView& operator=(PromptView&&) = delete;

  [[nodiscard]] GtkWidget* window() const { return cover_; }
  [[nodiscard]] GtkEntryBuffer* field() const { return gtk_entry_get_buffer(GTK_ENTRY(entry_)); }
  // Whether the field's text is in memory that is never swapped out.
  [[nodiscard]] bool field_locked() const { return fieldLocked_; }

  // The keys the supervisor relays (protocol.h), read with this window's
  // keyboard map: a key the server sent (kKey), or one a window manager's
  // hold took, which is pressed and released (kTyped; false when its name
  // is no key); then typed into the window, to its field and input method.
  bool key_of(const lock_protocol::Record& record, RelayedKey& key) const;
  bool typed_key_of(const lock_protocol::Record& record, RelayedKey& key) const;
  void type(const RelayedKey& key);

  // Goes inside `parent` (the supervisor's cover) and on the screen; false
  // when that window is gone.
  bool enter(unsigned long parent);
  // Over the whole screen, the prompt in the middle of the primary monitor.
  void place();
  // The question above the field, and whether what is typed shows.
  void set_question(const char* text, bool shownAsTyped);
  // The question and the field, shown or hidden.
  void show_field(bool shown);
  // The field takes keys, or waits (while PAM is at work).
  void set_field_sensitive(bool sensitive);
  void focus_field();
  void clear_field();
  // Shows `text` under the field (an error in the error colour) and makes
  // it the field's description.
  void say(const char* text, bool error = false);
  // A warning, shown as an error and announced to screen readers (an alert).
  void warn(const char* text);
  // Caps Lock and the keyboard layout, as the server has them now.
  void update_indicators();
  // Dark: nothing but one plain colour. Lit: as before.
  void blank();
  void wake();
  [[nodiscard]] bool blanked() const { return blanked_; }

private:
  void build();
  static constexpr size_t kWidgets = 12;
  [[nodiscard]] std::array<GtkWidget*, kWidgets> widgets() const;
  void build_texts();
  void update_colours();
  void update_clock();
  void arm_clock();

  void (*onPainted_)(gpointer);
  gpointer data_;
  GtkWidget* cover_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* time_ = nullptr;
  GtkWidget* date_ = nullptr;
  GtkWidget* title_ = nullptr;
  GtkWidget* question_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* capsLock_ = nullptr;
  GtkWidget* layout_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* memoryWarning_ = nullptr;
  GtkCssProvider* colours_ = nullptr;
  bool fieldLocked_ = false;
  bool painted_ = false;
  bool blanked_ = false;
  std::string timeFormat_;
  int clockFd_ = -1;
  guint clockWatch_ = 0;
};

}  // namespace lockauth
