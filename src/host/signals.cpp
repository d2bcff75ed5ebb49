#include "host/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "host/stdout_buffer.h"
#include "host/terminal.h"

namespace velta::host {

namespace {

volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_ending = 0;
int g_pipe[2] = {-1, -1};

void wake() {
  if (g_pipe[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &byte, 1);
  }
}

void on_break(int) {
  int saved = errno;
  g_break = 1;
  wake();
  errno = saved;
}

// A signal that ends the process (a shutdown, a dropped session): a break
// for the files, taken where SIGINT is, after which the process ends by it.
void on_ending(int sig) {
  int saved = errno;
  if (g_ending == 0) g_ending = sig;
  wake();
  errno = saved;
}

void handle(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

// The signal's own action, the terminal back first: its default handling,
// unblocked (inside its handler it is blocked), and raised.
void take_default_action(int sig) {
  restore_terminal();
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

// A stop from outside: the terminal back while stopped, our mode again after.
void on_stop(int sig) {
  int saved = errno;
  take_default_action(sig);
  // Continued.
  handle(sig, on_stop, 0);
  reapply_terminal();
  errno = saved;
}

}  // namespace

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
  }
  // No SA_RESTART: a blocked read or write ends with EINTR.
  handle(SIGINT, on_break, 0);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) handle(sig, on_ending, 0);
  handle(SIGTSTP, on_stop, SA_RESTART);
  // A reader that went away is a failed write, not the end of the program.
  ::signal(SIGPIPE, SIG_IGN);
  // A file that may grow no further is a short write, as a full disk is.
  ::signal(SIGXFSZ, SIG_IGN);
  // A print command is waited for and its status said: SIGCHLD ignored by
  // whoever started the program would have the kernel take that status.
  ::signal(SIGCHLD, SIG_DFL);
}

bool break_pending() { return g_break != 0 || g_ending != 0; }

int ending_signal() { return g_ending; }

void end_by_signal() {
  const int sig = g_ending;
  if (sig == 0) return;
  flush_stdout();
  take_default_action(sig);
}

void take_break() {
  g_break = 0;
  drain_break_pipe();
}

int break_wakeup_fd() { return g_pipe[0]; }

void drain_break_pipe() {
  if (g_pipe[0] < 0) return;
  char buffer[64];
  while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

}  // namespace velta::host
