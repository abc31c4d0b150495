#include "command_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace welcome {

int runCommand(const std::string& commandLine)
{
  // Running a shell command line is this function's job; the program has one thread.
  return std::system(commandLine.c_str());  // NOLINT(cert-env33-c)
}

// posix_spawn rather than GSubprocess: it starts the child without copying
// this (large) process first, and it needs nothing of GLib, so that it can
// start before GTK does.
PendingOutput::PendingOutput(const std::vector<std::string>& argv)
{
  if (argv.empty())
    return;
  // posix_spawn takes char* const[] but does not write through it.
  std::vector<char*> args(argv.size() + 1, nullptr);  // null-terminated
  std::transform(argv.begin(), argv.end(), args.begin(),
                 [](const std::string& arg) { return const_cast<char*>(arg.c_str()); });  // NOLINT

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    return;
  posix_spawn_file_actions_t actions;
  int spawned = posix_spawn_file_actions_init(&actions);
  pid_t pid = 0;
  if (spawned == 0) {
    spawned = posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (spawned == 0)
      spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return;
  }
  pid_ = pid;
  output_ = pipeFds[0];
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), output_(std::exchange(other.output_, -1))
{
}

PendingOutput::~PendingOutput()
{
  static_cast<void>(collect());
}

std::optional<std::string> PendingOutput::collect()
{
  if (pid_ <= 0)
    return std::nullopt;
  std::string output;
  bool readFailed = false;
  constexpr std::size_t chunk = std::size_t{64} * 1024;
  char buffer[chunk];  // NOLINT(cppcoreguidelines-pro-type-member-init): filled by read
  for (;;) {
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got > 0)
      output.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR) {
      readFailed = got < 0;
      break;
    }
  }
  close(std::exchange(output_, -1));
  // Only an exit status of 0 that was seen counts: where the parent ignores
  // SIGCHLD the kernel reaps the child itself, waitpid fails and the status
  // is lost, so the output cannot be trusted.
  const pid_t pid = std::exchange(pid_, 0);
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid || readFailed || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return output;
}

std::optional<std::string> captureOutput(const std::vector<std::string>& argv)
{
  return PendingOutput(argv).collect();
}

}  // namespace welcome
