// Helpers shared by the welcome-screen tests: scratch directories, fake
// desktop tools on PATH, small UI definitions and event pumping.
#pragma once

#include "welcome_window.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// A directory that is removed with everything in it when this goes away.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& content, bool executable = false);
std::optional<std::string> readFile(const std::string& path);

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Changes the working directory for the lifetime of the object.
class ScopedChdir {
public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

private:
  std::string saved_;
};

// Stand-ins for programs outside this system, first on PATH while this lives.
// Each records one line per run in <log dir>/<name>: its arguments.
class FakeTools {
public:
  FakeTools();
  // Adds `name`, which records its arguments and then runs `body` (sh).
  void add(const std::string& name, const std::string& body = "");
  // The lines recorded by `name` so far.
  std::vector<std::string> calls(const std::string& name) const;
  std::string logDir() const { return dir_ / "log"; }
  std::string binDir() const { return dir_ / "bin"; }

private:
  TempDir dir_;
  std::optional<ScopedEnv> path_;
};

// The ids the program needs, with the widget class each one normally has.
const std::map<std::string, std::string>& requiredObjects();

// A small UI definition in the shape the program expects.
struct UiFixture {
  int pages = 3;
  bool withStack = true;
  std::set<std::string> omit;                   // ids left out
  std::map<std::string, std::string> retype;    // id -> widget class used instead
  std::string xml() const;
};

// A working directory holding ui/main.glade with `glade`.
class UiDir {
public:
  explicit UiDir(const std::string& glade);
  const std::string& path() const { return dir_.path(); }

private:
  TempDir dir_;
};

// The application, built as if started in a directory holding `glade` as
// ui/main.glade.
std::unique_ptr<welcome::WelcomeWindow> startApp(const std::string& glade);
// Clicks the button `id` of `app`.
void press(welcome::WelcomeWindow& app, const std::string& id);
// The text of the keyboard-language label of `app`.
std::string labelText(welcome::WelcomeWindow& app);

// What the real dconf (on the test's session bus) holds for `key`, without a
// trailing newline; nothing when it cannot be read.
std::optional<std::string> dconfRead(const std::string& key);

// The pages of a stack, in order.
std::vector<GtkWidget*> stackPages(GtkStack* stack);

// Runs the GTK main context until nothing is pending.
void pumpEvents();
// Runs the GTK main context until `done` holds or `limit` passes; returns `done()`.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The path of the shipped UI definition.
std::string shippedGlade();

}  // namespace testing_support
