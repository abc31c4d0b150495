// Start-up time and peak memory, from exec to the first map of a top-level
// window on the X server, for a program started in a directory holding
// ui/main.glade.
//   startup_bench [--cold] DIR RUNS PROGRAM...
// Runs the programs in turn, RUNS rounds, and prints one line per program
// (with --cold, the kernel's page cache is dropped before every start, which
// needs root):
//   <program> <median milliseconds> <median peak RSS KiB>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Sample {
  double milliseconds;
  long peakKib;
};

double median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Starts `program` in `dir`, waits for a top-level window of it to be mapped,
// then ends it and collects its peak RSS.
bool measure(Display* display, const std::string& dir, const std::string& program, Sample& sample)
{
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, True);  // drop anything pending

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0)
      _exit(127);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  bool mapped = false;
  const auto deadline = start + std::chrono::seconds(20);
  while (!mapped && std::chrono::steady_clock::now() < deadline) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !event.xmap.override_redirect)
        mapped = true;
    }
    if (!mapped)
      usleep(200);
  }
  const auto end = std::chrono::steady_clock::now();

  kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  sample.milliseconds = std::chrono::duration<double, std::milli>(end - start).count();
  sample.peakKib = usage.ru_maxrss;
  XSelectInput(display, DefaultRootWindow(display), NoEventMask);
  return mapped;
}

}  // namespace

// Empties the kernel's page, dentry and inode caches, so that the next
// start reads every file from the disk.
bool dropCaches()
{
  sync();
  FILE* control = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (!control)
    return false;
  const bool written = std::fputs("3\n", control) >= 0;
  return std::fclose(control) == 0 && written;
}

int main(int argc, char* argv[])
{
  const bool cold = argc > 1 && std::string(argv[1]) == "--cold";
  if (cold) {
    --argc;
    ++argv;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: startup_bench [--cold] DIR RUNS PROGRAM...\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int runs = std::stoi(argv[2]);
  const std::vector<std::string> programs(argv + 3, argv + argc);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "startup_bench: no X display\n");
    return 1;
  }

  std::vector<std::vector<double>> times(programs.size()), peaks(programs.size());
  for (int round = 0; round < runs + 1; ++round) {
    for (std::size_t p = 0; p < programs.size(); ++p) {
      Sample sample{};
      if (cold && !dropCaches()) {
        std::fprintf(stderr, "startup_bench: cannot drop the page cache (cold runs need root)\n");
        return 1;
      }
      if (!measure(display, dir, programs[p], sample)) {
        std::fprintf(stderr, "startup_bench: %s showed no window\n", programs[p].c_str());
        return 1;
      }
      if (round == 0)
        continue;  // warm-up: file caches, icon and font caches
      times[p].push_back(sample.milliseconds);
      peaks[p].push_back(static_cast<double>(sample.peakKib));
    }
  }
  for (std::size_t p = 0; p < programs.size(); ++p)
    std::printf("%s %.2f %.0f\n", programs[p].c_str(), median(times[p]), median(peaks[p]));
  XCloseDisplay(display);
  return 0;
}
