// What a new file costs the kernel, made the two ways a create can make it:
// under its name at once (O_CREAT | O_EXCL, the sharing lock taken after),
// or unnamed (O_TMPFILE), locked, and only then linked to its name, as the
// Linux host makes every new file so that nobody reaches it before its
// locks. Each iteration makes 1,000 files of 100 bytes in an empty
// directory, as a copy of many small files does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kFiles = 1000;

enum class Way { Named, Unnamed };

std::string fresh_directory() {
  const char* base = std::getenv("VELTA_BENCH_DIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/velta-create-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return ::mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

bool lock(int fd) {
  struct flock l {};
  l.l_type = F_RDLCK;
  l.l_whence = SEEK_SET;
  l.l_start = off_t{1} << 62;
  l.l_len = 2;
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

// Links an unnamed file as the host does: by its descriptor where the
// process may, else by its /proc link.
bool link_unnamed(int fd, int dir, const char* name) {
  if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) == 0;
}

bool make_files(int dir, Way way) {
  static const std::string content(100, '0');
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%06d.txt", i);
    int fd;
    if (way == Way::Named) {
      fd = ::openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 || !lock(fd)) return false;
    } else {
      fd = ::openat(dir, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0644);
      if (fd < 0 || !lock(fd) || !link_unnamed(fd, dir, name)) return false;
    }
    const bool written =
        ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (::close(fd) != 0 || !written) return false;
  }
  return true;
}

void create_files(benchmark::State& state, Way way) {
  const std::string root = fresh_directory();
  if (root.empty()) {
    state.SkipWithError("no directory for the files");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = root + "/" + std::to_string(round++);
    std::filesystem::create_directory(path);
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::sync();
    state.ResumeTiming();
    const bool made = dir >= 0 && make_files(dir, way);
    state.PauseTiming();
    if (dir >= 0) ::close(dir);
    std::filesystem::remove_all(path);
    state.ResumeTiming();
    if (!made) {
      state.SkipWithError("a file could not be made");
      break;
    }
  }
  std::filesystem::remove_all(root);
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_NamedCreate(benchmark::State& state) { create_files(state, Way::Named); }
void BM_UnnamedCreateThenLinked(benchmark::State& state) { create_files(state, Way::Unnamed); }

BENCHMARK(BM_NamedCreate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UnnamedCreateThenLinked)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
