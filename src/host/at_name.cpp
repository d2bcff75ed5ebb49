/*
 * Reads, writes and lists extended attributes by raw system calls relative to an open directory.
 * The first ENOSYS from one of them clears a flag they share; from then on reads and writes go by
 * the whole path, while listing just answers ENOSYS.
 */
#include "host/at_name.h"

#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace velta::host {

namespace {

// getxattrat and setxattrat came with Linux 6.13, under the numbers that
// every architecture of the common table shares; the C library may not know
// them yet.
#if defined(__x86_64__) || defined(__aarch64__) || defined(__riscv)
constexpr long kGetXattrAt = 464;
constexpr long kSetXattrAt = 463;
constexpr long kListXattrAt = 465;
constexpr bool kKnown = true;
#else
// Never reaches the kernel: kKnown is false here, so kernel_has_at starts out false.
constexpr long kGetXattrAt = -1;
constexpr long kSetXattrAt = -1;
constexpr long kListXattrAt = -1;
constexpr bool kKnown = false;
#endif

// The kernel reads this layout as it stands, 16 bytes without padding; the buffer's address takes
// 64 bits whatever the pointer size.
struct XattrArgs {
  std::uint64_t value;
  std::uint32_t size;
  std::uint32_t flags;
};

// Cleared at the first ENOSYS: an older kernel.
bool kernel_has_at = kKnown;

long xattr_at(long number, const AtName& at, const char* attr, const void* value,
              std::size_t size) {
  XattrArgs args{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
  // The 0 stands for no lookup flags, so links are followed.
  return ::syscall(number, at.dir, at.name.c_str(), 0, attr, &args, sizeof args);
}

}  // namespace

ssize_t get_xattr(const AtName& at, const char* attr, void* value, std::size_t size) {
  if (at.dir != AT_FDCWD && kernel_has_at) {
    long n = xattr_at(kGetXattrAt, at, attr, value, size);
    // Only ENOSYS leads to the path: another error, such as ENODATA for an absent attribute, is
    // already the answer.
    if (n >= 0 || errno != ENOSYS) return n;
    kernel_has_at = false;
  }
  return ::getxattr(at.path.c_str(), attr, value, size);
}

int set_xattr(const AtName& at, const char* attr, const void* value, std::size_t size) {
  if (at.dir != AT_FDCWD && kernel_has_at) {
    long n = xattr_at(kSetXattrAt, at, attr, value, size);
    if (n >= 0 || errno != ENOSYS) return static_cast<int>(n);
    kernel_has_at = false;
  }
  return ::setxattr(at.path.c_str(), attr, value, size, 0);
}

ssize_t list_xattrs_at(const AtName& at, char* list, std::size_t size) {
  if (at.dir == AT_FDCWD || !kernel_has_at) {
    errno = ENOSYS;
    return -1;
  }
  long n = ::syscall(kListXattrAt, at.dir, at.name.c_str(), 0, list, size);
  if (n < 0 && errno == ENOSYS) kernel_has_at = false;
  return n;
}

}  // namespace velta::host
