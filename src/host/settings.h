// The host's configuration, read once from the environment.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velta::host {

constexpr int DRIVE_COUNT = 26;

enum class ConsoleCharset { Raw, Danish };

struct Settings {
  // Host directory behind each drive letter, canonical; empty when unmapped.
  std::array<std::string, DRIVE_COUNT> drive_roots;
  std::uint8_t switch_char = '/';
  std::string prn_path = "/dev/lp0";
  // When not empty, prn and lpt1 print through this command line instead of
  // writing to prn_path.
  std::string prn_command;
  std::string aux_path = "/dev/ttyS0";
  std::uint64_t memory_bytes = 1u << 20;
  std::int32_t host_version = 0x1460;  // -1: the query is rejected
  ConsoleCharset console = ConsoleCharset::Raw;
  // VELTA_STATUS=strict: the exit code tells a script whether the command
  // did its job (see the frame's outcome).
  bool strict_status = false;
  // VELTA_PROGRESS=off: no progress line for long copies.
  bool progress = true;
};

// Looks a variable up; nullopt (or an empty value) when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_environment();

// Reads and checks every setting. On a bad value: nullopt, and error holds
// one line that names the setting.
std::optional<Settings> read_settings(const EnvLookup& env, std::string& error);

}  // namespace velta::host
