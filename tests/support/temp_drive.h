// A temporary directory as drive C: and the working directory, with the
// host's settings cleared around it, for in-process tests of the real host.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "temp_tree.h"

namespace velta::testing {

inline const char* kHostVariables[] = {
    "VELTA_SWITCHAR", "VELTA_PRN",          "VELTA_AUX",
    "VELTA_MEMORY",   "VELTA_HOST_VERSION", "VELTA_CONSOLE",
};

inline void clear_host_environment() {
  for (const char* name : kHostVariables) ::unsetenv(name);
  for (char d = 'A'; d <= 'Z'; ++d) {
    std::string name = std::string("VELTA_DRIVE_") + d;
    ::unsetenv(name.c_str());
  }
}

class TempDrive {
 public:
  explicit TempDrive(const char* prefix) : tree_(prefix) {
    if (tree_.path().empty()) {
      ADD_FAILURE() << "no temporary directory";
      return;
    }
    root_ = tree_.path();
    old_cwd_ = std::filesystem::current_path();
    clear_host_environment();
    ::setenv("VELTA_DRIVE_C", root_.c_str(), 1);
    ::setenv("VELTA_CONSOLE", "raw", 1);
    std::filesystem::current_path(root_);
  }
  ~TempDrive() {
    if (root_.empty()) return;
    std::error_code ignored;
    std::filesystem::current_path(old_cwd_, ignored);
    clear_host_environment();
  }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  const std::string& root() const { return root_; }

 private:
  TempTree tree_;  // removed after the working directory has left it
  std::string root_;
  std::filesystem::path old_cwd_;
};

}  // namespace velta::testing
