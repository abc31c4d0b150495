// The keyboard label's cost against the size of what dconf prints: the text
// itself, and capturing the output of a program that prints it.
//   keylang_bench RUNS   ->  one line per case: <case> <bytes> <median microseconds>
#include "command_runner.h"
#include "keylang.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

template <class F>
double medianMicroseconds(int runs, F&& work)
{
  std::vector<double> samples;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Keeps the compiler from dropping work whose result is otherwise unused.
void keep(const std::string& result)
{
  static volatile std::size_t sink = 0;
  sink = sink + result.size();
}

std::string layoutsOutput(std::size_t bytes)
{
  std::string output = "['us'";
  while (output.size() + 8 < bytes)
    output += ", 'de'";
  return output + "]\n";
}

}  // namespace

int main(int argc, char* argv[])
{
  const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  const std::string normal = "['us', 'tr']\n";
  const std::string large = layoutsOutput(std::size_t{1} << 20);
  const std::string larger = layoutsOutput(std::size_t{2} << 20);

  for (const auto& [name, output] :
       {std::pair{"text-2-layouts", normal}, std::pair{"text-1MiB", large}, std::pair{"text-2MiB", larger}}) {
    const double us = medianMicroseconds(runs, [&] { keep(welcome::keylangText(output)); });
    std::printf("%s %zu %.3f\n", name, output.size(), us);
  }

  char path[] = "/tmp/keylang-bench-XXXXXX";
  const int fd = mkstemp(path);
  for (const auto& [name, output] : {std::pair{"capture-2-layouts", normal}, std::pair{"capture-1MiB", large},
                                     std::pair{"capture-2MiB", larger}}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << output;
    const double us =
        medianMicroseconds(runs, [&] { keep(welcome::keylangText(welcome::captureOutput({"cat", path}))); });
    std::printf("%s %zu %.3f\n", name, output.size(), us);
  }
  close(fd);
  unlink(path);
  return 0;
}
