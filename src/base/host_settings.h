// The host settings that the whole command reads: set once at start.
#pragma once

#include <cstdint>

namespace velta {

extern char switch_char;             // introduces switches; '/' until the host says
extern char path_sep;                // '\', or '/' when the switch character is not '/'
constexpr char list_sep = ';';       // begins a file password at the end of a name
extern std::uint16_t current_drive;  // default drive at start: 0 for A:

}  // namespace velta
