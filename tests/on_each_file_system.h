// Tests run on each local file system the host meets, in a temporary tree of
// their own there: the disk behind /tmp and the tmpfs of /dev/shm.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "temp_tree.h"

namespace velta::testing {

// The parameter is the directory the tree is made in:
//   INSTANTIATE_TEST_SUITE_P(FileSystems, Suite, ::testing::ValuesIn(kFileSystems),
//                            file_system_name);
inline const char* const kFileSystems[] = {"/tmp", "/dev/shm"};

inline std::string file_system_name(const ::testing::TestParamInfo<const char*>& info) {
  return info.param[1] == 't' ? "ext4_tmp" : "tmpfs_shm";
}

class OnEachFileSystem : public ::testing::TestWithParam<const char*> {
 protected:
  explicit OnEachFileSystem(const char* prefix) : prefix_(prefix) {}

  // Skips the test where the file system is not mounted: a fixture that sets
  // up more returns first when IsSkipped() or HasFatalFailure().
  void SetUp() override {
    struct stat st;
    if (::stat(GetParam(), &st) != 0) GTEST_SKIP() << GetParam() << " is not here";
    tree_ = std::make_unique<TempTree>(prefix_, GetParam());
    dir_ = tree_->path();
    ASSERT_FALSE(dir_.empty()) << std::strerror(errno);
  }
  void TearDown() override { tree_.reset(); }

  std::string dir_;

 private:
  const char* prefix_;
  std::unique_ptr<TempTree> tree_;
};

}  // namespace velta::testing
