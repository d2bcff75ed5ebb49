// The top of the program: host check, tail or prompt, exit.
#pragma once

#include <cstdint>

#include "base/break_unwind.h"

namespace velta {

constexpr std::uint16_t HOST_VERSION_MIN = 0x1460;
constexpr std::uint8_t LINE_CAPACITY = 126;
constexpr const char* PROMPT_TEXT = "Copy:- ";
constexpr int EXIT_OK = 0;
constexpr int EXIT_BREAK = 1;
constexpr int EXIT_WRONG_HOST = -1;

// Runs the command of the tail, or else the prompt's commands one per line,
// and ends the process: EXIT_BREAK after a break (a BreakUnwind caught here).
[[noreturn]] void run_commands(char* tail);
void init_program();
[[noreturn]] void break_resume(std::uint16_t code);

}  // namespace velta
