/*
 * Gives the tests an isolated world to run the welcome window in, and the means to drive and
 * inspect it. Scratch directories hold generated UI definitions, fake tool scripts and their logs.
 * Scoped objects change the process-wide environment and working directory and put them back on
 * destruction, so nested ones must end in reverse order. A test typically builds XML, starts the
 * window from it, clicks or pumps events, then reads widgets or logs back.
 */
#include "support.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {
namespace {

// Scratch directories still in use. A process that ends through exit() (the
// program finishing, in a death test) skips their destructors; this sweeps
// them away as the process ends.
class LiveDirs {
public:
  ~LiveDirs()
  {
    std::error_code ignored;
    for (const auto& dir : dirs_)
      std::filesystem::remove_all(dir, ignored);
  }
  void add(const std::string& dir) { dirs_.insert(dir); }
  void remove(const std::string& dir) { dirs_.erase(dir); }

private:
  std::set<std::string> dirs_;
};

LiveDirs& liveDirs()
{
  // Constructed on first use and destroyed by exit(), which is what triggers the sweep; exit()
  // does not unwind the objects on the stack.
  static LiveDirs dirs;
  return dirs;
}

}  // namespace

TempDir::TempDir()
{
  g_autoptr(GError) error = nullptr;
  g_autofree char* made = g_dir_make_tmp("welcome-test-XXXXXX", &error);
  if (!made)
    throw std::runtime_error(std::string("cannot make a scratch directory: ") + error->message);
  path_ = made;
  liveDirs().add(path_);
}

TempDir::~TempDir()
{
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  liveDirs().remove(path_);
}

void writeFile(const std::string& path, const std::string& content, bool executable)
{
  g_autofree char* dir = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(dir, 0755);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes the buffer, so a late write error also shows in the check below. A parent
  // directory that could not be created surfaces there too, as a failed open.
  out.close();
  if (!out)
    throw std::runtime_error("cannot write " + path);
  if (executable)
    chmod(path.c_str(), 0755);
}

