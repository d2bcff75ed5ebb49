/*
 * Runs a test body in a forked child that first moves to a private mount namespace and mounts a
 * file system there, so the mount never shows in the parent. A user other than root gets a user
 * namespace as well, to be allowed to mount. The body's text comes back through a pipe, and a
 * refused step of the mount gives a "skip: " text in its place.
 */
#include "ramfs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velta::testing {

std::string in_child(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "skip: no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    const std::string text = body();
    // Leaving by _exit keeps the child from running the parent's exit handlers and flushing its
    // copied stdio buffers.
    if (::write(out[1], text.data(), text.size()) < 0) _exit(3);
    _exit(0);
  }
  ::close(out[1]);
  // The pipe is drained before the wait: a child with more text than the pipe holds would block in
  // its write and never end.
  std::string result;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) result.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return result;
}

namespace {

bool write_proc_file(const char* file, const std::string& text) {
  int fd = ::open(file, O_WRONLY);
  bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ::close(fd);
  return ok;
}

// In the child: a private mount namespace with a file system of the type
// and options given mounted, then body.
std::string mount_and_run(const char* type, const char* options,
                          const std::function<std::string(const std::string&)>& body) {
  // Read before unshare, since in a new user namespace the ids read as unmapped until the maps are
  // written.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return std::string("skip: no private mount namespace: ") + std::strerror(errno);
  }
  if (uid != 0) {
    // The kernel refuses an unprivileged gid_map until setgroups is denied, so this order matters.
    // The map "0 1000 1" makes user 1000 root inside.
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "skip: no user namespace mapping";
    }
  }
  // Nothing mounted here may reach the rest of the machine.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("skip: cannot make mounts private: ") + std::strerror(errno);
  }
  char dir[] = "/tmp/velta-mount-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return "skip: no temporary directory";
  if (::mount("none", dir, type, 0, options) != 0) {
    // Taken before rmdir, which may change errno.
    std::string why = std::strerror(errno);
    ::rmdir(dir);
    return std::string("skip: cannot mount ") + type + ": " + why;
  }
  std::string result = body(dir);
  ::umount(dir);
  ::rmdir(dir);
  return result;
}

}  // namespace

std::string on_ramfs(const std::function<std::string(const std::string&)>& body) {
  return in_child([&] { return mount_and_run("ramfs", nullptr, body); });
}

std::string on_small_tmpfs(std::size_t bytes,
                           const std::function<std::string(const std::string&)>& body) {
  const std::string options = "size=" + std::to_string(bytes);
  return in_child([&] { return mount_and_run("tmpfs", options.c_str(), body); });
}

}  // namespace velta::testing
