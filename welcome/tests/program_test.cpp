// The built program as a user starts it: exit statuses and reports on
// standard error, finishing with the keyboard and closing the window.
#include "support.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Xlib's macros (None, Status, ...) must come after every C++ header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace testing_support;

namespace {

struct Outcome {
  int exitStatus;  // -1 when the program did not exit normally
  std::string errors;
};

// Environment for the program: ours, with `changes` applied (no value unsets).
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes)
{
  g_auto(GStrv) env = g_get_environ();
  for (const auto& [name, value] : changes)
    env = value ? g_environ_setenv(env, name.c_str(), value->c_str(), TRUE) : g_environ_unsetenv(env, name.c_str());
  std::vector<std::string> result;
  for (char** entry = env; *entry; ++entry)
    result.emplace_back(*entry);
  return result;
}

std::vector<char*> cStrings(std::vector<std::string>& strings)
{
  std::vector<char*> pointers(strings.size() + 1, nullptr);  // null-terminated
  std::transform(strings.begin(), strings.end(), pointers.begin(), [](std::string& s) { return s.data(); });
  return pointers;
}

// Runs the program in `dir` until it exits (at most 30 s) and collects its errors.
Outcome runToExit(const std::string& dir, const std::map<std::string, std::optional<std::string>>& env = {},
                  const std::string& program = WELCOME_PROGRAM)
{
  std::vector<std::string> argv = {"timeout", "30", program};
  std::vector<std::string> envp = environmentWith(env);
  auto args = cStrings(argv);
  auto vars = cStrings(envp);
  g_autofree char* errors = nullptr;
  int status = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_sync(dir.c_str(), args.data(), vars.data(), G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                    nullptr, &errors, &status, &error))
    throw std::runtime_error(error->message);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, errors ? errors : ""};
}

