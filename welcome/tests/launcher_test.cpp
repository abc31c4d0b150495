// The setup buttons and the theme switch, in-process under Xvfb, against the
// real dconf on the private session bus that tests/headless.sh provides.
#include "welcome_window.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include <dlfcn.h>

using namespace testing_support;
using welcome::WelcomeWindow;

namespace {

// Whether GDK holds the window as kept below others.
bool belowOthers(WelcomeWindow& app)
{
  return (gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(app.window()))) & GDK_WINDOW_STATE_BELOW) != 0;
}

}  // namespace

// Every command line the program hands to the shell passes through here on
// its way to the C library, so that a test can look at the program's state at
// that very moment.
std::function<void(const char*)> beforeShell;  // NOLINT: test seam

extern "C" int system(const char* command)
{
  if (beforeShell)
    beforeShell(command);
  using System = int (*)(const char*);
  static const auto real = reinterpret_cast<System>(dlsym(RTLD_NEXT, "system"));
  return real(command);
}

namespace {

const std::string kThemeKey = "/org/mate/desktop/interface/gtk-theme";
const std::string kLayoutsKey = "/org/mate/desktop/peripherals/keyboard/kbd/layouts";

void dconfWrite(const std::string& key, const std::string& value)
{
  const std::string command = "/usr/bin/dconf write " + key + " \"" + value + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class Launchers : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through tests/headless.sh";
    dconfWrite(kLayoutsKey, "['us']");
    dconfWrite(kThemeKey, "'Adwaita'");
    tools.add(welcome::kWindowManagerClient);
  }

  static std::unique_ptr<WelcomeWindow> start() { return startApp(readFile(shippedGlade()).value()); }

  // A desktop tool that takes a second, then leaves <scratch>/<name>.done.
  void addSlowTool(const std::string& name, const std::string& thenRun = "")
  {
    tools.add(name, "sleep 1\n" + thenRun + "\ntouch '" + scratch / name + ".done'");
  }

  bool finished(const std::string& tool) const { return readFile(scratch / tool + ".done").has_value(); }

  TempDir scratch;
  FakeTools tools;
};

TEST_F(Launchers, EachButtonStartsItsToolWaitingOnlyWhereItShould)
{
  // What each tool is handed, as the tool itself sees it.
  const std::map<std::string, std::string> arguments = {
      {"hotkeys_help", "require(\"awful.hotkeys_popup\").show_help()"},
      {"howdy_setup", "/usr/share/applications/facewarden.desktop"},
  };
  // Whether each button waits for its tool and hides the window first:
  // written here, not read from kSetupTools, so that a wrong row is caught.
  struct Expected {
    bool waits;
    bool hides;
  };
  const std::map<std::string, Expected> expectations = {
      {"hotkeys_help", {false, false}},    {"driftmark_login", {false, false}}, {"howdy_setup", {true, false}},
      {"kdeconnect_begin", {true, true}},  {"accessibility", {true, true}},     {"keyboard", {true, true}},
      {"accessibility_help", {true, true}},
  };
  ASSERT_EQ(expectations.size(), std::size(welcome::kSetupTools)) << "a button of kSetupTools with no expectation here";
  for (const welcome::SetupTool& tool : welcome::kSetupTools) {
    ASSERT_EQ(expectations.count(tool.button), 1u) << "no expectation for " << tool.button;
    addSlowTool(tool.program);
  }
  const auto app = start();

  std::map<std::string, std::size_t> runs;  // by program
  for (const welcome::SetupTool& tool : welcome::kSetupTools) {
    const Expected& want = expectations.at(tool.button);
    std::remove((scratch / tool.program + ".done").c_str());
    int hides = 0;
    int hidesBeforeTool = -1;
    bool visibleAtTool = false;
    const gulong counter = g_signal_connect_swapped(app->window(), "hide",
        reinterpret_cast<GCallback>(+[](int* count) { ++*count; }), &hides);  // NOLINT: GLib's callback type
    beforeShell = [&](const char*) {
      hidesBeforeTool = hides;
      visibleAtTool = gtk_widget_get_visible(GTK_WIDGET(app->window()));
    };
    press(*app, tool.button);
    beforeShell = nullptr;
    g_signal_handler_disconnect(app->window(), counter);

    EXPECT_EQ(finished(tool.program), want.waits) << tool.button << (want.waits ? " returned before its tool ended"
                                                                                : " waited for a background tool");
    EXPECT_TRUE(pumpUntil([&] { return finished(tool.program); })) << tool.program << " never ran";
    const std::vector<std::string> calls = tools.calls(tool.program);
    ASSERT_EQ(calls.size(), ++runs[tool.program]) << tool.button;
    const auto expected = arguments.find(tool.button);
    EXPECT_EQ(calls.back(), expected == arguments.end() ? "" : expected->second) << tool.button;
    EXPECT_EQ(hides, want.hides ? 1 : 0) << tool.button;
    EXPECT_EQ(hidesBeforeTool, want.hides ? 1 : 0) << tool.button << ": hidden after its tool started";
    EXPECT_TRUE(visibleAtTool) << tool.button << ": the window was not shown again before its tool started";
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app->window()))) << tool.button;
  }
  // The window manager was asked for its shortcut help, and for nothing else.
  EXPECT_EQ(tools.calls(welcome::kWindowManagerClient).size(), 1u);
}

