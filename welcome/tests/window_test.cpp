// The welcome window built from real UI definitions on a real X server:
// start-up, the keyboard label, page navigation and finishing.
#include "first_run.h"
#include "welcome_window.h"
#include "support.h"

#include <glib/gstdio.h>

#include <gtest/gtest.h>

#include <memory>

// Xlib's macros (None, Status, ...) must come after every C++ header.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

using namespace testing_support;
using welcome::WelcomeWindow;

namespace {

const std::string kLayoutsRead = "read /org/mate/desktop/peripherals/keyboard/kbd/layouts";

class TheWindow : public testing::Test {
protected:
  void SetUp() override
  {
    setDconfOutput("['us', 'tr']\n");
    tools.add("dconf", "cat '" + scratch / "dconf.out" + "'");
    // Finishing is tested in a child that re-runs the test from the start, in
    // scratch directories of its own: the parent's log path reaches it by name.
    if (!std::getenv(kRestartLog))
      restartLog.emplace(kRestartLog, scratch / "awesome-client.stdin");
    tools.add("awesome-client", "cat >> \"$" + std::string(kRestartLog) + "\"");
  }

  static constexpr char kRestartLog[] = "WELCOME_TEST_RESTART_LOG";
  static std::optional<std::string> restartRequest() { return readFile(std::getenv(kRestartLog)); }

  void setDconfOutput(const std::string& output) { writeFile(scratch / "dconf.out", output); }

  // Closes the window as its close button does and runs the main loop until
  // it ends; false when it had not ended after 10 s.
  static bool closeAndRun(WelcomeWindow& app)
  {
    g_idle_add_once([](gpointer window) { gtk_window_close(static_cast<GtkWindow*>(window)); }, app.window());
    bool timedOut = false;
    const guint guard = g_timeout_add(10000, [](gpointer timedOut) -> gboolean {
      *static_cast<bool*>(timedOut) = true;
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, &timedOut);
    gtk_main();
    if (!timedOut)
      g_source_remove(guard);  // once it fired, it is gone
    return !timedOut;
  }

  static int visiblePage(WelcomeWindow& app)
  {
    const auto pages = stackPages(app.stack());
    for (std::size_t i = 0; i < pages.size(); ++i)
      if (pages[i] == gtk_stack_get_visible_child(app.stack()))
        return static_cast<int>(i);
    return -1;
  }

  static void showPage(WelcomeWindow& app, int page)
  {
    gtk_stack_set_visible_child(app.stack(), stackPages(app.stack()).at(static_cast<std::size_t>(page)));
  }

  TempDir scratch;
  FakeTools tools;
  std::optional<ScopedEnv> restartLog;
};

TEST_F(TheWindow, ShowsTheShippedWindowWithItsClassSizeAndLabel)
{
  const auto app = startApp(readFile(shippedGlade()).value());
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(app->window())); }));
  pumpEvents();

  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(app->window()));
  Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(display, GDK_WINDOW_XID(gdkWindow), &hint));
  EXPECT_STREQ(hint.res_name, "corvane-welcome");
  EXPECT_STREQ(hint.res_class, "corvane-welcome");
  XFree(hint.res_name);
  XFree(hint.res_class);

  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display, GDK_WINDOW_XID(gdkWindow), &attributes));
  EXPECT_EQ(attributes.width, 640);
  EXPECT_EQ(attributes.height, 480);

  EXPECT_EQ(labelText(*app), "Current Keyboard Language: US, TR");
  EXPECT_EQ(tools.calls("dconf"), std::vector<std::string>{kLayoutsRead});
  EXPECT_EQ(visiblePage(*app), 0);
}

