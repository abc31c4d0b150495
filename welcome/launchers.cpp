/*
 * Turns the kSetupTools table and the theme variants into shell command lines, and tests whether
 * the tools and themes are installed. Nothing is started here: the functions build text or look at
 * the file system. The two checks that take function parameters hold the logic, and their shorter
 * overloads supply the real PATH, files and directories.
 */
#include "launchers.h"

#include <glib.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace welcome {
namespace {

constexpr std::string_view kThemeBase = "Corvane";
constexpr std::string_view kDarkSuffix = "-Dark";
constexpr char kThemeKey[] = "/org/mate/desktop/interface/gtk-theme";

}  // namespace

// The reference points into kSetupTools itself; a name that matches no row throws.
const SetupTool& setupTool(std::string_view button)
{
  const auto* found = std::find_if(std::begin(kSetupTools), std::end(kSetupTools),
                                   [&](const SetupTool& tool) { return button == tool.button; });
  if (found == std::end(kSetupTools))
    throw std::out_of_range("no setup tool behind the button \"" + std::string(button) + "\"");
  return *found;
}

std::string toolCommand(const SetupTool& tool)
{
  std::string line = tool.program;
  if (*tool.arguments != '\0')
    (line += ' ') += tool.arguments;
  // The shell waits for a command without the ampersand, so only tools with waits set hold up
  // whoever waits for that shell.
  if (!tool.waits)
    line += " &";
  return line;
}

std::vector<std::string> missingTools(const std::function<bool(const char*)>& onPath,
                                      const std::function<bool(const char*)>& exists)
{
  std::vector<std::string> missing;
  // A null file means that being on the PATH is enough. A tool lacking both its program and its
  // file is still listed once, and the result keeps the table's order.
  for (const SetupTool& tool : kSetupTools)
    if (!onPath(tool.program) || (tool.file && !exists(tool.file)))
      missing.emplace_back(tool.button);
  return missing;
}

std::vector<std::string> missingTools()
{
  return missingTools(
      [](const char* program) {
        g_autofree char* found = g_find_program_in_path(program);
        return found != nullptr;
      },
      [](const char* file) { return g_file_test(file, G_FILE_TEST_EXISTS) != FALSE; });
}

std::string themeName(ThemeVariant variant)
{
  std::string name(kThemeBase);
  if (variant == ThemeVariant::Dark)
    name += kDarkSuffix;
  return name;
}

// The match is exact and case-sensitive, so "corvane-dark" gives nothing.
std::optional<ThemeVariant> themeVariantOf(std::string_view name)
{
  const auto* found = std::find_if(std::begin(kThemeVariants), std::end(kThemeVariants),
                                   [&](ThemeVariant variant) { return name == themeName(variant); });
  return found == std::end(kThemeVariants) ? std::nullopt : std::optional<ThemeVariant>(*found);
}

// dconf parses the value as GVariant text, where a string needs its own quotes; the outer double
// quotes keep the shell from removing them. Dark ends the line with "'Corvane-Dark'" &.
std::string themeCommand(ThemeVariant variant)
{
  // The name is one of two fixed words; the shell sees it inside dconf's own quotes.
  return std::string("dconf write ") + kThemeKey + " \"'" + themeName(variant) + "'\" &";
}

bool themeInstalled(ThemeVariant variant, const std::vector<std::string>& themeDirs,
                    const std::function<bool(const std::string&)>& exists)
{
  const std::string sheet = "/" + themeName(variant) + "/gtk-3.0/gtk.css";
  // An empty directory is skipped because the path would otherwise start at the root, as in
  // /Corvane/gtk-3.0/gtk.css.
  return std::any_of(themeDirs.begin(), themeDirs.end(),
                     [&](const std::string& dir) { return !dir.empty() && exists(dir + sheet); });
}

bool themeInstalled(ThemeVariant variant)
{
  // Where GTK looks, in its order: the user's data directory, ~/.themes,
  // then every system data directory.
  std::vector<std::string> dirs = {std::string(g_get_user_data_dir()) + "/themes",
                                   std::string(g_get_home_dir()) + "/.themes"};
  for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir)  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic): GLib's null-ended list
    dirs.push_back(std::string(*dir) + "/themes");
  return themeInstalled(variant, dirs,
                        [](const std::string& file) { return g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR) != FALSE; });
}

}  // namespace welcome