TEST_F(Launchers, ThemeButtonsWriteTheThemeKeyInTheBackground)
{
  // dconf itself, one second late, so that the handler's return can be told
  // apart from the write.
  tools.add("dconf", "sleep 1\nexec /usr/bin/dconf \"$@\"");
  const auto app = start();

  const struct {
    const char* button;
    const char* theme;
  } cases[] = {{"darkGTK", "'Corvane-Dark'"}, {"lightGTK", "'Corvane'"}};
  std::optional<std::string> before = dconfRead(kThemeKey);
  for (const auto& c : cases) {
    press(*app, c.button);
    EXPECT_EQ(dconfRead(kThemeKey), before) << c.button << " waited for dconf";
    EXPECT_TRUE(pumpUntil([&] { return dconfRead(kThemeKey) == c.theme; })) << dconfRead(kThemeKey).value_or("");
    before = c.theme;
  }
  const std::vector<std::string> calls = tools.calls("dconf");
  std::vector<std::string> writes;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(writes),
               [](const std::string& call) { return call.rfind("write", 0) == 0; });
  EXPECT_EQ(writes, (std::vector<std::string>{"write " + kThemeKey + " 'Corvane-Dark'",
                                              "write " + kThemeKey + " 'Corvane'"}));
}

// The button of the theme in use looks chosen, and follows GTK's setting as
// the settings daemon changes it. A press asks for the theme; the buttons
// show it once it is in use, not before.
TEST_F(Launchers, ThemeButtonsShowTheThemeInUse)
{
  tools.add("dconf");  // records the write; the setting changes only when the test changes it
  const auto app = start();
  GtkSettings* settings = gtk_settings_get_default();
  g_autofree char* before = nullptr;
  g_object_get(settings, "gtk-theme-name", &before, nullptr);
  auto chosen = [&] {
    std::string which;
    for (const char* id : {"lightGTK", "darkGTK"})
      if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gtk_builder_get_object(app->builder(), id))))
        which += id;
    return which;
  };
  const std::pair<const char*, const char*> cases[] = {
      {"Corvane", "lightGTK"}, {"Corvane-Dark", "darkGTK"}, {"Adwaita", ""}, {"Corvane-Dark", "darkGTK"}};
  for (const auto& [theme, button] : cases) {
    g_object_set(settings, "gtk-theme-name", theme, nullptr);
    EXPECT_EQ(chosen(), button) << theme;
  }

  press(*app, "lightGTK");
  EXPECT_EQ(chosen(), "darkGTK") << "the light button looked chosen before the theme changed";
  EXPECT_TRUE(pumpUntil([&] { return tools.calls("dconf").size() > 1; }));
  EXPECT_EQ(tools.calls("dconf").back(), "write " + kThemeKey + " 'Corvane'");
  g_object_set(settings, "gtk-theme-name", "Corvane", nullptr);
  EXPECT_EQ(chosen(), "lightGTK");
  press(*app, "lightGTK");  // pressed again: still chosen, not toggled off
  EXPECT_EQ(chosen(), "lightGTK");
  g_object_set(settings, "gtk-theme-name", before, nullptr);
}

// The label refreshes after the keyboard tool, whether the first fill came
// from a reading started before the window (as the program does) or not.
TEST_F(Launchers, KeyboardButtonShowsTheLayoutsChosenInItsTool)
{
  for (const bool early : {false, true}) {
    dconfWrite(kLayoutsKey, "['us']");
    std::remove((scratch / "mate-keyboard-properties.done").c_str());
    addSlowTool("mate-keyboard-properties",
                "/usr/bin/dconf write " + kLayoutsKey + " \"['us', 'de', 'tr']\"");
    UiDir dir(readFile(shippedGlade()).value());
    ScopedChdir in(dir.path());
    std::optional<welcome::PendingOutput> reading;
    if (early)
      reading.emplace(std::vector<std::string>{"dconf", "read", kLayoutsKey});
    const auto app = std::make_unique<WelcomeWindow>(std::move(reading));
    const char* what = early ? "with an early reading" : "without";
    EXPECT_EQ(labelText(*app), "Current Keyboard Language: US") << what;
    press(*app, "keyboard");
    EXPECT_TRUE(finished("mate-keyboard-properties")) << what;
    EXPECT_EQ(labelText(*app), "Current Keyboard Language: US, DE, TR") << what << ": the label did not read the layouts again after the tool";
  }
}

