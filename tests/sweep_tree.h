// The tree that the failure sweep and its checks work on: one fixed set of
// files in a fresh temporary directory per run, and snapshots of it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velta::testing {

// Bytes of every value, end marks and bytes with bit 7 among them, so that a
// binary copy, an ASCII cut and switch Z all show in the result.
inline std::string sweep_bytes(std::size_t length) {
  std::string bytes(length, '\0');
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>((x >> 16) & 0xFF);
  }
  return bytes;
}

// Text without an end mark.
inline std::string sweep_text(std::size_t length) {
  std::string text;
  while (text.size() < length) text += "line " + std::to_string(text.size()) + "\r\n";
  text.resize(length);
  return text;
}

// The files of every run. The big file spans three blocks of the transfer
// buffer, so that a fault can strike in the middle of a file.
inline const std::vector<std::pair<std::string, std::string>>& sweep_files() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", "alpha line\r\n"},
      {"b.txt", std::string("bravo\r\n\x1a after the mark")},
      {"c.txt", sweep_text(600)},
      {"big.bin", sweep_bytes(130000)},
      {"x.a", "xa\r\n"},
      {"x.b", "xb\r\n"},
      {"y.a", "ya\r\n"},
      {"all.lst", std::string("head\r\n\x1a")},
      {"m.lst", "mdata\r\n"},
      {"dir/old.txt", "old\r\n"},
      {"dir/a.txt", "stale\r\n"},
      {"prn.out", "spool\r\n"},
      {"aux.in", std::string("aux data\r\n\x1a")},
  };
  return files;
}

struct FileState {
  std::string content;
  std::int64_t mtime;  // seconds
  bool operator==(const FileState&) const = default;
};
using Snapshot = std::map<std::string, FileState>;

inline std::string read_whole(const std::filesystem::path& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// Every regular file under the root, by its path relative to the root.
inline Snapshot take_snapshot(const std::filesystem::path& root) {
  Snapshot snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    FileState state{read_whole(entry.path()), 0};
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0) state.mtime = st.st_mtime;
    snapshot[std::filesystem::relative(entry.path(), root).generic_string()] = state;
  }
  return snapshot;
}

// The stamp of every file of a fresh tree: 2001-02-03, in seconds.
inline constexpr std::int64_t kTreeStamp = 981173106;

// The tree in root, as drive C: with drive D: in ddrive, and prn and aux
// behind files of their own. Every file carries one old stamp, so that a
// renewed date shows.
inline void lay_out_tree(const std::string& root_name) {
  const std::filesystem::path root = root_name;
  std::filesystem::create_directories(root / "dir");
  std::filesystem::create_directories(root / "ddrive");
  for (const auto& [name, content] : sweep_files()) {
    const std::filesystem::path file = root / name;
    std::ofstream(file, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    const struct timeval times[2] = {{kTreeStamp, 0}, {kTreeStamp, 0}};
    ::utimes(file.c_str(), times);
  }
  ::setenv("VELTA_DRIVE_D", (root / "ddrive").c_str(), 1);
  ::setenv("VELTA_PRN", (root / "prn.out").c_str(), 1);
  ::setenv("VELTA_AUX", (root / "aux.in").c_str(), 1);
}

inline std::optional<FileState> find_file(const Snapshot& snapshot, const std::string& name) {
  auto it = snapshot.find(name);
  if (it == snapshot.end()) return std::nullopt;
  return it->second;
}

// Whether every byte of part stands in whole, in order, with gaps allowed:
// what is left of a result when whole pieces of it are missing.
inline bool is_subsequence(const std::string& part, const std::string& whole) {
  std::size_t at = 0;
  for (char c : whole) {
    if (at < part.size() && part[at] == c) ++at;
  }
  return at == part.size();
}

}  // namespace velta::testing
