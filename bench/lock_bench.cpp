// A lock's costs, each against its peers on the same private X server:
//   lock_bench start RUNS PROGRAM...
//     from exec to the moment it says the screen is covered and held (its
//     cover painted, the keyboard and the pointer grabbed: it closes
//     XSS_SLEEP_LOCK_FD), to the moment its prompt is up (lockauth-lock says
//     so on its cover; for any other program, the same moment), and the
//     peak memory of its processes by then; one line per program:
//       <program> <median ms covered> <median ms prompt> <median peak RSS KiB, all its processes>
//   lock_bench idle SECONDS PROGRAM...
//     locked and left alone: once covered, a pause for it to settle (and go
//     dark, where it was told to), then SECONDS of nothing; one line each:
//       <program> <resident KiB, all its processes> <wake-ups a second, every thread> <CPU ms a second>
//   lock_bench wake RUNS PROGRAM
//     lockauth-lock gone dark (--blank-after 1 in PROGRAM): one key typed
//     through XTEST, to its prompt up again, RUNS times; one line:
//       <program> <median ms from the key to the prompt up>
// A PROGRAM may carry arguments ("i3lock -n", "env NAME=VALUE xsecurelock");
// in its line its spaces are made underscores. The programs run in turn.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>

#include "claim.h"
#include "protocol.h"

namespace {

double median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A field of /proc/PID/status ("VmRSS:"), or of one of its threads'.
long statusField(const std::string& file, const std::string& field)
{
  std::ifstream status(file);
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0)
      return std::stol(line.substr(field.size()));
  return 0;
}

std::vector<pid_t> children(pid_t pid)
{
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> found;
  for (pid_t child = 0; list >> child;)
    found.push_back(child);
  return found;
}

// Whether lockauth-lock's prompt is up: its cover (the owner of its
// selection) says so.
class PromptWatch {
public:
  PromptWatch()
      : selection_(x11::intern_atom(connection_, lockauth::lock_protocol::kSelection)),
        prompt_(x11::intern_atom(connection_, lockauth::lock_protocol::kPromptProperty))
  {
  }

  bool up()
  {
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr);
    const xcb_window_t cover = owner ? owner->owner : xcb_window_t{XCB_WINDOW_NONE};
    std::free(owner);
    if (cover == XCB_WINDOW_NONE)
      return false;
    xcb_get_property_reply_t* said = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, cover, prompt_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    const bool up = said && said->value_len == 1;
    std::free(said);
    return up;
  }

private:
  x11::Connection display_;
  xcb_connection_t* connection_ = display_.get();
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_atom_t prompt_ = XCB_ATOM_NONE;
};

// Every process of the tree under `pid`, `pid` first.
std::vector<pid_t> tree(pid_t pid)
{
  std::vector<pid_t> found{pid};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (pid_t child : children(found[i]))
      found.push_back(child);  // cppcheck-suppress useStlAlgorithm
  return found;
}


// What a tree of processes holds and has done so far.
struct Costs {
  long residentKib = 0;
  long wakeups = 0;  // voluntary and not, every thread of every process
  double cpuMs = 0;
};