TEST_F(Launchers, CloudAccountButtonKeepsTheWindowBelowBeforeStartingItsTool)
{
  tools.add("com.brackwater.ferrowind.driftmark_integration");
  const auto app = start();
  // With no window manager on the test display, GDK records the keep-below
  // state itself only while the window is unmapped.
  gtk_widget_hide(GTK_WIDGET(app->window()));
  pumpEvents();
  std::vector<std::pair<std::string, bool>> commands;  // command line, window below at that moment
  beforeShell = [&](const char* command) {
    commands.emplace_back(command, belowOthers(*app));
  };
  press(*app, "driftmark_login");
  beforeShell = nullptr;

  const std::vector<std::pair<std::string, bool>> expected = {
      {"com.brackwater.ferrowind.driftmark_integration &", true}};
  EXPECT_EQ(commands, expected);
  EXPECT_TRUE(belowOthers(*app));
  EXPECT_TRUE(pumpUntil([&] { return !tools.calls("com.brackwater.ferrowind.driftmark_integration").empty(); }));
}

// At start, each button whose tool is not installed is made insensitive,
// with its note shown under it and a description that a screen reader reads;
// the buttons of installed tools work as ever.
TEST_F(Launchers, ButtonsOfToolsNotInstalledAreInsensitiveAndSaySo)
{
  tools.add("kdeconnect-app");
  tools.add("dex");
  const auto app = start();
  // The face setup also needs its desktop entry, which is the machine's own.
  const bool faceEntry = g_file_test(welcome::kFaceSetupEntry, G_FILE_TEST_EXISTS) != FALSE;
  const struct {
    const char* button;
    bool installed;
  } cases[] = {{"hotkeys_help", true},   {"driftmark_login", false}, {"howdy_setup", faceEntry},
               {"kdeconnect_begin", true}, {"accessibility", false},  {"keyboard", false},
               {"accessibility_help", false}};
  for (const auto& c : cases) {
    auto* button = GTK_WIDGET(welcome::lookup<GtkButton>(app->builder(), c.button, app->gladeFile()));
    EXPECT_EQ(gtk_widget_get_sensitive(button) != FALSE, c.installed) << c.button;
    const std::string description = atk_object_get_description(gtk_widget_get_accessible(button));
    EXPECT_EQ(description == "This tool is not installed.", !c.installed) << c.button << ": " << description;
    GObject* note = gtk_builder_get_object(app->builder(), (std::string(c.button) + "_missing").c_str());
    // Every page's button has its note; the navigation bar's icon has none.
    if (note || (!c.installed && std::string(c.button) != "accessibility_help")) {
      ASSERT_TRUE(note && GTK_IS_LABEL(note)) << c.button << " has no note in the shipped UI";
      EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(note)) != FALSE, !c.installed) << c.button;
    }
  }
}

TEST_F(Launchers, MissingToolsLeaveTheWindowWorking)
{
  // None of the desktop's tools exist: only the shell's own report follows.
  const auto app = start();
  // Nothing is there to open above the window: it is not put below others.
  // (With no window manager on the test display, GDK records the keep-below
  // state itself only while the window is unmapped.)
  gtk_widget_hide(GTK_WIDGET(app->window()));
  pumpEvents();
  press(*app, "driftmark_login");
  EXPECT_FALSE(belowOthers(*app));
  gtk_widget_show_all(GTK_WIDGET(app->window()));
  for (const welcome::SetupTool& tool : welcome::kSetupTools)
    if (std::string(tool.button) != "keyboard")
      press(*app, tool.button);

  dconfWrite(kLayoutsKey, "['fr']");
  press(*app, "keyboard");
  EXPECT_EQ(labelText(*app), "Current Keyboard Language: FR");  // the refresh still ran

  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app->window())));
  press(*app, "Next");
  EXPECT_EQ(gtk_stack_get_visible_child(app->stack()), stackPages(app->stack()).at(1));
}

}  // namespace
