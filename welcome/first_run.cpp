/*
 * Marks the welcome as seen through the user's own autostart entry. recordSeen reads that entry,
 * has hiddenAutostartEntry work out the wanted text without touching the disk, and writes only
 * when the two differ. A file that cannot be read, for whatever reason, is handled as if there
 * were none.
 */
#include "first_run.h"

#include "ui_lookup.h"

#include <glib.h>

#include <cerrno>

namespace welcome {
namespace {

constexpr char kGroup[] = "Desktop Entry";
// The autostart directory, when it is made here, is the user's alone.
constexpr int kPrivateDirMode = 0700;

constexpr char kNewEntry[] =
    "# The welcome screen was finished or closed; it no longer starts by itself\n"
    "# at login. Delete this file to see it again at the next login.\n"
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Welcome to Corvane\n"
    "Exec=corvane-welcome-screen\n"
    "Hidden=true\n";

std::optional<std::string> readFile(const std::string& path)
{
  g_autofree char* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
    return std::nullopt;
  return std::string(contents, length);
}

}  // namespace

std::string userAutostartEntry()
{
  return std::string(g_get_user_config_dir()) + "/autostart/" + kAutostartEntryName;
}

std::string hiddenAutostartEntry(const std::optional<std::string>& existing)
{
  if (!existing)
    return kNewEntry;
  g_autoptr(GKeyFile) entry = g_key_file_new();
  // Without these flags GLib drops comments and the translations of other locales on loading, and
  // writing the entry back would lose them.
  if (!g_key_file_load_from_data(entry, existing->data(), existing->size(),
                                 static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                 nullptr) ||
      !g_key_file_has_group(entry, kGroup))
    return kNewEntry;
  // A missing or malformed Hidden reads as FALSE and is set below. Handing back the very same text
  // is what lets recordSeen skip the write.
  if (g_key_file_get_boolean(entry, kGroup, "Hidden", nullptr))
    return *existing;
  g_key_file_set_boolean(entry, kGroup, "Hidden", TRUE);
  gsize length = 0;
  g_autofree char* text = g_key_file_to_data(entry, &length, nullptr);
  return {text, length};
}

void recordSeen()
{
  const std::string path = userAutostartEntry();
  const std::optional<std::string> existing = readFile(path);
  const std::string wanted = hiddenAutostartEntry(existing);
  // An empty optional never equals a string, so a missing entry is always written.
  if (existing == wanted)
    return;
  g_autofree char* dir = g_path_get_dirname(path.c_str());
  if (g_mkdir_with_parents(dir, kPrivateDirMode) != 0)
    throw GlibError(std::string("cannot make ") + dir + ": " + g_strerror(errno));
  g_autoptr(GError) error = nullptr;
  if (!g_file_set_contents(path.c_str(), wanted.data(), static_cast<gssize>(wanted.size()), &error))
    throw GlibError(error->message);
}

}  // namespace welcome