// Records the keyboard label's text at the moment the main window is shown.
gboolean recordLabelWhenShown(GSignalInvocationHint*, guint, const GValue* params, gpointer data)
{
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  auto* seen = static_cast<std::string*>(data);
  if (GTK_IS_WINDOW(object) && g_strcmp0(gtk_buildable_get_name(GTK_BUILDABLE(object)), "mainWin") == 0) {
    std::function<void(GtkWidget*)> find = [&](GtkWidget* widget) {
      if (GTK_IS_LABEL(widget) && g_strcmp0(gtk_buildable_get_name(GTK_BUILDABLE(widget)), "keylang") == 0)
        *seen = gtk_label_get_text(reinterpret_cast<GtkLabel*>(widget));
      else if (GTK_IS_CONTAINER(widget))
        gtk_container_foreach(
            reinterpret_cast<GtkContainer*>(widget), [](GtkWidget* child, gpointer self) {
              (*static_cast<std::function<void(GtkWidget*)>*>(self))(child);
            },
            &find);
    };
    find(reinterpret_cast<GtkWidget*>(object));
  }
  return TRUE;
}

TEST_F(TheWindow, LabelHoldsItsTextWhenTheWindowIsFirstShown)
{
  std::string seen = "window never shown";
  const guint signal = g_signal_lookup("show", GTK_TYPE_WIDGET);
  const gulong hook = g_signal_add_emission_hook(signal, 0, recordLabelWhenShown, &seen, nullptr);
  const auto app = startApp(UiFixture{}.xml());
  g_signal_remove_emission_hook(signal, hook);
  EXPECT_EQ(seen, "Current Keyboard Language: US, TR");
}

TEST_F(TheWindow, LabelFallsBackWhenDconfFailsOrIsMissing)
{
  // A failing dconf that still prints a list: its output must not be used.
  tools.add("dconf", "echo \"['us', 'tr']\"; echo 'error: no such key' >&2; exit 1");
  EXPECT_EQ(labelText(*startApp(UiFixture{}.xml())), "Current Keyboard Language: None");

  ScopedEnv emptyPath("PATH", tools.binDir() + "-absent");
  EXPECT_EQ(labelText(*startApp(UiFixture{}.xml())), "Current Keyboard Language: None");
}

// The X server's layouts while the test runs: its _XKB_RULES_NAMES, as
// setxkbmap writes it, put back afterwards.
class ServerLayouts {
public:
  explicit ServerLayouts(const std::string& names)
      : display_(GDK_DISPLAY_XDISPLAY(gdk_display_get_default())),
        atom_(XInternAtom(display_, "_XKB_RULES_NAMES", False))
  {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom_, 0, 1024, False, XA_STRING, &type, &format,
                           &items, &left, &value) == Success && value)
      saved_.assign(reinterpret_cast<const char*>(value), items);
    if (value)
      XFree(value);
    set(names);
  }
  ~ServerLayouts() { set(saved_); }
  ServerLayouts(const ServerLayouts&) = delete;
  ServerLayouts& operator=(const ServerLayouts&) = delete;
  ServerLayouts(ServerLayouts&&) = delete;
  ServerLayouts& operator=(ServerLayouts&&) = delete;

private:
  void set(const std::string& names)
  {
    XChangeProperty(display_, DefaultRootWindow(display_), atom_, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(names.data()), static_cast<int>(names.size()));
    XSync(display_, False);
  }

  Display* display_;
  Atom atom_;
  std::string saved_;
};

TEST_F(TheWindow, LabelShowsTheServersLayoutsWhileTheKeyIsUnset)
{
  setDconfOutput("");  // dconf prints nothing for a key never set: every new user's
  ServerLayouts layouts(std::string("evdev\0pc105\0fr,de\0\0\0", 18));
  EXPECT_EQ(labelText(*startApp(UiFixture{}.xml())), "Current Keyboard Language: FR, DE");
}

TEST_F(TheWindow, LabelShowsEveryByteDconfPrints)
{
  setDconfOutput(std::string("['us\0\xe9']\n", 9));
  EXPECT_EQ(labelText(*startApp(UiFixture{}.xml())), "Current Keyboard Language: US\\X00\\XE9");
}

