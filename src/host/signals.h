// The break key and the other signals that can end the program: SIGINT is
// noticed through a flag and a self-pipe (so that a blocked wait ends at
// once and nothing happens inside the handler); SIGTERM, SIGHUP and SIGQUIT
// are noticed the same way, as a break, and end the process afterwards.
#pragma once

namespace velta::host {

// Installs the handlers; once per process, later calls do nothing.
void install_signal_handlers();

// A SIGINT has arrived and has not been taken yet, or a signal that ends
// the program (SIGTERM, SIGHUP, SIGQUIT): a break as well.
bool break_pending();
// Takes the pending SIGINT, if any; an ending signal stays.
void take_break();

// The signal that ends the program once its break is done, or 0.
int ending_signal();
// Ends the process by that signal, the terminal back first; returns only
// when there is none.
void end_by_signal();

// The read end of the self-pipe: readable after every SIGINT. Waits poll it
// beside their own descriptor and call drain_break_pipe when it wakes them.
int break_wakeup_fd();
void drain_break_pipe();

}  // namespace velta::host
