// The one table from Linux errno values to DOS error codes.
#pragma once

#include <cstdint>

namespace velta::host {

// The DOS code for err. last_component tells whether a missing name was the
// last component (file not found) or a directory on the way (path not found).
std::int16_t dos_error(int err, bool last_component = true);

// The same, negated: the form in which requests answer.
inline std::int16_t dos_failure(int err, bool last_component = true) {
  return static_cast<std::int16_t>(-dos_error(err, last_component));
}

// A full disk or quota, or a file that cannot grow: a write's short count,
// not its failure.
bool is_disk_full(int err);

}  // namespace velta::host
