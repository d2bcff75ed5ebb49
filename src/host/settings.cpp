/*
 * Turns environment variables into one checked Settings value, starting from the defaults in the
 * struct and overwriting only what is set. read_settings takes the settings in a fixed order,
 * drives first, and stops at the first bad value, so error describes that one alone and no
 * half-filled Settings gets out. Variables are looked up through the EnvLookup passed in, and an
 * empty value counts as unset. The result also depends on the file system, the working directory
 * and whether standard output is a terminal.
 */
#include "host/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace velta::host {

namespace {

// The command that prints when no printer is set.
constexpr const char* kDefaultPrintCommand = "lp";

// True when an executable regular file of that name lies in one of the
// directories of path_list (a PATH value; an empty entry is the working
// directory, as the shell takes it).
bool command_on_path(std::string_view name, std::string_view path_list) {
  std::size_t at = 0;
  // Less-or-equal, so that an empty entry at the very end is still tried: for "/bin:" the second
  // pass starts at 5, the size, and looks in the working directory. After the last entry, at is
  // size + 1 and the loop ends.
  while (at <= path_list.size()) {
    std::size_t end = path_list.find(':', at);
    if (end == std::string_view::npos) end = path_list.size();
    std::string dir(path_list.substr(at, end - at));
    std::string file = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
    struct stat st {};
    // A directory can pass X_OK too, hence the test for a regular file; stat follows symbolic
    // links, so a link to an executable counts.
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(file.c_str(), X_OK) == 0) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

// ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 text, pass
// unchanged.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::optional<std::string> setting(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  // Callers rely on this: they use front() and back() on the value without checking for an empty
  // string.
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool read_drives(const EnvLookup& env, Settings& settings, std::string& error) {
  bool any = false;
  for (int d = 0; d < DRIVE_COUNT; ++d) {
    std::string name = "VELTA_DRIVE_";
    name.push_back(static_cast<char>('A' + d));
    std::optional<std::string> value = setting(env, name.c_str());
    if (!value) continue;
    char resolved[PATH_MAX];
    struct stat st {};
    // realpath makes the root absolute and free of symbolic links, so a later change of working
    // directory does not move the drive.
    if (::realpath(value->c_str(), resolved) == nullptr || ::stat(resolved, &st) != 0) {
      error = name + ": no such directory: " + *value;
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      error = name + ": not a directory: " + *value;
      return false;
    }
    settings.drive_roots[d] = resolved;
    any = true;
  }
  // With no drive set, C (index 2) is the host's root directory. A single mapped drive, whichever
  // it is, turns this default off.
  if (!any) settings.drive_roots[2] = std::string(1, '/');
  return true;
}

// A device path relative to the directory the program started in.
std::string absolute_path(const std::string& path) {
  if (path.front() == '/') return path;
  char cwd[PATH_MAX];
  // Without a known working directory the path stays relative.
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  std::string base = cwd;
  if (base != "/") base.push_back('/');
  return base + path;
}

// The printer: a path, a command after '|', or, when none is set, the
// default destination through lp when there is one.
bool read_printer(const EnvLookup& env, Settings& settings, std::string& error) {
  std::optional<std::string> value = setting(env, "VELTA_PRN");
  if (!value) {
    std::optional<std::string> path = setting(env, "PATH");
    if (path && command_on_path(kDefaultPrintCommand, *path)) {
      settings.prn_command = kDefaultPrintCommand;
    }
    // Without lp on the PATH both printer fields keep their defaults, and prn_path is used.
    return true;
  }
  if (value->front() != '|') {
    settings.prn_path = absolute_path(*value);
    return true;
  }
  std::string command = value->substr(1);
  if (command.find_first_not_of(" \t") == std::string::npos) {
    error = "VELTA_PRN: no command after the |: " + *value;
    return false;
  }
  settings.prn_command = command;
  return true;
}

// Accepts "none" or one to four hexadecimal digits with an optional h: "1460h" gives 0x1460. Four
// digits reach 0xFFFF at most, so no number can collide with the -1 for none.
bool read_version(const std::string& text, std::int32_t& version) {
  if (lower(text) == "none") {
    version = -1;
    return true;
  }
  std::string digits = text;
  if (digits.back() == 'h' || digits.back() == 'H') digits.pop_back();
  if (digits.empty() || digits.size() > 4) return false;
  std::int32_t value = 0;
  for (char c : digits) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * 16 + v;
  }
  version = value;
  return true;
}

bool read_memory(const std::string& text, std::uint64_t& bytes) {
  // Fifteen digits stay below 10^15, so the sum cannot overflow 64 bits.
  if (text.size() > 15) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  bytes = value;
  return true;
}

bool utf8_locale(const EnvLookup& env) {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::optional<std::string> value = setting(env, name);
    if (!value) continue;
    std::string text = lower(*value);
    // The first variable that is set decides, even against the later ones: LC_ALL=C with
    // LANG=da_DK.UTF-8 gives false.
    return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
  }
  return false;
}

}  // namespace

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied, because a later change to the environment may invalidate the pointer from getenv.
    return std::string(value);
  };
}

