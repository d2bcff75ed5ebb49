// Opens a file and takes its sharing locks, then holds it for a test.
//
//   share_holder PATH ACCESS SHARING [race]
//
// ACCESS is r, w or rw (the open(2) access used as well), c for a create
// (write access in compatibility mode, emptied only when granted), or probe
// (a delete's check whether the file is in use). SHARING is 0 to 4.
// Prints "granted", "refused" (or "unused", "held" for probe) on a line of
// its own, then holds the file until a byte or the end arrives on standard
// input, closes it and prints "closed". With race it prints "ready" first,
// reads a start time (CLOCK_MONOTONIC nanoseconds, 19 digits and a newline)
// from standard input, spins until then so that every holder starts at the
// same moment, and after its answer holds the file until it is killed.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/sharing.h"

namespace {

void say(const char* line) {
  // One write per line: several holders may share one pipe.
  char text[32];
  int length = std::snprintf(text, sizeof text, "%s\n", line);
  if (::write(1, text, static_cast<size_t>(length)) != length) std::exit(3);
}

constexpr int kStartRecord = 20;

long long now_ns() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Reads exactly one start record and spins until its time.
bool wait_for_start() {
  char record[kStartRecord + 1] = {};
  if (::read(0, record, kStartRecord) != kStartRecord) return false;
  long long start = std::strtoll(record, nullptr, 10);
  while (now_ns() < start) {
  }
  return true;
}

int usage() {
  std::fputs("usage: share_holder PATH r|w|rw|c|probe SHARING [race]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using velta::host::Access;
  if (argc < 4 || argc > 5) return usage();
  const char* path = argv[1];
  const char* access_name = argv[2];
  char* end = nullptr;
  long sharing = std::strtol(argv[3], &end, 10);
  if (*end != '\0' || sharing < 0 || sharing > 255) return usage();
  bool race = argc == 5 && std::strcmp(argv[4], "race") == 0;
  if (argc == 5 && !race) return usage();

  int flags;
  Access access;
  bool create = false;
  bool probe = false;
  if (std::strcmp(access_name, "r") == 0) {
    flags = O_RDONLY;
    access = Access::Read;
  } else if (std::strcmp(access_name, "w") == 0) {
    flags = O_WRONLY;
    access = Access::Write;
  } else if (std::strcmp(access_name, "rw") == 0) {
    flags = O_RDWR;
    access = Access::ReadWrite;
  } else if (std::strcmp(access_name, "c") == 0) {
    flags = O_RDWR | O_CREAT;
    access = Access::Write;
    create = true;
  } else if (std::strcmp(access_name, "probe") == 0) {
    flags = O_RDONLY;
    access = Access::Read;
    probe = true;
  } else {
    return usage();
  }

  char byte;
  if (race) {
    say("ready");
    if (!wait_for_start()) return 4;
  }
  int fd = ::open(path, flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  if (probe) {
    say(velta::host::share_probe_unused(fd) == 0 ? "unused" : "held");
  } else {
    bool granted = velta::host::share_open(fd, access, static_cast<std::uint8_t>(sharing)) == 0;
    if (granted && create && ::ftruncate(fd, 0) != 0) return 5;
    say(granted ? "granted" : "refused");
  }
  if (race) {
    for (;;) ::pause();
  }
  (void)::read(0, &byte, 1);
  ::close(fd);
  say("closed");
  return 0;
}
