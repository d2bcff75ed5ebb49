// A Linux host over real temporary directories, for in-process tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/linux_host.h"
#include "temp_drive.h"

namespace velta::testing {

class LinuxHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = std::make_unique<TempDrive>("velta-host");
    root_ = drive_->root();
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override {
    host_.reset();
    drive_.reset();
  }

  Host& host() {
    if (!host_) {
      std::string error;
      host_ = create_linux_host(error);
      EXPECT_TRUE(host_) << error;
    }
    return *host_;
  }
  void new_host() {
    host_.reset();
    host();
  }

  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  void put(const std::string& relative, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
    std::ofstream(path(relative), std::ios::binary) << content;
  }
  // Made only once the clock has passed the birth time of older, so that of
  // two names alike the younger is told by the file system's own record and
  // never by the inode numbers a busy file system happens to hand out.
  void put_younger(const std::string& relative, const std::string& content,
                   const std::string& older) {
    struct statx born {};
    if (::statx(AT_FDCWD, path(older).c_str(), 0, STATX_BTIME, &born) == 0 &&
        (born.stx_mask & STATX_BTIME) != 0) {
      struct timespec now {};
      do {
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
      } while (now.tv_sec < born.stx_btime.tv_sec ||
               (now.tv_sec == born.stx_btime.tv_sec &&
                now.tv_nsec <= static_cast<long>(born.stx_btime.tv_nsec)));
    }
    put(relative, content);
  }
  std::string contents(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Everything a handle gives until a short read.
  std::string read_all(std::int16_t handle) {
    std::string out;
    char buffer[4096];
    for (;;) {
      std::uint16_t n = host().read(handle, buffer, sizeof buffer);
      if (is_io_error(n)) {
        ADD_FAILURE() << "read failed: " << static_cast<std::int16_t>(n);
        break;
      }
      out.append(buffer, n);
      if (n < sizeof buffer) break;
    }
    return out;
  }
  // The contents of the file a name opens, or the error as text.
  std::string open_and_read(const std::string& name) {
    std::int16_t h = host().open(name.c_str(), OPEN_READ_COMPAT);
    if (h < 0) return "error " + std::to_string(h);
    std::string out = read_all(h);
    host().close(h);
    return out;
  }
  // Every DOS name a search finds, in the order found.
  std::vector<std::string> find_all(const std::string& pattern, std::uint16_t attrib = 0) {
    std::vector<std::string> names;
    FindRecord record{};
    for (std::int16_t r = host().find_first(pattern.c_str(), attrib, record); r == 0;
         r = host().find_next(record)) {
      names.emplace_back(record.found_name());
    }
    return names;
  }

  std::unique_ptr<TempDrive> drive_;
  std::string root_;
  std::unique_ptr<Host> host_;
};

}  // namespace velta::testing