// The program running in the background, ended when this goes away.
class RunningProgram {
public:
  RunningProgram(const std::string& dir, const std::map<std::string, std::optional<std::string>>& env,
                 const std::string& program = WELCOME_PROGRAM)
  {
    std::vector<std::string> argv = {program};
    std::vector<std::string> envp = environmentWith(env);
    auto args = cStrings(argv);
    auto vars = cStrings(envp);
    g_autoptr(GError) error = nullptr;
    if (!g_spawn_async(dir.c_str(), args.data(), vars.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                       &error))
      throw std::runtime_error(error->message);
  }
  ~RunningProgram()
  {
    if (!status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    g_spawn_close_pid(pid_);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // The exit status once the program has ended by itself within `limit`.
  std::optional<int> waitForExit(std::chrono::seconds limit = std::chrono::seconds(20))
  {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

private:
  GPid pid_ = 0;
  std::optional<int> status_;
};

// A connection of our own to the test's X server.
class XConnection {
public:
  XConnection() : display_(XOpenDisplay(nullptr))
  {
    if (!display_)
      throw std::runtime_error("cannot open the X display");
  }
  ~XConnection() { XCloseDisplay(display_); }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  // The mapped top-level window whose class hint is `name`, waiting up to 20 s.
  std::optional<Window> waitForWindow(const std::string& name)
  {
    for (int attempt = 0; attempt < 400; ++attempt) {
      if (const auto found = findWindow(name))
        return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  // How many mapped top-level windows have the class hint `name`.
  int countWindows(const std::string& name)
  {
    int count = 0;
    forEachTopLevel([&](Window, const std::string& resName) { count += resName == name ? 1 : 0; });
    return count;
  }

  // Asks `window` to close, as a window manager's close button does.
  void requestClose(Window window)
  {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

private:
  std::optional<Window> findWindow(const std::string& name)
  {
    std::optional<Window> found;
    forEachTopLevel([&](Window window, const std::string& resName) {
      if (!found && resName == name)
        found = window;
    });
    return found;
  }

  // Calls `visit` with every mapped top-level window and its class hint's name.
  template <class Visit>
  void forEachTopLevel(Visit visit)
  {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
      return;
    for (unsigned i = 0; i < count; ++i) {
      XClassHint hint{};
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
          XGetClassHint(display_, children[i], &hint)) {
        visit(children[i], hint.res_name ? hint.res_name : "");
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
    }
    XFree(children);
  }

  Display* display_;
};

class Program : public testing::Test {
protected:
  void SetUp() override
  {
    tools.add("awesome-client", "cat >> '" + scratch / "awesome-client.stdin" + "'");
  }

  std::optional<std::string> restartRequest() const { return readFile(scratch / "awesome-client.stdin"); }

  TempDir scratch;
  FakeTools tools;
};

TEST_F(Program, StartupFailuresExitOneWithAReportNamingTheCause)
{
  UiFixture noHowdy;
  noHowdy.omit = {"howdy_setup"};
  UiFixture labelAsButton;
  labelAsButton.retype = {{"keylang", "GtkButton"}};

  struct Case {
    const char* what;
    std::optional<std::string> glade;  // no value: no ui/main.glade at all
    std::map<std::string, std::optional<std::string>> env;
    const char* reported;
  };
  const Case cases[] = {
      {"no UI file", std::nullopt, {}, "ui/main.glade"},
      {"not XML", std::string("<interface><object class=\"GtkWindow\"></interface>"), {}, "main.glade"},
      {"a button missing", noHowdy.xml(), {}, "\"howdy_setup\""},
      {"a button where the label belongs", labelAsButton.xml(), {}, "\"keylang\" is a GtkButton"},
      {"no display", UiFixture{}.xml(), {{"DISPLAY", std::nullopt}}, "cannot open display"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.glade)
      writeFile(dir / "ui/main.glade", *c.glade);
    const Outcome outcome = runToExit(dir.path(), c.env);
    EXPECT_EQ(outcome.exitStatus, 1) << c.what << ": " << outcome.errors;
    EXPECT_NE(outcome.errors.find(c.reported), std::string::npos) << c.what << ": " << outcome.errors;
  }
  EXPECT_FALSE(restartRequest());
}

TEST_F(Program, AKeyboardUserChoosesTheDarkThemeAndFinishes)
{
  ASSERT_EQ(std::system("/usr/bin/dconf write /org/mate/desktop/interface/gtk-theme \"'Adwaita'\""), 0);
  TempDir dir;
  writeFile(dir / "ui/main.glade", readFile(shippedGlade()).value());
  // The desktop's themes, installed for the user (their buttons are insensitive without).
  for (const char* theme : {"Corvane", "Corvane-Dark"})
    writeFile(dir / "data/themes/" + theme + "/gtk-3.0/gtk.css", "");
  RunningProgram program(dir.path(), {{"XDG_DATA_HOME", dir / "data"}});
  XConnection x;
  const auto window = x.waitForWindow("corvane-welcome");
  ASSERT_TRUE(window) << "the welcome window never appeared";

  // Next has the focus on every page, so Return walks on; Alt+D is the dark
  // theme's mnemonic on the appearance page, the eighth of nine.
  const std::string keys[] = {"Return", "Return", "Return", "Return", "Return", "Return", "Return",
                              "alt+d",  "Return", "Return"};
  for (const auto& key : keys) {
    ASSERT_FALSE(program.waitForExit(std::chrono::seconds(0))) << "ended before " << key;
    const std::string command = "xdotool windowfocus --sync " + std::to_string(*window) + " key " + key;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(program.waitForExit(), 0);
  EXPECT_EQ(restartRequest(), "awesome.restart()\n");

  // The write runs in the background, so give it a moment to land.
  std::optional<std::string> theme;
  for (int attempt = 0; attempt < 50 && theme != "'Corvane-Dark'"; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    theme = dconfRead("/org/mate/desktop/interface/gtk-theme");
  }
  EXPECT_EQ(theme.value_or("unreadable"), "'Corvane-Dark'");
}

// Also: the layouts are read once at start, by the reading started before
// GTK, which is the one that fills the label.
TEST_F(Program, ClosingTheWindowExitsZeroWithoutRestartingTheDesktop)
{
  tools.add("dconf", "exec /usr/bin/dconf \"$@\"");
  UiDir dir(UiFixture{}.xml());
  RunningProgram program(dir.path(), {});
  XConnection x;
  const auto window = x.waitForWindow("corvane-welcome");
  ASSERT_TRUE(window) << "the welcome window never appeared";
  x.requestClose(*window);
  EXPECT_EQ(program.waitForExit(), 0);
  EXPECT_FALSE(restartRequest());
  const std::vector<std::string> reads = {"read /org/mate/desktop/peripherals/keyboard/kbd/layouts"};
  EXPECT_EQ(tools.calls("dconf"), reads) << "dconf was not run exactly once to read the layouts";
}

// One window per session: a second start hands its activation to the
// window that is open and exits 0 at once. Without a session bus to meet on,
// the program still opens its window.
TEST_F(Program, ASecondStartPresentsTheOpenWindowAndWithoutABusTheWindowStillOpens)
{
  UiDir dir(UiFixture{}.xml());
  XConnection x;
  {
    RunningProgram first(dir.path(), {});
    const auto window = x.waitForWindow("corvane-welcome");
    ASSERT_TRUE(window) << "the welcome window never appeared";
    const Outcome second = runToExit(dir.path());
    EXPECT_EQ(second.exitStatus, 0) << second.errors;
    EXPECT_EQ(second.errors, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(x.countWindows("corvane-welcome"), 1) << "a second window opened";
    EXPECT_FALSE(first.waitForExit(std::chrono::seconds(0))) << "the first window went away";
    x.requestClose(*window);
    EXPECT_EQ(first.waitForExit(), 0);
  }

  RunningProgram alone(dir.path(), {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + scratch / "no-bus-here"}});
  const auto window = x.waitForWindow("corvane-welcome");
  ASSERT_TRUE(window) << "without a session bus the window never appeared";
  x.requestClose(*window);
  EXPECT_EQ(alone.waitForExit(), 0);
}

// Another user's client holding the welcome's selection is a stranger, not
// an open welcome: a start takes the selection over and shows its window
// (it does not exit 0 with nothing shown). Needs a second user: as root the
// stranger runs as nobody.
TEST_F(Program, AStrangersSelectionDoesNotKeepTheWindowFromOpening)
{
  if (getuid() != 0)
    GTEST_SKIP() << "needs root, to run a client of another user (CI runs it)";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t stranger = fork();
  ASSERT_GE(stranger, 0);
  if (stranger == 0) {
    constexpr uid_t kNobody = 65534;
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
      _exit(2);
    Display* display = XOpenDisplay(nullptr);
    if (!display)
      _exit(3);
    const Window owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "_CORVANE_WELCOME", False), owner, CurrentTime);
    XSync(display, False);
    if (write(ready[1], "1", 1) != 1)
      _exit(4);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  const bool owned = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  ASSERT_TRUE(owned) << "the stranger did not take the selection";

  UiDir dir(UiFixture{}.xml());
  XConnection x;
  {
    RunningProgram program(dir.path(), {});
    const auto window = x.waitForWindow("corvane-welcome");
    EXPECT_TRUE(window) << "another user's selection kept the window from opening";
    EXPECT_FALSE(program.waitForExit(std::chrono::seconds(0))) << "the start ended";
    if (window) {
      x.requestClose(*window);
      EXPECT_EQ(program.waitForExit(), 0);
    }
  }
  kill(stranger, SIGKILL);
  waitpid(stranger, nullptr, 0);
}

// Started from a directory without ui/main.glade (the menu, a shell in the
// home directory), the installed program opens the UI installed beside it:
// <prefix>/share/corvane-welcome-screen/ui/main.glade.
TEST_F(Program, OpensTheInstalledUiFromAnyDirectory)
{
  TempDir prefix;
  writeFile(prefix / "bin/corvane-welcome-screen", readFile(WELCOME_PROGRAM).value(), true);
  writeFile(prefix / "share/corvane-welcome-screen/ui/main.glade", UiFixture{}.xml());
  const std::string program = prefix / "bin/corvane-welcome-screen";
  TempDir home;
  {
    RunningProgram installed(home.path(), {}, program);
    XConnection x;
    const auto window = x.waitForWindow("corvane-welcome");
    ASSERT_TRUE(window) << "the installed program did not open its UI from another directory";
    x.requestClose(*window);
    EXPECT_EQ(installed.waitForExit(), 0);
  }

  // A ui/main.glade of the working directory still comes first.
  UiFixture broken;
  broken.omit = {"keyboard"};
  writeFile(home / "ui/main.glade", broken.xml());
  const Outcome fromHere = runToExit(home.path(), {}, program);
  EXPECT_EQ(fromHere.exitStatus, 1) << fromHere.errors;
  EXPECT_NE(fromHere.errors.find("\"keyboard\""), std::string::npos) << fromHere.errors;
}

}  // namespace
