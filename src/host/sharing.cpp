#include "host/sharing.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace velta::host {

namespace {

// The locks stand far beyond any data a file can hold, so they never meet a
// program that locks the data itself. First the gate byte, then one region
// per state an open can be in. Within a region, slot 0 is read-locked by
// every description that can read; a description opened for writing alone
// can only take write locks, so it write-locks a slot of its own further up.
// "Another open is in this state" is then one lock test over the region.
constexpr off_t kGateOffset = off_t{1} << 62;
constexpr off_t kRegionSize = off_t{1} << 32;

enum Region { kHoldsRead, kHoldsWrite, kDeniesRead, kDeniesWrite, kRegionCount };

constexpr off_t region_start(int region) { return kGateOffset + (region + 1) * kRegionSize; }
constexpr off_t kStatesStart = region_start(0);
constexpr off_t kStatesLength = kRegionCount * kRegionSize;

struct flock make_lock(short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;  // required for open-file-description locks
  return lock;
}

// 0, or the errno of the lock request.
int set_lock(int fd, short type, off_t start, off_t length, bool wait) {
  struct flock lock = make_lock(type, start, length);
  if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return 0;
  return errno;
}

// 1 when a description other than fd's holds a lock in the range, 0 when
// none does, -1 when the test itself failed. fd's own locks are never seen.
int others_lock(int fd, off_t start, off_t length) {
  struct flock lock = make_lock(F_WRLCK, start, length);
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return -1;
  return lock.l_type == F_UNLCK ? 0 : 1;
}

int others_in(int fd, int region) { return others_lock(fd, region_start(region), kRegionSize); }

void release_states(int fd) { set_lock(fd, F_UNLCK, kStatesStart, kStatesLength, false); }

// A file system that keeps no locks answers one of these to every request.
bool locks_unsupported(int error) {
  return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

enum class Gate { Entered, Unsupported, Failed };

// Sleeps a random while that grows with every failed attempt, so that two
// readers that met in the gate do not meet again. false when interrupted.
bool pause_before_retry(int attempt) {
  static thread_local std::minstd_rand random(static_cast<unsigned>(::getpid()) ^
                                              static_cast<unsigned>(::time(nullptr)));
  const int shift = attempt < 7 ? attempt : 7;
  std::uniform_int_distribution<long> micros(1, 64L << shift);
  struct timespec pause {
    0, micros(random) * 1000
  };
  return ::nanosleep(&pause, nullptr) == 0;
}

// The gate makes a check and the taking of locks one step, so that two
// racing opens cannot both win. A description with write access holds it as
// a write lock and waits for it. One that can only read can only take a read
// lock, which waits out a writer in the gate but lets other readers in too;
// so after taking it the reader makes sure no other one is in, and when one
// is, steps back and tries again after a pause. Of two readers that meet,
// each sees the other, and at most one of any number can see none.
Gate enter_gate(int fd, bool writable) {
  if (writable) {
    int error = set_lock(fd, F_WRLCK, kGateOffset, 1, true);
    if (error == 0) return Gate::Entered;
    return locks_unsupported(error) ? Gate::Unsupported : Gate::Failed;
  }
  for (int attempt = 0;; ++attempt) {
    int error = set_lock(fd, F_RDLCK, kGateOffset, 1, true);
    if (error != 0) return locks_unsupported(error) ? Gate::Unsupported : Gate::Failed;
    int others = others_lock(fd, kGateOffset, 1);
    if (others == 0) return Gate::Entered;
    set_lock(fd, F_UNLCK, kGateOffset, 1, false);
    if (others < 0 || !pause_before_retry(attempt)) return Gate::Failed;
  }
}

void leave_gate(int fd) { set_lock(fd, F_UNLCK, kGateOffset, 1, false); }

// Marks fd's description as being in the state of the region.
bool take_region(int fd, int region, bool readable) {
  const off_t start = region_start(region);
  if (readable) return set_lock(fd, F_RDLCK, start, 1, false) == 0;
  // Inside the gate nobody else takes slots, so a free one stays free.
  const off_t end = start + kRegionSize;
  off_t slot = start + 1;
  while (slot < end) {
    struct flock lock = make_lock(F_WRLCK, slot, 1);
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
    if (lock.l_type == F_UNLCK) return set_lock(fd, F_WRLCK, slot, 1, false) == 0;
    if (lock.l_len <= 0) return false;
    slot = lock.l_start + lock.l_len;
  }
  return false;
}

struct FdAccess {
  bool readable;
  bool writable;
};

bool fd_access(int fd, FdAccess& access) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_PATH) != 0) return false;
  int mode = flags & O_ACCMODE;
  access.readable = mode == O_RDONLY || mode == O_RDWR;
  access.writable = mode == O_WRONLY || mode == O_RDWR;
  return access.readable || access.writable;
}

struct Denies {
  bool read;
  bool write;
};

bool denies_of(std::uint8_t sharing, Denies& denies) {
  switch (sharing) {
    case SHARE_COMPAT:
    case SHARE_DENY_NONE:
      denies = {false, false};
      return true;
    case SHARE_DENY_ALL:
      denies = {true, true};
      return true;
    case SHARE_DENY_WRITE:
      denies = {false, true};
      return true;
    case SHARE_DENY_READ:
      denies = {true, false};
      return true;
    default:
      return false;
  }
}

// Takes every region in the list; on any failure none of them.
bool take_regions(int fd, const bool (&wanted)[kRegionCount], bool readable) {
  for (int region = 0; region < kRegionCount; ++region) {
    if (wanted[region] && !take_region(fd, region, readable)) {
      release_states(fd);
      return false;
    }
  }
  return true;
}

}  // namespace

int share_open(int fd, Access access, std::uint8_t sharing) {
  Denies denies;
  FdAccess fd_mode;
  if (!denies_of(sharing, denies) || !fd_access(fd, fd_mode)) return -1;
  const bool wants_read = access != Access::Write;
  const bool wants_write = access != Access::Read;

  switch (enter_gate(fd, fd_mode.writable)) {
    case Gate::Unsupported:
      return 0;
    case Gate::Failed:
      return -1;
    case Gate::Entered:
      break;
  }
  // A failed test counts as a conflict: better refused than shared wrongly.
  auto conflict = [fd](bool asked, int region) { return asked && others_in(fd, region) != 0; };
  bool granted = !conflict(wants_read, kDeniesRead) && !conflict(wants_write, kDeniesWrite) &&
                 !conflict(denies.read, kHoldsRead) && !conflict(denies.write, kHoldsWrite);
  if (granted) {
    const bool wanted[kRegionCount] = {wants_read, wants_write, denies.read, denies.write};
    granted = take_regions(fd, wanted, fd_mode.readable);
  }
  leave_gate(fd);
  return granted ? 0 : -1;
}

int share_probe_unused(int fd) {
  FdAccess fd_mode;
  if (!fd_access(fd, fd_mode)) return -1;
  switch (enter_gate(fd, fd_mode.writable)) {
    case Gate::Unsupported:
      return 0;
    case Gate::Failed:
      return -1;
    case Gate::Entered:
      break;
  }
  int held = others_lock(fd, kStatesStart, kStatesLength);
  if (held == 0) {
    // Best effort: when the claim cannot be taken the probe still answers.
    const bool claim[kRegionCount] = {false, false, true, true};
    take_regions(fd, claim, fd_mode.readable);
  }
  leave_gate(fd);
  return held == 0 ? 0 : -1;
}

}  // namespace velta::host
