// The host on Linux: drives over host directories, DOS names, searches,
// files, devices, the console and the break key, configured from the
// environment.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/host.h"

namespace velta {

// What the settings ask of the program itself rather than of its host.
struct ProgramSettings {
  bool strict_status = false;  // VELTA_STATUS=strict
};

// Reads the settings from the environment and makes the host. On a bad
// setting, or a working directory on no drive: nullptr, and error holds one
// line that says so and names the settings. command is the tail the program
// is given, when it is given one: the host keeps the spelling of its names.
// program, when given, receives what the settings ask of the program.
std::unique_ptr<Host> create_linux_host(std::string& error, const char* command = nullptr,
                                        ProgramSettings* program = nullptr);

// Writes a line for each entry of the Linux directory dir to out, in the
// order of searches: its DOS name, <DIR> for a directory, its Linux name.
// False, and error set, when the directory cannot be listed.
bool list_dos_names(const std::string& dir, std::FILE* out, std::string& error);

}  // namespace velta
