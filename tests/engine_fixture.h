// The copy engine over real files: a fresh program in a temporary tree, and
// the copy state set up as a command sets it up.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/memory.h"
#include "command/names.h"
#include "engine/checks.h"
#include "engine/copy_state.h"
#include "engine/transfer.h"
#include "host/host.h"
#include "program_in_tree.h"
#include "test_host.h"

namespace velta::testing {

// A name in writable storage, as the engine gets names from the command.
struct Name {
  explicit Name(const std::string& text) {
    std::strncpy(bytes, text.c_str(), sizeof bytes - 1);
    bytes[sizeof bytes - 1] = '\0';
  }
  operator char*() { return bytes; }
  char bytes[NAME_BUFFER_SIZE];
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = std::make_unique<ProgramInTree>("velta-engine", [this](const std::string& root) {
      dir_ = root;
      extra_settings();
    });
    ASSERT_TRUE(program_->ready());
    host_ = &program_->host();
    begin_command(/*ascii=*/0, /*combining=*/0);
  }

  void TearDown() override {
    if (host_ != nullptr) {
      EXPECT_TRUE(host_->open_handles().empty()) << "a handle was left open";
    }
    host_ = nullptr;
    program_.reset();
  }

  // Settings a test needs in the environment before the host reads it.
  virtual void extra_settings() {}

  // A fresh record of the requests, without faults, for the next case.
  void new_record() { host_ = &program_->new_record(); }

  // What a command does before its first engine call.
  void begin_command(std::uint16_t ascii, std::uint16_t combining, std::uint16_t switches = 0,
                     std::uint16_t dst_switches = 0) {
    copy_state = {};
    grow_data_segment(&copy_state.buf, &copy_state.buf_size);
    copy_state.buf_size &= static_cast<std::uint16_t>(~511u);
    copy_state.ascii_mode = ascii;
    copy_state.combining = combining;
    copy_state.keep_stamp = combining == 0 ? 1 : 0;
    copy_state.switches = switches;
    copy_state.dst_switches = dst_switches;
  }

  // One source to one destination, the way the per-source loop and the
  // command's end drive the engine. The result of transfer_source, or -2
  // when the source did not open, -3 when it was its own destination.
  int copy_file(const std::string& source, const std::string& destination) {
    Name src(source);
    Name dst(destination);
    int result = -2;
    if (open_source(src) == 0) {
      result = same_file(src, dst, 1) == 1 ? -3 : transfer_source(src, dst);
    }
    // As the command counts: a destination of its own that the transfer
    // completed is one file copied.
    if (result == 0 && copy_state.combining == 0) ++copy_state.files_copied;
    finish_open_destination(dst);
    return result;
  }

  // The command's end: a destination still open is completed or removed.
  void finish_open_destination(char* destination) {
    if (copy_state.dst_open == 1) {
      finish_destination(destination, copy_state.dst_handle, copy_state.dst_failed);
      if (copy_state.dst_failed == 0) ++copy_state.files_copied;
    }
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::string read_file(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

  // A copy of src.dat to dst.dat that the disk could not hold: said once,
  // not counted, the destination gone and the source as it was.
  void expect_copy_lost_to_full_disk(const std::string& source) {
    EXPECT_EQ(copy_file("src.dat", "dst.dat"), -1);
    EXPECT_EQ(host_->screen(), "\r\r\nDisk fuld\r\r\n");
    EXPECT_EQ(copy_state.dst_failed, 1);
    EXPECT_EQ(copy_state.src_open, 0);
    EXPECT_EQ(copy_state.dst_open, 0);
    EXPECT_EQ(copy_state.files_copied, 0);
    EXPECT_FALSE(exists("dst.dat"));
    EXPECT_EQ(read_file("src.dat"), source);
  }

  // The stamp words of a file, through the host: {date, time}.
  std::pair<std::uint16_t, std::uint16_t> stamp_of(const char* name) {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::int16_t handle = sys_open(name, OPEN_READ_COMPAT);
    EXPECT_GE(handle, 0) << name;
    if (handle >= 0) {
      sys_file_time(0, handle, time, date);
      sys_close(handle);
    }
    return {date, time};
  }

  void set_stamp(const char* name, std::uint16_t date, std::uint16_t time) {
    std::int16_t handle = sys_open(name, OPEN_RW_EXCLUSIVE);
    ASSERT_GE(handle, 0) << name;
    sys_file_time(1, handle, time, date);
    sys_close(handle);
  }

  // The number of requests of a kind that asked for a given count (reads and
  // writes), and the sizes of all of them in order.
  std::string request_sizes(Request kind, std::int16_t handle) const {
    std::string sizes;
    for (const RequestRecord& r : host_->requests()) {
      if (r.kind != kind || r.a != handle) continue;
      if (!sizes.empty()) sizes += ' ';
      sizes += std::to_string(r.b);
    }
    return sizes;
  }

  std::unique_ptr<ProgramInTree> program_;
  std::string dir_;
  TestHost* host_ = nullptr;
};

// Bytes that never hold an EOF_MARK unless a test puts one there.
inline std::string pattern_bytes(std::size_t length, std::size_t seed = 0) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    auto b = static_cast<unsigned char>((i * 7 + seed + i / 251) & 0xFF);
    if (b == EOF_MARK) b = 'x';
    bytes[i] = static_cast<char>(b);
  }
  return bytes;
}

}  // namespace velta::testing
