// Print commands: a printer setting that starts with '|' names a command
// line, run through /bin/sh -c, that takes on its standard input what is
// written to the printer between one open and its close. Each close is one
// print job.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "host/fd_io.h"

namespace velta::host {

struct PrintJob {
  pid_t pid = -1;    // the shell running the command
  int fd = -1;       // the write end of the command's standard input
  bool cut = false;  // a write found the command gone: it did not take the whole job
};

// Starts command with its standard input a pipe of its own and its standard
// output and error on the program's standard error. It inherits no other
// descriptor, and SIGPIPE and the signal mask as they were before this
// program changed them. Returns 0, or the errno of what failed (nothing is
// left running then).
int start_print_job(const std::string& command, PrintJob& job);

// Ends the job: the command sees the end of its input, and the program waits
// for it to end. A command that fails is said on standard error, by its name.
// wakeup is called when a signal interrupts the wait. False when the job is
// not whole: the command ended before it had read everything, or with a
// status other than 0.
bool finish_print_job(PrintJob& job, const std::string& command, const WakeupHook& wakeup);

// The name of the program that a command line runs: its first word after any
// variable assignments, for messages (the rest of the line may hold what
// the user would not want shown).
std::string print_command_name(std::string_view command);

}  // namespace velta::host
