#include "host/sharing.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

#include "host/fd_io.h"

namespace velta::host {

namespace {

// The locks stand far beyond any data a file can hold, so they never meet a
// program that locks the data itself. First the gate byte, then one region
// per state an open can be in. "Another open is in this state" is one lock
// test over the region, and tests of neighbouring regions are one test. A
// description that can read marks a state with a read lock on the first or
// the last byte of its region, whichever lies next to its other states, so
// that states side by side are one lock; a description opened for writing
// alone can only take write locks, so it write-locks a byte of its own
// between those two.
//
// The order is chosen for the opens a copy makes: a source opened for
// reading while denying writes tests "denies reading" and "holds writing"
// (the first two, next to the gate, so that its look into the gate is the
// same test) and takes "denies writing" and "holds reading"; a create tests
// and takes "holds writing" and "denies writing". Each takes one lock and
// makes one test.
constexpr off_t kGateOffset = off_t{1} << 62;
constexpr off_t kRegionSize = off_t{1} << 32;
// How long a request waits for the gate: past a second, it is refused.
constexpr long long kGateWaitNanos = 1000000000LL;

enum Region { kDeniesRead, kHoldsWrite, kDeniesWrite, kHoldsRead, kRegionCount };
// One flag per region: the states an open tests, or those it takes.
using States = std::array<bool, kRegionCount>;

constexpr off_t region_start(int region) { return kGateOffset + (region + 1) * kRegionSize; }
constexpr off_t region_end(int region) { return region_start(region) + kRegionSize; }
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
  note_outside_moment();
  return ::nanosleep(&pause, nullptr) == 0;
}

enum class Test { Clear, Conflict, GateBusy };

// Whether another open is in any of the tested states. A reader that is in
// the gate also learns here whether another reader is in it too, when the
// first tested region is the first of all: the test then starts at the gate.
// A failed test counts as a conflict: better refused than shared wrongly.
Test test_regions(int fd, const States& tested, bool reader_in_gate) {
  bool gate_checked = !reader_in_gate;
  for (int region = 0; region < kRegionCount; ++region) {
    if (!tested[region]) continue;
    off_t start = region_start(region);
    int last = region;
    while (last + 1 < kRegionCount && tested[last + 1]) ++last;
    const bool with_gate = !gate_checked && region == 0;
    if (with_gate) start = kGateOffset;
    struct flock lock = make_lock(F_WRLCK, start, region_end(last) - start);
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return Test::Conflict;
    if (lock.l_type != F_UNLCK) {
      return with_gate && lock.l_start == kGateOffset ? Test::GateBusy : Test::Conflict;
    }
    gate_checked |= with_gate;
    region = last;
  }
  if (!gate_checked) {
    const int others = others_lock(fd, kGateOffset, 1);
    if (others != 0) return others < 0 ? Test::Conflict : Test::GateBusy;
  }
  return Test::Clear;
}

void leave_gate(int fd);

// The gate makes a check and the taking of locks one step, so that two
// racing opens cannot both win. A description with write access holds it as
// a write lock. One that can only read can only take a read
// lock, which waits out a writer in the gate but lets other readers in too;
// so after taking it the reader makes sure no other one is in (in the same
// test as its first states, see test_regions), and when one is, steps back
// and tries again after a pause. Of two readers that meet, each sees the
// other, and at most one of any number can see none. The answer is that of
// the test made once the reader is alone in the gate, which it then holds.
Gate enter_gate(int fd, bool writable, const States& tested, Test& test) {
  // Another open passes the gate in microseconds; one that stays in it (a
  // program holding the reserved bytes) is waited for about a second, and
  // the request is then refused as at a conflict.
  struct timespec start {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  auto waited_too_long = [&start] {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed =
        (now.tv_sec - start.tv_sec) * 1000000000LL + now.tv_nsec - start.tv_nsec;
    return elapsed > kGateWaitNanos;
  };
  for (int attempt = 0;; ++attempt) {
    int error = set_lock(fd, writable ? F_WRLCK : F_RDLCK, kGateOffset, 1, false);
    if (error == EAGAIN || error == EACCES) {
      if (waited_too_long() || !pause_before_retry(attempt)) return Gate::Failed;
      continue;
    }
    if (error != 0) return locks_unsupported(error) ? Gate::Unsupported : Gate::Failed;
    if (writable) {
      test = test_regions(fd, tested, false);
      return Gate::Entered;
    }
    test = test_regions(fd, tested, true);
    if (test != Test::GateBusy) return Gate::Entered;
    leave_gate(fd);
    if (waited_too_long() || !pause_before_retry(attempt)) return Gate::Failed;
  }
}

void leave_gate(int fd) { set_lock(fd, F_UNLCK, kGateOffset, 1, false); }

// Marks a description opened for writing alone as being in the state of the
// region: a write lock on a free byte of its own, never the first or the last
// (those are the readers'). Only descriptions with write access take these,
// and only in the gate, so a free one stays free.
bool take_writer_slot(int fd, int region) {
  off_t slot = region_start(region) + 1;
  const off_t end = region_end(region) - 1;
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

// open_flags: what fd was opened with, or -1 to ask.
bool fd_access(int fd, int open_flags, FdAccess& access) {
  int flags = open_flags >= 0 ? open_flags : ::fcntl(fd, F_GETFL);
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

// Takes every region in the list; on any failure none of them. A reader
// marks each run of neighbouring regions with one lock: from the last byte
// of the run's first region to the first byte of its last (a region alone:
// its first byte).
bool take_regions(int fd, const States& wanted, bool readable) {
  for (int region = 0; region < kRegionCount; ++region) {
    if (!wanted[region]) continue;
    bool taken;
    if (readable) {
      int last = region;
      while (last + 1 < kRegionCount && wanted[last + 1]) ++last;
      const off_t start = last == region ? region_start(region) : region_end(region) - 1;
      taken = set_lock(fd, F_RDLCK, start, region_start(last) + 1 - start, false) == 0;
      region = last;
    } else {
      taken = take_writer_slot(fd, region);
    }
    if (!taken) {
      const int error = errno;
      release_states(fd);
      errno = error;
      return false;
    }
  }
  return true;
}

// What an open of this access and sharing tests and takes. It is refused
// when another open denies what it asks for, or holds what it denies.
struct Claim {
  FdAccess fd_mode;
  States tested;
  States wanted;
};

bool claim_of(int fd, Access access, std::uint8_t sharing, int open_flags, Claim& claim) {
  Denies denies;
  if (!denies_of(sharing, denies) || !fd_access(fd, open_flags, claim.fd_mode)) return false;
  const bool wants_read = access != Access::Write;
  const bool wants_write = access != Access::Read;
  claim.tested[kDeniesRead] = wants_read;
  claim.tested[kHoldsWrite] = denies.write;
  claim.tested[kDeniesWrite] = wants_write;
  claim.tested[kHoldsRead] = denies.read;
  claim.wanted[kDeniesRead] = denies.read;
  claim.wanted[kHoldsWrite] = wants_write;
  claim.wanted[kDeniesWrite] = denies.write;
  claim.wanted[kHoldsRead] = wants_read;
  return true;
}

enum class Taking { Required, BestEffort };

// In the gate: when no other open is in any tested state, takes the wanted
// ones. 0 when none was (and, where they are required, the states were
// taken) or the file system keeps no locks; else -1.
int test_and_take(int fd, const FdAccess& fd_mode, const States& tested, const States& wanted,
                  Taking taking) {
  Test test = Test::Conflict;
  switch (enter_gate(fd, fd_mode.writable, tested, test)) {
    case Gate::Unsupported:
      return 0;
    case Gate::Failed:
      return -1;
    case Gate::Entered:
      break;
  }
  bool granted = test == Test::Clear;
  if (granted) {
    granted = take_regions(fd, wanted, fd_mode.readable) || taking == Taking::BestEffort;
  }
  leave_gate(fd);
  return granted ? 0 : -1;
}

// A description that can only read may take its states first and test
// after, without the gate: of two opens that race this way, or of one this
// way and one in the gate (which takes only after its test), each has taken
// before the other tests, or has tested before the other took; so at least
// one of them sees the other. One that sees anything (another open's state,
// or anyone in the gate) gives its states back and goes through the gate,
// where whatever it saw has settled. True when granted this way.
bool taken_outside_gate(int fd, const Claim& claim) {
  if (!take_regions(fd, claim.wanted, true)) return false;
  if (test_regions(fd, claim.tested, true) == Test::Clear) return true;
  release_states(fd);
  return false;
}

}  // namespace

int share_open(int fd, Access access, std::uint8_t sharing, int open_flags) {
  Claim claim;
  if (!claim_of(fd, access, sharing, open_flags, claim)) return -1;
  if (!claim.fd_mode.writable && taken_outside_gate(fd, claim)) return 0;
  return test_and_take(fd, claim.fd_mode, claim.tested, claim.wanted, Taking::Required);
}

int share_take_unreached(int fd, Access access, std::uint8_t sharing, int open_flags) {
  Claim claim;
  if (!claim_of(fd, access, sharing, open_flags, claim)) return -1;
  if (take_regions(fd, claim.wanted, claim.fd_mode.readable)) return 0;
  // A file system that keeps no locks grants every open.
  return locks_unsupported(errno) ? 0 : -1;
}

int share_probe_unused(int fd) {
  FdAccess fd_mode;
  if (!fd_access(fd, -1, fd_mode)) return -1;
  const States every_state{true, true, true, true};
  // Denying every other open; when that cannot be taken the probe still
  // answers.
  States deny_all{};
  deny_all[kDeniesRead] = true;
  deny_all[kDeniesWrite] = true;
  return test_and_take(fd, fd_mode, every_state, deny_all, Taking::BestEffort);
}

}  // namespace velta::host
