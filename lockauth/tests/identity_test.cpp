// Which process is a lock of this user's (identity.h): the path rule as a
// table, and the whole rule on real processes of this test's own.
#include "identity.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using lockauth::lock_identity::is_lock;
using lockauth::lock_identity::same_program;

TEST(SameProgram, ThePathAsItIsOrDeletedSinceAndNothingElse)
{
  struct Case {
    const char* link;
    const char* program;
    bool same;
  };
  const Case cases[] = {
      {"/usr/bin/lockauth-lock", "/usr/bin/lockauth-lock", true},
      {"/usr/bin/lockauth-lock (deleted)", "/usr/bin/lockauth-lock", true},  // replaced by an upgrade
      {"/usr/bin/lockauth-lock-prompt", "/usr/bin/lockauth-lock", false},
      {"/usr/bin/lockauth-lock (deleted) ", "/usr/bin/lockauth-lock", false},
      {"/usr/bin/lockauth-lock (deleted)x", "/usr/bin/lockauth-lock", false},
      {"/usr/bin/lockauth-loc", "/usr/bin/lockauth-lock", false},
      {"/tmp/usr/bin/lockauth-lock", "/usr/bin/lockauth-lock", false},
      {"lockauth-lock", "lockauth-lock", false},  // only absolute paths are a program's
      {"/usr/bin/lockauth-lock", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(same_program(c.link, c.program), c.same) << '"' << c.link << "\" for " << c.program;
}

// A process of this user's named "lockauth-lock": a copy of sleep(1) under
// that name, in a scratch directory; ended and reaped with the object.
class Sleeper {
public:
  Sleeper()
  {
    char scratch[] = "/tmp/identity-XXXXXX";
    dir_ = mkdtemp(scratch);
    program_ = dir_ + "/lockauth-lock";
    const std::string copy = "cp \"$(command -v sleep)\" '" + program_ + "'";
    if (std::system(copy.c_str()) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      execl(program_.c_str(), "lockauth-lock", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until it runs the program: the child is this test until its exec.
    for (int tries = 0; tries < 1000 && !is_lock(pid_, program_.c_str()); ++tries)
      usleep(1000);
  }
  ~Sleeper()
  {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::remove(program_.c_str());
    rmdir(dir_.c_str());
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  Sleeper(Sleeper&&) = delete;
  Sleeper& operator=(Sleeper&&) = delete;

  std::string dir_;
  std::string program_;
  pid_t pid_ = -1;
};

TEST(IsLock, ANamedProcessOfThisUserRunningTheProgramAlsoOnceReplaced)
{
  const Sleeper lock;
  ASSERT_GT(lock.pid_, 0);
  EXPECT_TRUE(is_lock(lock.pid_, lock.program_.c_str()));
  EXPECT_FALSE(is_lock(lock.pid_, "/usr/bin/lockauth-lock")) << "another program of the same name";
  // An upgrade replaces the file under the running lock.
  ASSERT_EQ(std::remove(lock.program_.c_str()), 0);
  EXPECT_TRUE(is_lock(lock.pid_, lock.program_.c_str())) << "the same lock after an upgrade";
}

TEST(IsLock, NotAZombieNorAnotherNameNorNoProcess)
{
  Sleeper lock;
  ASSERT_GT(lock.pid_, 0);
  kill(lock.pid_, SIGKILL);
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(lock.pid_), &info, WEXITED | WNOWAIT);  // ended, not reaped
  EXPECT_FALSE(is_lock(lock.pid_, lock.program_.c_str())) << "a zombie";
  EXPECT_FALSE(is_lock(getpid(), lock.program_.c_str())) << "this test, which has another name";
  EXPECT_FALSE(is_lock(0, lock.program_.c_str()));
  EXPECT_FALSE(is_lock(-1, lock.program_.c_str()));
}

}  // namespace
