// Whether the look chosen on the Appearance page reaches open windows: the
// desktop's settings daemon owns its name on the session bus, and an
// XSETTINGS manager serves the display (what GTK programs read their theme
// from). The daemon owns its name as soon as the bus starts it, but serves
// the display only once it is woken, so the name alone says too little.
// Followed while the object lives; told again whenever either changes.
#pragma once

#include <gtk/gtk.h>

namespace welcome {

class SettingsWatch {
public:
  using Changed = void (*)(bool applies, void* context);

  // Starts following both on `display`; `changed` is called at once and on
  // every change, on the main loop.
  SettingsWatch(GdkDisplay* display, Changed changed, void* context);
  ~SettingsWatch();
  SettingsWatch(const SettingsWatch&) = delete;
  SettingsWatch& operator=(const SettingsWatch&) = delete;
  SettingsWatch(SettingsWatch&&) = delete;
  SettingsWatch& operator=(SettingsWatch&&) = delete;

  [[nodiscard]] bool applies() const { return onBus_ && managerServes(); }

private:
  [[nodiscard]] bool managerServes() const;
  void tell() const;

  GdkDisplay* display_;
  Changed changed_;
  void* context_;
  bool onBus_ = false;
  guint busWatch_ = 0;
  GtkClipboard* manager_ = nullptr;  // the selection _XSETTINGS_S<screen>
  gulong ownerChange_ = 0;
};

}  // namespace welcome
