// The test host standing alone, for the command's routines that need no
// files: the host settings of a VELTA host (switches start with '/', '\'
// separates directories) at the start of every test and back after it.
#pragma once

#include <gtest/gtest.h>

#include "base/host_settings.h"
#include "host/host.h"
#include "test_host.h"

namespace velta::testing {

class StandaloneHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    default_settings();
    set_host(&host_);
  }
  void TearDown() override {
    default_settings();
    set_host(nullptr);
  }
  TestHost host_;

 private:
  static void default_settings() {
    switch_char = '/';
    path_sep = '\\';
  }
};

}  // namespace velta::testing