std::optional<std::string> readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  // An empty file yields an empty string, distinct from the nullopt of one that cannot be opened.
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name))
{
  // Copied before the change, because setenv may invalidate the pointer from getenv. A variable
  // that was unset leaves saved_ empty, so the destructor unsets it again.
  if (const char* old = std::getenv(name_.c_str()))
    saved_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv()
{
  if (saved_)
    setenv(name_.c_str(), saved_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedChdir::ScopedChdir(const std::string& dir)
{
  g_autofree char* cwd = g_get_current_dir();
  saved_ = cwd;
  if (chdir(dir.c_str()) != 0)
    throw std::runtime_error("cannot enter " + dir);
}

ScopedChdir::~ScopedChdir()
{
  // A destructor must not throw, so failure is only printed.
  if (chdir(saved_.c_str()) != 0)
    g_printerr("cannot return to %s\n", saved_.c_str());
}

FakeTools::FakeTools()
{
  g_mkdir_with_parents((dir_ / "bin").c_str(), 0755);
  g_mkdir_with_parents((dir_ / "log").c_str(), 0755);
  const char* path = std::getenv("PATH");
  // With PATH=/usr/bin this gives "<dir>/bin:/usr/bin", so fakes win while their bodies still find
  // cat. path_ is declared after dir_, so PATH is restored before the directory goes.
  path_.emplace("PATH", binDir() + ":" + (path ? path : "/usr/bin:/bin"));
}

void FakeTools::add(const std::string& name, const std::string& body)
{
  // Logging comes before the body, so a body that exits with an error is still recorded. "$*"
  // joins arguments with spaces: `dconf read /a` logs "read /a". Adding a name again replaces the
  // script but keeps its log.
  writeFile(binDir() + "/" + name,
            "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + logDir() + "/" + name + "'\n" + body + "\n", true);
}

std::vector<std::string> FakeTools::calls(const std::string& name) const
{
  std::vector<std::string> lines;
  std::istringstream log(readFile(logDir() + "/" + name).value_or(""));
  for (std::string line; std::getline(log, line);)
    lines.push_back(line);
  return lines;
}

const std::map<std::string, std::string>& requiredObjects()
{
  static const std::map<std::string, std::string> objects = [] {
    std::map<std::string, std::string> required = {
        {"mainWin", "GtkWindow"}, {"keylang", "GtkLabel"},  {"Back", "GtkButton"},
        {"Next", "GtkButton"},    {"lightGTK", "GtkButton"}, {"darkGTK", "GtkButton"},
    };
    for (const welcome::SetupTool& tool : welcome::kSetupTools)
      if (tool.required)
        required.emplace(tool.button, "GtkButton");
    return required;
  }();
  return objects;
}

std::string UiFixture::xml() const
{
  auto classOf = [this](const std::string& id) {
    const auto changed = retype.find(id);
    return changed != retype.end() ? changed->second : requiredObjects().at(id);
  };
  // Without a normal mainWin, the outer window becomes otherWin and still holds the other widgets.
  // Retyping mainWin to GtkLabel thus gives a GtkWindow "otherWin" plus a separate top-level
  // GtkLabel "mainWin".
  auto windowIsMain = !omit.count("mainWin") && !retype.count("mainWin");

  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<interface>\n"
      << "  <object class=\"GtkWindow\" id=\"" << (windowIsMain ? "mainWin" : "otherWin") << "\">\n"
      << "    <child><object class=\"GtkBox\"><property name=\"orientation\">vertical</property>\n";
  if (withStack) {
    out << "      <child><object class=\"GtkStack\" id=\"stack1\">\n";
    for (int page = 1; page <= pages; ++page)
      out << "        <child><object class=\"GtkLabel\"><property name=\"label\">Page " << page
          << "</property></object></child>\n";
    out << "      </object></child>\n";
  }
  for (const auto& [id, kind] : requiredObjects()) {
    if (id == "mainWin" || omit.count(id))
      continue;
    // GtkLabel and GtkButton both have a "label" property, so either class can stand here.
    out << "      <child><object class=\"" << classOf(id) << "\" id=\"" << id
        << "\"><property name=\"label\">" << id << "</property></object></child>\n";
  }
  out << "    </object></child>\n  </object>\n";
  if (!windowIsMain && !omit.count("mainWin"))
    out << "  <object class=\"" << classOf("mainWin") << "\" id=\"mainWin\"/>\n";
  out << "</interface>\n";
  return out.str();
}

UiDir::UiDir(const std::string& glade)
{
  writeFile(dir_ / "ui/main.glade", glade);
}

std::unique_ptr<welcome::WelcomeWindow> startApp(const std::string& glade)
{
  UiDir dir(glade);
  // Destroyed before dir, so the process leaves the directory before it is deleted.
  ScopedChdir in(dir.path());
  return std::make_unique<welcome::WelcomeWindow>();
}

void press(welcome::WelcomeWindow& app, const std::string& id)
{
  gtk_button_clicked(welcome::lookup<GtkButton>(app.builder(), id, app.gladeFile()));
}

std::string labelText(welcome::WelcomeWindow& app)
{
  return gtk_label_get_text(welcome::lookup<GtkLabel>(app.builder(), "keylang", app.gladeFile()));
}

std::optional<std::string> dconfRead(const std::string& key)
{
  g_autofree char* out = nullptr;
  int status = 0;
  // The absolute path bypasses PATH, and with it any fake dconf.
  const std::string command = "/usr/bin/dconf read " + key;
  if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr) || status != 0)
    return std::nullopt;
  std::string value = out ? out : "";
  if (!value.empty() && value.back() == '\n')
    value.pop_back();
  return value;
}

std::vector<GtkWidget*> stackPages(GtkStack* stack)
{
  std::vector<GtkWidget*> pages;
  // Frees only the list; the widgets stay owned by the stack.
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(stack));
  for (GList* child = children; child; child = child->next)
    pages.push_back(static_cast<GtkWidget*>(child->data));
  return pages;
}

void pumpEvents()
{
  while (gtk_events_pending())
    gtk_main_iteration_do(FALSE);
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so a zero limit still checks it once. Iterations
  // do not block, and the 5 ms sleep avoids spinning when idle.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    if (gtk_events_pending())
      gtk_main_iteration_do(FALSE);
    else
      g_usleep(5000);
  }
  return true;
}

std::string shippedGlade()
{
  return WELCOME_SHIPPED_GLADE;
}

}  // namespace testing_support
