// Runs a program as on a file system that cannot make unnamed files: every
// open that asks for one (O_TMPFILE) answers EOPNOTSUPP, as such a file
// system does. With --no-xattrs, as on one that keeps no extended attributes
// either: every request for one answers ENOTSUP.
// Usage: no_unnamed_files [--no-xattrs] PROGRAM [ARGUMENT...]
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The requests on extended attributes, by name and, since Linux 6.13, by a
// directory and a name (under the numbers of the common table).
constexpr unsigned kXattrCalls[] = {
    __NR_setxattr,
    __NR_lsetxattr,
    __NR_fsetxattr,
    __NR_getxattr,
    __NR_lgetxattr,
    __NR_fgetxattr,
    __NR_listxattr,
    __NR_llistxattr,
    __NR_flistxattr,
    __NR_removexattr,
    __NR_lremovexattr,
    __NR_fremovexattr,
#if defined(__x86_64__) || defined(__aarch64__) || defined(__riscv)
    463,  // setxattrat
    464,  // getxattrat
    465,  // listxattrat
    466,  // removexattrat
#endif
};

sock_filter answer(unsigned error) {
  return BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA));
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool no_xattrs = argc > 1 && std::strcmp(argv[1], "--no-xattrs") == 0;
  if (no_xattrs) ++first;
  if (argc <= first) {
    std::fprintf(stderr, "usage: no_unnamed_files [--no-xattrs] PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  // The bit that tells O_TMPFILE from O_DIRECTORY, in the low word of the
  // flags argument of openat.
  constexpr unsigned kUnnamed = O_TMPFILE & ~O_DIRECTORY;
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
  };
  if (no_xattrs) {
    for (unsigned call : kXattrCalls) {
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
      filter.push_back(answer(ENOTSUP));
    }
  }
  filter.insert(filter.end(),
                {
                    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
                    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamed, 0, 1),
                    answer(EOPNOTSUPP),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                });
  struct sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("no_unnamed_files: seccomp");
    return 2;
  }
  ::execvp(argv[first], argv + first);
  std::perror("no_unnamed_files: exec");
  return 2;
}