Costs costs(pid_t pid)
{
  Costs costs;
  const double msPerTick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  for (pid_t process : tree(pid)) {
    const std::string proc = "/proc/" + std::to_string(process);
    costs.residentKib += statusField(proc + "/status", "VmRSS:");
    // utime and stime, the 14th and 15th fields: the 12th and 13th after
    // the name, which may hold spaces, and its ")".
    std::ifstream stat(proc + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t named = text.rfind(')');
    std::istringstream fields(named == std::string::npos ? std::string() : text.substr(named + 2));
    std::string field;
    long ticks = 0;
    for (int i = 1; fields >> field && i <= 13; ++i)
      if (i >= 12)
        ticks += std::stol(field);
    costs.cpuMs += static_cast<double>(ticks) * msPerTick;
    if (DIR* threads = opendir((proc + "/task").c_str())) {
      while (const dirent* thread = readdir(threads)) {
        if (thread->d_name[0] == '.')
          continue;
        const std::string status = proc + "/task/" + thread->d_name + "/status";
        costs.wakeups += statusField(status, "voluntary_ctxt_switches:") + statusField(status, "nonvoluntary_ctxt_switches:");
      }
      closedir(threads);
    }
  }
  return costs;
}

double msSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One lock, started from its command line with XSS_SLEEP_LOCK_FD on
// descriptor 9, and ended (its whole tree) when it goes.
class Lock {
public:
  explicit Lock(const std::string& program) : ours_(program.find("lockauth-lock") != std::string::npos)
  {
    int up[2];
    if (pipe2(up, O_CLOEXEC) != 0)  // the program gets descriptor 9 alone
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, up[1], 9);
    posix_spawn_file_actions_addclose(&actions, up[0]);
    // Nothing of it (nor a helper it leaves behind) holds this program's
    // output open.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // A process group of its own, ended whole.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
      environment.emplace_back(*entry);  // cppcheck-suppress useStlAlgorithm
    environment.emplace_back("XSS_SLEEP_LOCK_FD=9");
    std::vector<char*> envp;
    for (auto& entry : environment)
      envp.push_back(entry.data());  // cppcheck-suppress useStlAlgorithm
    envp.push_back(nullptr);
    std::istringstream words(program);
    std::vector<std::string> arguments{std::istream_iterator<std::string>(words),
                                       std::istream_iterator<std::string>()};
    std::vector<char*> argv;
    for (auto& argument : arguments)
      argv.push_back(argument.data());  // cppcheck-suppress useStlAlgorithm
    argv.push_back(nullptr);
    start_ = std::chrono::steady_clock::now();
    const int error = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(up[1]);
    if (error != 0) {
      pid_ = 0;
      close(up[0]);
      return;
    }
    covered_ = up[0];
  }
  ~Lock()
  {
    if (covered_ >= 0)
      close(covered_);
    if (pid_ <= 0)
      return;
    const std::vector<pid_t> all = tree(pid_);
    // Asked to end first, so that it ends its own helpers (a lock may keep
    // some in a process group of their own); then made to.
    kill(pid_, SIGTERM);
    for (int waited = 0; waited < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++waited)
      usleep(10000);
    kill(pid_, SIGKILL);  // the supervisor first, or it would lock again
    waitpid(pid_, nullptr, 0);
    for (std::size_t i = 1; i < all.size(); ++i)
      kill(all[i], SIGKILL);
    kill(-pid_, SIGKILL);  // and whatever else it left in its group
    usleep(200000);  // the server forgets the last one's windows and grabs
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  Lock(Lock&&) = delete;
  Lock& operator=(Lock&&) = delete;

  // Covered once it closes the descriptor, its prompt up once it says so
  // (looked at every half millisecond); false for a program that never is.
  bool waitUp(double& covered, double& prompt)
  {
    if (pid_ <= 0)
      return false;
    pollfd closing{covered_, POLLIN, 0};
    char byte = 0;
    bool closed = false;
    bool promptUp = false;
    while ((!closed || !promptUp) && msSince(start_) < kGiveUpMs) {
      if (!closed && poll(&closing, 1, 0) > 0 && read(covered_, &byte, 1) <= 0) {
        closed = true;
        covered = msSince(start_);
      }
      if (!promptUp && (!ours_ ? closed : watch_.up())) {
        promptUp = true;
        prompt = msSince(start_);
      }
      usleep(500);
    }
    return closed && promptUp;
  }

  // lockauth-lock's prompt up (true) or gone (false), within `ms`.
  bool waitPrompt(bool up, double ms)
  {
    const auto start = std::chrono::steady_clock::now();
    while (msSince(start) < ms) {
      if (watch_.up() == up)
        return true;
      usleep(250);
    }
    return false;
  }

  [[nodiscard]] pid_t pid() const { return pid_; }

private:
  static constexpr double kGiveUpMs = 30000;
  bool ours_;
  PromptWatch watch_;
  std::chrono::steady_clock::time_point start_;
  pid_t pid_ = 0;
  int covered_ = -1;
};

bool measure(const std::string& program, double& covered, double& prompt, long& kib)
{
  Lock lock(program);
  if (!lock.waitUp(covered, prompt))
    return false;
  kib = 0;
  for (pid_t process : tree(lock.pid()))
    kib += statusField("/proc/" + std::to_string(process) + "/status", "VmHWM:");  // cppcheck-suppress useStlAlgorithm
  return true;
}

// Locked and left alone for `seconds`, after a pause for the dark.
bool idle(const std::string& program, int seconds, Costs& spent)
{
  constexpr unsigned kSettleUs = 5000000;  // a dark after 2 s, and then some
  Lock lock(program);
  double covered = 0;
  double prompt = 0;
  if (!lock.waitUp(covered, prompt))
    return false;
  usleep(kSettleUs);
  const Costs before = costs(lock.pid());
  sleep(static_cast<unsigned>(seconds));
  const Costs after = costs(lock.pid());
  spent.residentKib = after.residentKib;
  spent.wakeups = after.wakeups - before.wakeups;
  spent.cpuMs = after.cpuMs - before.cpuMs;
  return true;
}

// Gone dark, then one key: how long until the prompt is up again.
bool wake(const std::string& program, int runs, std::vector<double>& times)
{
  Display* display = XOpenDisplay(nullptr);
  if (!display)
    return false;
  const KeyCode key = XKeysymToKeycode(display, XK_x);
  Lock lock(program);
  double covered = 0;
  double prompt = 0;
  bool ok = lock.waitUp(covered, prompt);
  for (int run = 0; ok && run < runs; ++run) {
    ok = lock.waitPrompt(false, 10000);  // dark: its prompt gone
    usleep(300000);
    const auto typed = std::chrono::steady_clock::now();
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XFlush(display);
    ok = ok && lock.waitPrompt(true, 10000);
    times.push_back(msSince(typed));
  }
  XCloseDisplay(display);
  return ok;
}

}  // namespace

