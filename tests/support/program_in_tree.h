// A fresh program in a temporary tree: the tree as drive C: and the working
// directory, the host's settings cleared around it (TempDrive), and a fresh
// program over the real host there (FreshProgram).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fresh_program.h"
#include "temp_drive.h"
#include "test_host.h"

namespace velta::testing {

class ProgramInTree {
 public:
  // What a test lays out or sets in the environment before the host reads
  // it: more drives, devices behind files, files of the tree.
  using Settings = std::function<void(const std::string& root)>;

  explicit ProgramInTree(const char* prefix, const Settings& settings = {}, ProgramStart start = {})
      : drive_(prefix), start_(start) {
    if (drive_.root().empty()) return;
    if (settings) settings(drive_.root());
    restart();
  }

  bool ready() const { return program_ != nullptr && program_->ready(); }
  const std::string& root() const { return drive_.root(); }
  std::string path(const std::string& relative) const { return root() + "/" + relative; }

  TestHost& host() { return program_->host(); }
  Host& linux_host() { return program_->linux_host(); }
  // A new test host over the same Linux host: a fresh record, no faults.
  TestHost& new_record() { return program_->new_record(); }
  // A new program in the same tree: the Linux host made again, as when the
  // program starts anew.
  void restart() {
    program_.reset();
    program_ = std::make_unique<FreshProgram>(start_);
    EXPECT_TRUE(program_->ready()) << program_->error();
  }

 private:
  TempDrive drive_;
  ProgramStart start_;
  std::unique_ptr<FreshProgram> program_;
};

}  // namespace velta::testing
