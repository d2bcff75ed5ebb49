// The top of the program: host check, tail or prompt, exit.
#pragma once

#include <cstdint>

namespace velta {

constexpr std::uint16_t HOST_VERSION_MIN = 0x1460;
constexpr std::uint8_t LINE_CAPACITY = 126;
constexpr const char* PROMPT_TEXT = "Copy:- ";
constexpr int EXIT_OK = 0;
constexpr int EXIT_BREAK = 1;
constexpr int EXIT_WRONG_HOST = -1;

// How a break returns to main: break_resume switches break checking off and
// throws it, main catches it and ends the process with EXIT_BREAK. Only
// copy_command catches it on the way, to handle the destination it was
// writing as failed, and throws it on.
struct BreakUnwind {};

[[noreturn]] void main(char* tail);
void init_program();
[[noreturn]] void break_resume(std::uint16_t code);

}  // namespace velta
