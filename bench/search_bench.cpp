// What a copy of every file of one directory asks of the host: a search over
// the directory and an open and close of every file it finds. Each iteration
// starts a fresh host, so the directory is read anew as in a new command.
// The cost per file must stay flat from 1,000 to 100,000 files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "host/host.h"
#include "host/linux_host.h"

namespace {

// The directory of n files, made once per size and kept for the run.
std::string directory_of(const std::string& root, int n, bool long_names) {
  std::string dir = root + "/" + (long_names ? "long" : "short") + std::to_string(n);
  if (std::filesystem::exists(dir)) return dir;
  std::filesystem::create_directories(dir);
  char name[64];
  for (int i = 0; i < n; ++i) {
    if (long_names) {
      std::snprintf(name, sizeof name, "/Report of item %06d.text", i);
    } else {
      std::snprintf(name, sizeof name, "/f%06d.txt", i);
    }
    int fd = ::open((dir + name).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
  }
  return dir;
}

struct BenchRoot {
  BenchRoot() {
    char pattern[] = "/tmp/velta-search-bench-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~BenchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

void BM_SearchOpenClose(benchmark::State& state) {
  static BenchRoot root;
  const int n = static_cast<int>(state.range(0));
  const bool long_names = state.range(1) != 0;
  std::string dir = directory_of(root.path, n, long_names);
  ::setenv("VELTA_DRIVE_C", dir.c_str(), 1);
  ::setenv("VELTA_CONSOLE", "raw", 1);
  if (::chdir(dir.c_str()) != 0) {
    state.SkipWithError("cannot enter the directory");
    return;
  }
  std::int64_t files = 0;
  for (auto _ : state) {
    std::string error;
    std::unique_ptr<velta::Host> host = velta::create_linux_host(error);
    if (!host) {
      state.SkipWithError(error.c_str());
      return;
    }
    velta::FindRecord record{};
    int found = 0;
    for (std::int16_t r = host->find_first("c:\\*.*", 0, record); r == 0;
         r = host->find_next(record)) {
      std::string name = std::string("c:\\") + record.found_name();
      std::int16_t h = host->open(name.c_str(), velta::OPEN_READ_DENY_WRITE);
      if (h < 0) {
        state.SkipWithError("open failed");
        return;
      }
      host->close(h);
      ++found;
    }
    if (found != n) {
      state.SkipWithError("not every file was found");
      return;
    }
    files += found;
  }
  state.SetItemsProcessed(files);
  state.counters["per_file"] = benchmark::Counter(
      static_cast<double>(files), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SearchOpenClose)
    ->ArgNames({"files", "long"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
