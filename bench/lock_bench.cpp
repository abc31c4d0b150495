// A lock's start-up: from exec to the moment it says the screen is covered
// and held (its cover painted, the keyboard and the pointer grabbed: it
// closes XSS_SLEEP_LOCK_FD), to the moment its prompt is up (lockauth-lock
// says so on its cover; for any other program, the same moment), and the
// peak memory of its processes by then.
//   lock_bench RUNS PROGRAM...
// A PROGRAM may carry arguments ("i3lock -n"). Runs the programs in turn,
// RUNS rounds, and prints one line per program (its spaces made underscores):
//   <program> <median ms covered> <median ms prompt> <median peak RSS KiB, all its processes>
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

#include "claim.h"
#include "protocol.h"

namespace {

double median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<pid_t> children(pid_t pid)
{
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> found;
  for (pid_t child = 0; list >> child;)
    found.push_back(child);
  return found;
}

long peakKib(pid_t pid)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  return 0;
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

bool measure(const std::string& program, double& covered, double& prompt, long& kib)
{
  int up[2];
  if (pipe2(up, O_CLOEXEC) != 0)  // the program gets descriptor 9 alone
    return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, up[1], 9);
  posix_spawn_file_actions_addclose(&actions, up[0]);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    environment.emplace_back(*entry);  // cppcheck-suppress useStlAlgorithm
  environment.emplace_back("XSS_SLEEP_LOCK_FD=9");
  std::vector<char*> envp;
  for (auto& entry : environment)
    envp.push_back(entry.data());  // cppcheck-suppress useStlAlgorithm
  envp.push_back(nullptr);
  std::istringstream words(program);
  std::vector<std::string> arguments{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  std::vector<char*> argv;
  for (auto& argument : arguments)
    argv.push_back(argument.data());  // cppcheck-suppress useStlAlgorithm
  argv.push_back(nullptr);
  const bool ours = arguments[0].find("lockauth-lock") != std::string::npos;
  PromptWatch watch;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(up[1]);
  if (error != 0) {
    close(up[0]);
    return false;
  }
  // Covered once it closes the descriptor, its prompt up once it says so
  // (looked at every half millisecond); a program that never is counts as
  // failing.
  const auto elapsed = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  pollfd closing{up[0], POLLIN, 0};
  char byte = 0;
  bool closed = false;
  bool promptUp = false;
  constexpr double kGiveUpMs = 30000;
  while ((!closed || !promptUp) && elapsed() < kGiveUpMs) {
    if (!closed && poll(&closing, 1, 0) > 0 && read(up[0], &byte, 1) <= 0) {
      closed = true;
      covered = elapsed();
    }
    if (!promptUp && (!ours ? closed : watch.up())) {
      promptUp = true;
      prompt = elapsed();
    }
    usleep(500);
  }
  close(up[0]);
  if (!closed || !promptUp) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
  }
  kib = peakKib(pid);
  const std::vector<pid_t> locks = children(pid);
  for (pid_t child : locks)
    kib += peakKib(child);  // cppcheck-suppress useStlAlgorithm
  kill(pid, SIGKILL);  // the supervisor first, or it would lock again
  waitpid(pid, nullptr, 0);
  for (pid_t child : locks)
    kill(child, SIGKILL);
  usleep(200000);  // the server forgets the last one's windows and grabs
  return true;
}

}  // namespace

int main(int argc, char* argv[])
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: lock_bench RUNS PROGRAM...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<std::vector<double>> covered(argc - 2), prompts(argc - 2), memory(argc - 2);
  for (int run = 0; run < runs; ++run) {
    for (int i = 2; i < argc; ++i) {
      double coveredMs = 0;
      double promptMs = 0;
      long kib = 0;
      if (!measure(argv[i], coveredMs, promptMs, kib)) {
        std::fprintf(stderr, "lock_bench: cannot start %s\n", argv[i]);
        return 1;
      }
      covered[i - 2].push_back(coveredMs);
      prompts[i - 2].push_back(promptMs);
      memory[i - 2].push_back(static_cast<double>(kib));
    }
  }
  for (int i = 2; i < argc; ++i)
  {
    std::string name = argv[i];  // one word: its spaces made underscores
    std::replace(name.begin(), name.end(), ' ', '_');
    std::printf("%s %.2f %.2f %.0f\n", name.c_str(), median(covered[i - 2]), median(prompts[i - 2]),
                median(memory[i - 2]));
  }
  return 0;
}
