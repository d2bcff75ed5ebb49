// Start-up: from the host's entry to run_commands with the command tail.
#pragma once

#include <cstddef>

#include "host/host.h"

namespace velta {

// The tail as the host passes it: at most 127 characters and a NUL.
constexpr std::size_t TAIL_MAX = 127;
constexpr std::size_t TAIL_BUFFER_SIZE = 132;

// Runs the program on the host with the given tail. Does not return: the
// host's exit ends it.
[[noreturn]] void startup(Host& host, const char* tail);

}  // namespace velta
