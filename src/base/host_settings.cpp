/*
 * Holds the shared host settings, with defaults until start-up replaces them.
 */
#include "base/host_settings.h"

namespace velta {

char switch_char = '/';
char path_sep = '\\';
std::uint16_t current_drive = 0;

}  // namespace velta
