// File names, wildcards and derived destination names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velta {

constexpr std::size_t NAME_BUFFER_SIZE = 88;
// The work area of derive_name: a last component of 13 characters and a NUL.
constexpr std::size_t TEMPLATE_SIZE = 14;

// 1 when the name denotes a single file, 0 for a place that holds files.
std::int16_t names_file(const char* name);
// Turns a place into the pattern of all its files. 0, or -1 when the result
// would not fit in capacity bytes (the name is then left as it was).
std::int16_t normalize(char* name, std::size_t capacity = NAME_BUFFER_SIZE);
// Lays the pattern's last component over the name's. 0, or -1 when the
// template is longer than the work area or the result would not fit in
// capacity bytes (the pattern is then left as it was).
std::int16_t derive_name(char* pattern, const char* name, std::size_t capacity = NAME_BUFFER_SIZE);

}  // namespace velta
