// The host on Linux: drives over host directories, DOS names, searches,
// files, devices, the console and the break key, configured from the
// environment.
#pragma once

#include <memory>
#include <string>

#include "host/host.h"

namespace velta {

// Reads the settings from the environment and makes the host. On a bad
// setting: nullptr, and error holds one line that names it.
std::unique_ptr<Host> create_linux_host(std::string& error);

}  // namespace velta