std::optional<Settings> read_settings(const EnvLookup& env, std::string& error) {
  Settings settings;
  if (!read_drives(env, settings, error)) return std::nullopt;

  if (std::optional<std::string> value = setting(env, "VELTA_SWITCHAR")) {
    // Counts bytes, so a character that takes two bytes in UTF-8 is refused.
    if (value->size() != 1) {
      error = "VELTA_SWITCHAR: not one character: " + *value;
      return std::nullopt;
    }
    settings.switch_char = static_cast<std::uint8_t>((*value)[0]);
  }
  if (!read_printer(env, settings, error)) return std::nullopt;
  if (std::optional<std::string> value = setting(env, "VELTA_AUX")) {
    settings.aux_path = absolute_path(*value);
  }
  if (std::optional<std::string> value = setting(env, "VELTA_MEMORY")) {
    if (!read_memory(*value, settings.memory_bytes)) {
      error = "VELTA_MEMORY: not a decimal number of bytes: " + *value;
      return std::nullopt;
    }
  }
  if (std::optional<std::string> value = setting(env, "VELTA_HOST_VERSION")) {
    if (!read_version(*value, settings.host_version)) {
      error = "VELTA_HOST_VERSION: not a hexadecimal word or none: " + *value;
      return std::nullopt;
    }
  }
  std::optional<std::string> console = setting(env, "VELTA_CONSOLE");
  if (!console) {
    bool terminal = ::isatty(STDOUT_FILENO) == 1;
    // Output to a pipe or file stays raw by default; an explicit dk applies there too.
    settings.console = terminal && utf8_locale(env) ? ConsoleCharset::Danish : ConsoleCharset::Raw;
  } else if (lower(*console) == "dk") {
    settings.console = ConsoleCharset::Danish;
  } else if (lower(*console) == "raw") {
    settings.console = ConsoleCharset::Raw;
  } else {
    error = "VELTA_CONSOLE: neither dk nor raw: " + *console;
    return std::nullopt;
  }
  if (std::optional<std::string> value = setting(env, "VELTA_STATUS")) {
    if (lower(*value) != "strict") {
      error = "VELTA_STATUS: not strict: " + *value;
      return std::nullopt;
    }
    settings.strict_status = true;
  }
  if (std::optional<std::string> value = setting(env, "VELTA_PROGRESS")) {
    if (lower(*value) == "off") {
      // "on" needs no assignment, since progress starts out true.
      settings.progress = false;
    } else if (lower(*value) != "on") {
      error = "VELTA_PROGRESS: neither on nor off: " + *value;
      return std::nullopt;
    }
  }
  return settings;
}

}  // namespace velta::host