struct BadUi {
  const char* what;
  UiFixture fixture;
  const char* message;  // what the report must name
};

TEST_F(TheWindow, MissingOrMistypedObjectsStopStartupNamingThem)
{
  std::vector<BadUi> cases;
  for (const auto& [id, kind] : requiredObjects()) {
    UiFixture fixture;
    fixture.omit = {id};
    cases.push_back({"missing", fixture, id.c_str()});
  }
  cases.push_back({"label as a button", UiFixture{3, true, {}, {{"Back", "GtkLabel"}}}, "\"Back\" is a GtkLabel"});
  cases.push_back({"button as the label", UiFixture{3, true, {}, {{"keylang", "GtkButton"}}}, "\"keylang\" is a GtkButton"});
  cases.push_back({"label as the window", UiFixture{3, true, {}, {{"mainWin", "GtkLabel"}}}, "\"mainWin\" is a GtkLabel"});

  for (const auto& bad : cases) {
    try {
      startApp(bad.fixture.xml());
      ADD_FAILURE() << bad.what << " " << bad.message << ": startup went on";
    } catch (const welcome::UiError& error) {
      EXPECT_NE(std::string(error.what()).find(bad.message), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("ui/main.glade"), std::string::npos) << error.what();
    }
  }
}

TEST_F(TheWindow, MissingLabelMeansDconfIsNeverRun)
{
  UiFixture fixture;
  fixture.omit = {"keylang"};
  EXPECT_THROW(startApp(fixture.xml()), welcome::UiError);
  EXPECT_TRUE(tools.calls("dconf").empty());
}

TEST_F(TheWindow, UnreadableUiDefinitionStopsStartupWithTheLoadError)
{
  const std::string broken[] = {"<interface><object class=\"GtkWindow\" id=\"mainWin\"></interface>",
                                "<interface><object class=\"NoSuchWidget\" id=\"mainWin\"/></interface>",
                                "not xml at all \x01\xff"};
  for (const auto& glade : broken) {
    try {
      startApp(glade);
      ADD_FAILURE() << "started from " << glade;
    } catch (const welcome::GlibError& error) {
      EXPECT_NE(std::string(error.what()).find("ui/main.glade"), std::string::npos) << error.what();
    } catch (const welcome::UiError& error) {
      EXPECT_NE(std::string(error.what()).find("ui/main.glade:"), std::string::npos) << error.what();
    }
  }

  TempDir empty;
  ScopedChdir in(empty.path());
  try {
    WelcomeWindow app;
    ADD_FAILURE() << "started without ui/main.glade";
  } catch (const welcome::GlibError& error) {
    EXPECT_NE(std::string(error.what()).find("ui/main.glade"), std::string::npos) << error.what();
  }
}

TEST_F(TheWindow, AcceptsSourceViewsInTheUiDefinition)
{
  std::string glade = UiFixture{}.xml();
  glade.insert(glade.rfind("</interface>"), "  <object class=\"GtkSourceView\" id=\"code\"/>\n");
  const auto app = startApp(glade);
  EXPECT_TRUE(gtk_builder_get_object(app->builder(), "code"));
}

// Back and Next do in the window what the page step decides (its cases are
// the logic test's): from every page of a stack of three and of one.
TEST_F(TheWindow, BackAndNextTurnThePagesAsThePageStepDecides)
{
  for (const int pages : {3, 1})
    for (int shown = 0; shown < pages; ++shown)
      for (const auto direction : {welcome::Direction::Back, welcome::Direction::Next}) {
        const welcome::PageStep step = welcome::pageStep(direction, static_cast<std::size_t>(shown), static_cast<std::size_t>(pages));
        if (step.kind == welcome::PageStep::Kind::Finish)
          continue;  // finishing ends the process: its own tests below
        UiFixture fixture;
        fixture.pages = pages;
        const auto app = startApp(fixture.xml());
        showPage(*app, shown);
        press(*app, direction == welcome::Direction::Back ? "Back" : "Next");
        const int expected = step.kind == welcome::PageStep::Kind::Show ? static_cast<int>(step.page) : shown;
        EXPECT_EQ(visiblePage(*app), expected) << "page " << shown << " of " << pages;
      }
  EXPECT_FALSE(restartRequest());
}

