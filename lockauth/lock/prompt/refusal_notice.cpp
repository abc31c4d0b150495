// Who tried to get in, told once after the unlock: as a desktop
// notification, or in the log.
#include "refusal_notice.h"

#include "lock_text.h"
#include "protocol.h"

#include <gtk/gtk.h>

namespace lockauth {
namespace {

// How long the notification service is given to answer: the screen is
// uncovered meanwhile, but the lock's process waits for this one.
constexpr int kNotifyWithinMs = 2000;
constexpr int32_t kServerDefaultExpiry = -1;
constexpr guchar kNormalUrgency = 1;
constexpr char kIconName[] = "system-lock-screen";
constexpr int kIconSize = 48;

// The icon as a file of the icon theme, as a file: URI, which every
// notification service loads (some find no name outside their own icon
// directories); the name itself where the theme has no such file. A
// bitmap, which every one of them can read.
std::string icon_for_notification()
{
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  g_autoptr(GtkIconInfo) info =
      theme ? gtk_icon_theme_lookup_icon(theme, kIconName, kIconSize, GTK_ICON_LOOKUP_NO_SVG) : nullptr;
  const char* file = info ? gtk_icon_info_get_filename(info) : nullptr;
  g_autofree char* uri = file ? g_filename_to_uri(file, nullptr, nullptr) : nullptr;
  return uri ? uri : kIconName;
}

}  // namespace

std::string refusal_sentence(uint32_t refused, int64_t lastRefused, const std::string& timeFormat)  // NOLINT(bugprone-easily-swappable-parameters): a count and a time, named at the one call
{
  g_autoptr(GDateTime) last = g_date_time_new_from_unix_local(lastRefused);
  g_autofree char* at = last ? g_date_time_format(last, timeFormat.c_str()) : nullptr;
  g_autofree char* sentence = g_strdup_printf(
      /* TRANSLATORS: a notification after the screen was unlocked; %u is how many attempts with a wrong password there were, %s the time of the last, as "14:32" */
      dngettext(kTextDomain, "%u failed attempt to unlock while the screen was locked; the last at %s",
                "%u failed attempts to unlock while the screen was locked; the last at %s", refused),
      refused, at ? at : "?");
  return sentence;
}

bool notify_refusals(const std::string& sentence)
{
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(kNormalUrgency));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(lock_protocol::kProgramName));
    const std::string icon = icon_for_notification();
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", lock_protocol::kProgramName, 0U, icon.c_str(), sentence.c_str(), "",
                      nullptr, &hints, kServerDefaultExpiry),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyWithinMs, nullptr, &error);
    if (reply)
      return true;
  }
  g_printerr("lockauth-lock: %s (no notification: %s)\n", sentence.c_str(), error ? error->message : "no session bus");
  return false;
}

}  // namespace lockauth
