// The directory cache toward changes made behind its back, as another
// process makes them: every change made before a request begins is in the
// listings that request gets, whether the directory is watched or read anew,
// and a listing got before stays as it was for the search that walks it.
#include "host/dir_cache.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "temp_tree.h"

namespace velta::host {

using velta::testing::TempTree;
namespace {

std::set<std::string> names(const Listing& listing) {
  std::set<std::string> out;
  for (std::uint32_t e : listing.sorted()) out.emplace(listing.host_name(e));
  return out;
}

class DirCacheTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    tree_ = std::make_unique<TempTree>("velta-dircache");
    base_ = tree_->path();
    ASSERT_FALSE(base_.empty());
    dir_ = base_ + "/d";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  }
  void TearDown() override { tree_.reset(); }
  void make(const std::string& name) {
    int fd = ::open((dir_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  // The names the next request sees.
  std::set<std::string> seen(DirCache& cache) {
    cache.next_request();
    int err = 0;
    auto listing = cache.get(dir_, err);
    if (!listing) return {"error " + std::to_string(err)};
    return names(*listing);
  }

  std::unique_ptr<TempTree> tree_;
  std::string base_;
  std::string dir_;
};

TEST_P(DirCacheTest, EveryChangeMadeBeforeARequestIsSeenByIt) {
  DirCache cache(GetParam());
  if (GetParam() && !cache.notifies()) GTEST_SKIP() << "no inotify here";
  make("a.txt");
  make("b.txt");
  cache.next_request();
  int err = 0;
  auto before = cache.get(dir_, err);
  ASSERT_TRUE(before);
  EXPECT_EQ(names(*before), (std::set<std::string>{"a.txt", "b.txt"}));

  // Several changes in one moment: the directory's times cannot tell them apart.
  make("c.txt");
  ASSERT_EQ(::unlink((dir_ + "/a.txt").c_str()), 0);
  ASSERT_EQ(::rename((dir_ + "/b.txt").c_str(), (dir_ + "/Long name.txt").c_str()), 0);
  ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0755), 0);
  EXPECT_EQ(seen(cache), (std::set<std::string>{"c.txt", "Long name.txt", "sub"}));
  EXPECT_EQ(names(*before), (std::set<std::string>{"a.txt", "b.txt"}));

  // A name that came and went, and came again.
  make("x.txt");
  ASSERT_EQ(::unlink((dir_ + "/x.txt").c_str()), 0);
  make("x.txt");
  EXPECT_EQ(seen(cache), (std::set<std::string>{"c.txt", "Long name.txt", "sub", "x.txt"}));

  // Another directory put under the same name.
  ASSERT_EQ(::rename(dir_.c_str(), (base_ + "/old").c_str()), 0);
  ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  make("z.txt");
  EXPECT_EQ(seen(cache), (std::set<std::string>{"z.txt"}));
  // The directory gone.
  std::filesystem::remove_all(dir_);
  EXPECT_EQ(seen(cache), (std::set<std::string>{"error " + std::to_string(ENOENT)}));
}

TEST_P(DirCacheTest, OwnChangesAndOthersEndAsTheLastOneLeftEachName) {
  DirCache cache(GetParam());
  if (GetParam() && !cache.notifies()) GTEST_SKIP() << "no inotify here";
  make("keep.txt");
  EXPECT_EQ(seen(cache), (std::set<std::string>{"keep.txt"}));
  // This host's create, told to the cache; then another user deletes it.
  make("mine.txt");
  cache.added(dir_, "mine.txt");
  ASSERT_EQ(::unlink((dir_ + "/mine.txt").c_str()), 0);
  EXPECT_EQ(seen(cache), (std::set<std::string>{"keep.txt"}));
  // Another user's file, deleted by this host, made again by the other.
  make("theirs.txt");
  ASSERT_EQ(::unlink((dir_ + "/theirs.txt").c_str()), 0);
  cache.removed(dir_, "theirs.txt");
  make("theirs.txt");
  EXPECT_EQ(seen(cache), (std::set<std::string>{"keep.txt", "theirs.txt"}));
}

TEST_P(DirCacheTest, APathThroughLinksLeadsWhereTheLinksLeadNow) {
  DirCache cache(GetParam());
  if (GetParam() && !cache.notifies()) GTEST_SKIP() << "no inotify here";
  auto file = [](const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(std::ofstream(path).good()) << path;
  };
  auto link = [](const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  };
  file(base_ + "/srv/rel1/data/one.txt");
  file(base_ + "/srv/rel2/data/two.txt");
  link("rel1", base_ + "/srv/current");
  // Relative, absolute, and through a "..", which the kernel follows.
  link("srv/current/data", base_ + "/relative");
  link(base_ + "/srv/current/data", base_ + "/absolute");
  link("../srv/current/data", base_ + "/d/up");
  const std::string paths[] = {base_ + "/relative", base_ + "/absolute", dir_ + "/up"};
  auto all_see = [&](const std::set<std::string>& expected, const char* step) {
    cache.next_request();
    for (const std::string& path : paths) {
      int err = 0;
      auto listing = cache.get(path, err);
      EXPECT_TRUE(listing && names(*listing) == expected) << step << ": " << path;
      // Asked again, as the next request would, with nothing changed.
      cache.next_request();
      listing = cache.get(path, err);
      EXPECT_TRUE(listing && names(*listing) == expected) << step << " again: " << path;
    }
  };
  all_see({"one.txt"}, "first");
  // A new link renamed over the old one.
  link("rel2", base_ + "/srv/next");
  ASSERT_EQ(::rename((base_ + "/srv/next").c_str(), (base_ + "/srv/current").c_str()), 0);
  all_see({"two.txt"}, "switched");
  // Removed, then made again.
  ASSERT_EQ(::unlink((base_ + "/srv/current").c_str()), 0);
  link("rel1", base_ + "/srv/current");
  all_see({"one.txt"}, "switched back");
  // The tree above the target moved away, another put in its place.
  ASSERT_EQ(::rename((base_ + "/srv").c_str(), (base_ + "/srv.old").c_str()), 0);
  file(base_ + "/srv/rel1/data/three.txt");
  link("rel1", base_ + "/srv/current");
  all_see({"three.txt"}, "tree replaced");
}

INSTANTIATE_TEST_SUITE_P(WatchedAndReadAnew, DirCacheTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Watched" : "ReadAnew";
                         });

}  // namespace
}  // namespace velta::host
