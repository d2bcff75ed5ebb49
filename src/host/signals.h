// The break key and the other signals that can end the program: SIGINT is
// noticed through a flag and a self-pipe (so that a blocked wait ends at
// once and nothing happens inside the handler), and every signal that ends
// the process puts the terminal back first.
#pragma once

namespace velta::host {

// Installs the handlers; once per process, later calls do nothing.
void install_signal_handlers();

// A SIGINT has arrived and has not been taken yet.
bool break_pending();
// Takes the pending SIGINT, if any.
void take_break();

// The read end of the self-pipe: readable after every SIGINT. Waits poll it
// beside their own descriptor and call drain_break_pipe when it wakes them.
int break_wakeup_fd();
void drain_break_pipe();

}  // namespace velta::host