TEST_F(TheWindow, PagesAreTheStackChildrenNotTheirNames)
{
  // Three unnamed pages with the same text: only the widgets tell them apart.
  std::string glade = UiFixture{}.xml();
  for (const char* label : {"Page 2", "Page 3"})
    glade.replace(glade.find(label), 6, "Page 1");
  const auto app = startApp(glade);
  press(*app, "Next");
  press(*app, "Next");
  EXPECT_EQ(visiblePage(*app), 2);
  press(*app, "Back");
  EXPECT_EQ(visiblePage(*app), 1);
}

TEST_F(TheWindow, WithoutAStackBackAndNextReportAndChangeNothing)
{
  UiFixture fixture;
  fixture.withStack = false;
  const auto app = startApp(fixture.xml());
  EXPECT_EQ(app->stack(), nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app->window())));

  testing::internal::CaptureStderr();
  press(*app, "Next");
  press(*app, "Back");
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("stack1"), std::string::npos) << reported;
  EXPECT_FALSE(restartRequest());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app->window())));
}

TEST_F(TheWindow, WithNoVisiblePageNextReportsAndDoesNotFinish)
{
  const auto app = startApp(UiFixture{}.xml());
  for (GtkWidget* page : stackPages(app->stack()))
    gtk_widget_hide(page);
  ASSERT_EQ(gtk_stack_get_visible_child(app->stack()), nullptr);
  testing::internal::CaptureStderr();
  press(*app, "Next");
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("visible page"), std::string::npos) << reported;
  EXPECT_FALSE(restartRequest());
}

// The fixture's Next sets no use-underline: GTK's "_Finish" shows its
// mnemonic all the same, never an underscore, and the UI's own word comes
// back as the file has it.
TEST_F(TheWindow, TheFinishingWordShowsNoUnderscoreWhateverTheFileSays)
{
  UiFixture fixture;
  const auto app = startApp(fixture.xml());
  auto* next = GTK_BUTTON(gtk_builder_get_object(app->builder(), "Next"));
  const std::string own = gtk_button_get_label(next);
  showPage(*app, fixture.pages - 1);
  pumpEvents();
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(next));
  ASSERT_TRUE(GTK_IS_LABEL(label));
  const std::string shown = gtk_label_get_text(GTK_LABEL(label));
  EXPECT_EQ(shown.find('_'), std::string::npos) << "the last page's Next reads \"" << shown << '"';
  EXPECT_FALSE(shown.empty());
  showPage(*app, 0);
  pumpEvents();
  EXPECT_EQ(gtk_button_get_label(next), own);
  EXPECT_FALSE(gtk_button_get_use_underline(next)) << "the UI's own word as the file has it";
}

TEST_F(TheWindow, NextOnTheLastPageRestartsTheWindowManagerAndExitsZero)
{
  for (const int pages : {3, 1}) {
    UiFixture fixture;
    fixture.pages = pages;
    const auto app = startApp(fixture.xml());
    showPage(*app, pages - 1);
    EXPECT_EXIT(press(*app, "Next"), testing::ExitedWithCode(0), "") << pages << " pages";
    EXPECT_EQ(restartRequest().value_or("not run"), "awesome.restart()\n");
    EXPECT_EQ(visiblePage(*app), pages - 1);
    std::remove(std::getenv(kRestartLog));
  }
}

