// The lock's start-up: from exec to the moment it says it is up (its cover
// painted, the keyboard and the pointer held: it closes XSS_SLEEP_LOCK_FD),
// and the peak memory of its processes by then.
//   lock_bench RUNS PROGRAM...
// Runs the programs in turn, RUNS rounds, and prints one line per program:
//   <program> <median milliseconds> <median peak RSS KiB, all its processes>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

bool measure(const std::string& program, double& milliseconds, long& kib)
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
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(up[1]);
  if (error != 0) {
    close(up[0]);
    return false;
  }
  // Up once it closes the descriptor; a program that never is counts as failing.
  pollfd watch{up[0], POLLIN, 0};
  char byte = 0;
  bool closed = false;
  while (!closed && poll(&watch, 1, 30000) > 0)
    closed = read(up[0], &byte, 1) <= 0;
  milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  close(up[0]);
  if (!closed) {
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
  std::vector<std::vector<double>> times(argc - 2), memory(argc - 2);
  for (int run = 0; run < runs; ++run) {
    for (int i = 2; i < argc; ++i) {
      double milliseconds = 0;
      long kib = 0;
      if (!measure(argv[i], milliseconds, kib)) {
        std::fprintf(stderr, "lock_bench: cannot start %s\n", argv[i]);
        return 1;
      }
      times[i - 2].push_back(milliseconds);
      memory[i - 2].push_back(static_cast<double>(kib));
    }
  }
  for (int i = 2; i < argc; ++i)
    std::printf("%s %.2f %.0f\n", argv[i], median(times[i - 2]), median(memory[i - 2]));
  return 0;
}
