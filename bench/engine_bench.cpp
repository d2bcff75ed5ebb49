// The copy engine alone over a 1 GiB file, next to dd with the same block
// size on the same files: binary, ASCII with no end mark in the data, and /Z.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/host_settings.h"
#include "base/memory.h"
#include "engine/checks.h"
#include "engine/copy_state.h"
#include "engine/transfer.h"
#include "host/host.h"
#include "host/linux_host.h"

namespace velta {
namespace {

// The source is written in 1 MiB blocks, 1,024 of which make exactly this size, so the byte counts
// reported match the file.
constexpr std::int64_t FILE_BYTES = std::int64_t{1} << 30;

// A directory with the source file, served as drive C: by the Linux host.
struct Workbench {
  std::string dir;
  // Null when the set-up failed. Both copy functions test it before they touch the files, and
  // error then holds the reason to show.
  std::unique_ptr<Host> host;
  std::string error;

  Workbench() {
    const char* base = std::getenv("VELTA_BENCH_DIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/velta-bench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      error = "no temporary directory";
      return;
    }
    dir = name.data();
    write_source();
    std::filesystem::current_path(dir);
    setenv("VELTA_DRIVE_C", dir.c_str(), 1);
    host = create_linux_host(error);
    if (host == nullptr) return;
    set_host(host.get());
    path_sep = '\\';
    current_drive = sys_get_drive();
  }

  // The body runs before the members are destroyed, so the installed host pointer is cleared while
  // the host still exists.
  ~Workbench() {
    set_host(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Text-like bytes, bit 7 set in some, never an end mark.
  void write_source() {
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) {
      // The sum stays within 32 to 231, so no control byte occurs. At i = 100 it is 3100 + 1 =
      // 3101, 101 after the remainder, and the byte is 133, with bit 7 set.
      unsigned char b = static_cast<unsigned char>(' ' + (i * 31 + i / 97) % 200);
      if (b == EOF_MARK) b = 'z';
      block[i] = static_cast<char>(b);
    }
    std::ofstream out(dir + "/src.bin", std::ios::binary);
    for (std::int64_t done = 0; done < FILE_BYTES; done += static_cast<std::int64_t>(block.size()))
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
};

Workbench& workbench() {
  // Built at the first call and shared by every benchmark after it, so the 1 GiB source is written
  // once, outside the timed loops.
  static Workbench bench;
  return bench;
}

void engine_copy(benchmark::State& state, std::uint16_t ascii, std::uint16_t switches) {
  Workbench& bench = workbench();
  if (bench.host == nullptr) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  for (auto _ : state) {
    copy_state = {};
    grow_data_segment(&copy_state.buf, &copy_state.buf_size);
    // Rounds down to whole 512-byte units: 60416 is 118 of them and stays as it is, and the 0 of a
    // refused growth stays 0.
    copy_state.buf_size &= static_cast<std::uint16_t>(~511u);
    copy_state.ascii_mode = ascii;
    copy_state.keep_stamp = 1;
    copy_state.switches = switches;
    char source[] = "src.bin";
    char destination[] = "dst.bin";
    if (open_source(source) != 0 || transfer_source(source, destination) != 0) {
      state.SkipWithError("the copy failed");
      break;
    }
    // Gives the block back so that the next iteration grows it afresh; both requests are part of
    // the time measured.
    shrink_data_segment();
  }
  state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

void dd_copy(benchmark::State& state) {
  Workbench& bench = workbench();
  if (bench.host == nullptr) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  std::string source = "if=" + bench.dir + "/src.bin";
  std::string destination = "of=" + bench.dir + "/dd.bin";
  for (auto _ : state) {
    pid_t child = fork();
    if (child == 0) {
      // The block size equals TRANSFER_BUFFER_SIZE, so dd and the engine move the data in equal
      // pieces.
      execlp("dd", "dd", source.c_str(), destination.c_str(), "bs=60416", "status=none",
             static_cast<char*>(nullptr));
      // Reached only when dd could not be started. Unlike exit, _exit runs no static destructors,
      // so the child does not remove the directory that the parent still uses; the parent sees 127
      // as a failure.
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("dd failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

void BM_dd_bs60416(benchmark::State& state) { dd_copy(state); }
void BM_engine_binary(benchmark::State& state) { engine_copy(state, 0, 0); }
void BM_engine_ascii(benchmark::State& state) { engine_copy(state, 1, 0); }
void BM_engine_ascii_z(benchmark::State& state) { engine_copy(state, 1, SWITCH_Z); }
void BM_engine_binary_z(benchmark::State& state) { engine_copy(state, 0, SWITCH_Z); }

// Wall-clock time is used because dd works in a child process, whose processor time would not show
// in this one's.
BENCHMARK(BM_dd_bs60416)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_engine_binary)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_engine_ascii)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_engine_ascii_z)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_engine_binary_z)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
}  // namespace velta

BENCHMARK_MAIN();
