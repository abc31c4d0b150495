// The helper's reaping in a host that reaps its own children: once the
// host has reaped a helper and the kernel gives its pid to the host's next
// child, reaping the helper must not take that child; and a helper nobody
// else reaps is reaped. Run as pid 1 of a pid namespace of its own (with
// its own /proc), where the test can make the kernel reuse a pid.
#include "helper_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using lockauth::Helper;

// A child that runs until its end of `hold` closes, as a helper at work.
pid_t heldChild(int hold[2])
{
  const pid_t pid = fork();
  if (pid == 0) {
    close(hold[1]);
    char byte = 0;
    static_cast<void>(read(hold[0], &byte, 1));
    _exit(7);
  }
  close(hold[0]);
  return pid;
}

Helper helperFor(pid_t pid)
{
  return Helper{pid, static_cast<int>(syscall(SYS_pidfd_open, pid, 0))};
}

// The next child forked gets `pid`.
bool nextPidIs(pid_t pid)
{
  const int file = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
  if (file < 0)
    return false;
  const std::string last = std::to_string(pid - 1);
  const bool written = write(file, last.data(), last.size()) == static_cast<ssize_t>(last.size());
  close(file);
  return written;
}

TEST(Reaper, AHelperTheHostReapedItselfLeavesThePidsNextOwnerAlone)
{
  ASSERT_EQ(getpid(), 1) << "run as pid 1 of a pid namespace of its own (unshare --pid --fork --mount-proc)";
  const pid_t helperPid = fork();
  if (helperPid == 0)
    _exit(0);
  Helper helper = helperFor(helperPid);
  ASSERT_GE(helper.pidfd, 0) << "no pidfds on this kernel";
  // The host reaps every child itself, the helper too.
  int status = 0;
  ASSERT_EQ(waitpid(-1, &status, 0), helperPid);
  // Its pid goes to the host's next child.
  ASSERT_TRUE(nextPidIs(helperPid)) << "cannot set ns_last_pid";
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  const pid_t child = heldChild(hold);
  ASSERT_EQ(child, helperPid) << "the kernel did not reuse the pid";

  lockauth::Reaper reaper;
  reaper.adopt(helper);
  EXPECT_EQ(reaper.sweep(), 0U) << "the helper is gone: nothing left to reap";
  EXPECT_EQ(kill(child, 0), 0) << "the host's child still runs";
  close(hold[1]);
  ASSERT_EQ(waitpid(child, &status, 0), child) << "the host's own child was reaped by the helper's reaper";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST(Reaper, AHelperNobodyElseReapsIsReapedOnceItEnds)
{
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  const pid_t pid = heldChild(hold);
  Helper helper = helperFor(pid);
  lockauth::Reaper reaper;
  reaper.adopt(helper);
  EXPECT_EQ(helper.pid, 0) << "taken by the reaper";
  EXPECT_EQ(reaper.sweep(), 1U) << "still at work: kept";
  close(hold[1]);
  for (int tries = 0; tries < 500 && reaper.sweep() > 0; ++tries)
    usleep(10000);
  EXPECT_EQ(reaper.waiting(), 0U) << "reaped once it ended";
  errno = 0;
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "no zombie left for the host";
}

}  // namespace
