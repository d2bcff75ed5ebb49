// A fresh program over the real host: the Linux host, as it reads the
// environment now, behind a test host that records every request, set as
// the host that the sys_ functions reach, and the program's own settings as
// a started program has them before its first command. Without GoogleTest,
// so that the fuzz targets share it.
#pragma once

#include <memory>
#include <string>

#include "host/host.h"
#include "test_host.h"

namespace velta::testing {

// How a fresh program starts.
struct ProgramStart {
  // Given, also what start-up and initialisation leave for a command: the
  // memory block shrunk, this entry set, break checking on.
  BreakEntry break_entry = nullptr;
  // The test host passes everything on (TestHost::pass_everything_on).
  bool pass_everything_on = false;
};

class FreshProgram {
 public:
  explicit FreshProgram(ProgramStart start = {});
  ~FreshProgram();
  FreshProgram(const FreshProgram&) = delete;
  FreshProgram& operator=(const FreshProgram&) = delete;

  // False when the Linux host refused the environment; error() says why.
  bool ready() const { return linux_ != nullptr; }
  const std::string& error() const { return error_; }

  Host& linux_host() { return *linux_; }
  TestHost& host() { return *host_; }
  // A new test host over the same Linux host, its handles still open: a
  // fresh record, no faults.
  TestHost& new_record();

 private:
  std::string error_;
  std::unique_ptr<Host> linux_;
  std::unique_ptr<TestHost> host_;
};

}  // namespace velta::testing