TEST_F(TheWindow, FinishingExitsZeroEvenWhenTheRestartFails)
{
  tools.add("awesome-client", "cat >> \"$" + std::string(kRestartLog) + "\"; exit 3");
  UiFixture fixture;
  fixture.pages = 1;
  const auto app = startApp(fixture.xml());
  EXPECT_EXIT(press(*app, "Next"), testing::ExitedWithCode(0), "");
  EXPECT_EQ(restartRequest().value_or("not run"), "awesome.restart()\n");
}

TEST_F(TheWindow, ClosingTheWindowEndsTheMainLoopWithoutARestart)
{
  const auto app = startApp(UiFixture{}.xml());
  // The window stays the program's own: closing hides it, GTK does not destroy it.
  int destroyed = 0;
  g_signal_connect_swapped(app->window(), "destroy",
                           reinterpret_cast<GCallback>(+[](int* count) { ++*count; }), &destroyed);  // NOLINT: GLib's callback type
  EXPECT_TRUE(closeAndRun(*app)) << "closing did not end the main loop";
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(app->window())));
  EXPECT_EQ(destroyed, 0) << "closing let GTK destroy the window the program owns";
  EXPECT_FALSE(restartRequest());
}

// Finishing and closing both keep the welcome from starting by itself at
// later logins: the user's own autostart entry says Hidden=true, written
// before the window manager restarts (whose autostart would bring the
// welcome back). A settings directory that cannot be written is reported,
// and finishing still restarts and exits 0.
TEST_F(TheWindow, FinishingOrClosingHidesTheWelcomeFromLaterLogins)
{
  const std::string entry = welcome::userAutostartEntry();
  g_autofree char* autostartDir = g_path_get_dirname(entry.c_str());
  // The entry as it is when the window manager is asked to restart.
  // (The restart runs in a child that re-runs the test: the path reaches it through the log's.)
  tools.add("awesome-client", "cat >> \"$" + std::string(kRestartLog) + "\"; cat '" + entry + "' > \"$" +
                                  std::string(kRestartLog) + ".entry\" 2>/dev/null");
  const std::string entryAtRestart = std::string(std::getenv(kRestartLog)) + ".entry";
  auto hidden = [](const std::optional<std::string>& text) {
    return text && text->find("\nHidden=true\n") != std::string::npos;
  };

  // Finishing.
  static_cast<void>(g_remove(entry.c_str()));
  {
    UiFixture fixture;
    fixture.pages = 1;
    const auto app = startApp(fixture.xml());
    EXPECT_FALSE(readFile(entry)) << "written before the welcome was seen";
    EXPECT_EXIT(press(*app, "Next"), testing::ExitedWithCode(0), "");
  }
  EXPECT_EQ(restartRequest().value_or("not run"), "awesome.restart()\n");
  EXPECT_TRUE(hidden(readFile(entryAtRestart))) << "not hidden before the restart: "
                                                << readFile(entryAtRestart).value_or("none");
  std::remove(std::getenv(kRestartLog));

  // Closing.
  static_cast<void>(g_remove(entry.c_str()));
  {
    const auto app = startApp(UiFixture{}.xml());
    EXPECT_TRUE(closeAndRun(*app)) << "closing did not end the main loop";
    EXPECT_TRUE(hidden(readFile(entry))) << readFile(entry).value_or("no entry");
    EXPECT_FALSE(restartRequest());
  }

  // The settings directory cannot be written: reported, and finishing goes on.
  static_cast<void>(g_remove(entry.c_str()));
  static_cast<void>(g_rmdir(autostartDir));
  writeFile(autostartDir, "a file where the directory belongs");
  {
    UiFixture fixture;
    fixture.pages = 1;
    const auto app = startApp(fixture.xml());
    EXPECT_EXIT(press(*app, "Next"), testing::ExitedWithCode(0), "autostart");
  }
  EXPECT_EQ(restartRequest().value_or("not run"), "awesome.restart()\n");
  std::remove(std::getenv(kRestartLog));
  static_cast<void>(g_remove(autostartDir));
}

}  // namespace