int main(int argc, char* argv[])
{
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc < 4 || (mode != "start" && mode != "idle" && mode != "wake")) {
    std::fprintf(stderr, "usage: lock_bench start RUNS PROGRAM... | idle SECONDS PROGRAM... | wake RUNS PROGRAM\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  const auto name = [](std::string program) {  // one word: its spaces made underscores
    std::replace(program.begin(), program.end(), ' ', '_');
    return program;
  };
  if (mode == "idle") {
    for (int i = 3; i < argc; ++i) {
      Costs spent;
      if (!idle(argv[i], count, spent)) {
        std::fprintf(stderr, "lock_bench: cannot start %s\n", argv[i]);
        return 1;
      }
      std::printf("%s %ld %.2f %.2f\n", name(argv[i]).c_str(), spent.residentKib,
                  static_cast<double>(spent.wakeups) / count, spent.cpuMs / count);
    }
    return 0;
  }
  if (mode == "wake") {
    std::vector<double> times;
    if (!wake(argv[3], count, times)) {
      std::fprintf(stderr, "lock_bench: %s did not wake\n", argv[3]);
      return 1;
    }
    std::printf("%s %.2f\n", name(argv[3]).c_str(), median(times));
    return 0;
  }
  std::vector<std::vector<double>> covered(argc - 3), prompts(argc - 3), memory(argc - 3);
  for (int run = 0; run < count; ++run) {
    for (int i = 3; i < argc; ++i) {
      double coveredMs = 0;
      double promptMs = 0;
      long kib = 0;
      if (!measure(argv[i], coveredMs, promptMs, kib)) {
        std::fprintf(stderr, "lock_bench: cannot start %s\n", argv[i]);
        return 1;
      }
      covered[i - 3].push_back(coveredMs);
      prompts[i - 3].push_back(promptMs);
      memory[i - 3].push_back(static_cast<double>(kib));
    }
  }
  for (int i = 3; i < argc; ++i)
    std::printf("%s %.2f %.2f %.0f\n", name(argv[i]).c_str(), median(covered[i - 3]), median(prompts[i - 3]),
                median(memory[i - 3]));
  return 0;
}
