// Files the Linux host creates for a copy: under the Linux name of the source
// whose DOS name they are asked for, with the source's permission bits.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "linux_host_fixture.h"

namespace velta::testing {
namespace {

// The DOS name that IMG_20241116.jpg and IMG_20235520.jpg share, each in a
// directory of its own.
constexpr const char* kNewPhoto = "IMG_20241116.jpg";
constexpr const char* kOldPhoto = "IMG_20235520.jpg";

class CopiesTest : public LinuxHostTest {
 protected:
  void SetUp() override {
    LinuxHostTest::SetUp();
    saved_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(saved_umask_);
    LinuxHostTest::TearDown();
  }

  // The one name a search finds.
  std::string dos_name(const std::string& pattern) {
    std::vector<std::string> found = find_all(pattern, ATTR_HIDDEN | ATTR_SYSTEM);
    EXPECT_EQ(found.size(), 1u) << pattern;
    return found.empty() ? std::string() : found.front();
  }

  // A small source copied as the command copies it: opened, read and closed
  // before its destination is created; the destination's attributes set by
  // name after its close. The handle's result, or the first error.
  std::int16_t copy(const std::string& source, const std::string& destination,
                    std::uint16_t attrib = ATTR_ARCHIVE) {
    std::int16_t in = host().open(source.c_str(), OPEN_READ_DENY_WRITE);
    if (in < 0) return in;
    std::string data = read_all(in);
    host().close(in);
    std::int16_t out = host().create(destination.c_str(), 0);
    if (out < 0) return out;
    host().write(out, data.data(), static_cast<std::uint16_t>(data.size()));
    host().close(out);
    return host().attributes(destination.c_str(), attrib, 1);
  }

  mode_t mode_of(const std::string& relative) {
    struct stat st {};
    EXPECT_EQ(::stat(path(relative).c_str(), &st), 0) << relative;
    return st.st_mode & 07777;
  }

 private:
  mode_t saved_umask_ = 0;
};

TEST_F(CopiesTest, APhotoSharingAnAliasWithAnotherKeepsItsNameAndLeavesTheOtherAlone) {
  put(std::string("a/") + kNewPhoto, "new photo");
  put(std::string("b3/") + kOldPhoto, "old photo");
  const std::string alias = dos_name("a\\*.jpg");
  ASSERT_EQ(alias, dos_name("b3\\*.jpg")) << "the two must share their DOS name";

  EXPECT_EQ(copy("a\\" + alias, "b3\\" + alias, ATTR_ARCHIVE | ATTR_READ_ONLY), 0);
  EXPECT_EQ(contents(std::string("b3/") + kOldPhoto), "old photo");
  EXPECT_EQ(contents(std::string("b3/") + kNewPhoto), "new photo");
  EXPECT_EQ(mode_of(std::string("b3/") + kOldPhoto), 0644u) << "the attribute word went elsewhere";
  EXPECT_EQ(mode_of(std::string("b3/") + kNewPhoto), 0444u) << "the copy is read-only";
  EXPECT_EQ(find_all("b3\\*.jpg").size(), 2u);
}

TEST_F(CopiesTest, TheDeleteOfAFailedCopyReachesTheFileItsCreateMade) {
  put(std::string("a/") + kNewPhoto, "new photo");
  put("a/other.txt", "another source");
  put(std::string("b3/") + kOldPhoto, "old photo");
  const std::string alias = dos_name("a\\*.jpg");
  const std::string destination = "b3\\" + alias;

  std::int16_t in = host().open(("a\\" + alias).c_str(), OPEN_READ_DENY_WRITE);
  ASSERT_GE(in, 0);
  host().close(in);
  std::int16_t out = host().create(destination.c_str(), 0);
  ASSERT_GE(out, 0);
  // A join goes on with another source before it fails: the delete still
  // reaches the file made, never the old photo of the same DOS name.
  in = host().open("a\\other.txt", OPEN_READ_DENY_WRITE);
  ASSERT_GE(in, 0);
  host().close(in);
  EXPECT_EQ(host().same_file("a\\other.txt", destination.c_str()), 0);
  EXPECT_EQ(host().same_file(("b3\\" + std::string(kNewPhoto)).c_str(), destination.c_str()), 1)
      << "the destination being written is the file its create made";
  host().close(out);
  EXPECT_EQ(host().remove(destination.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(path(std::string("b3/") + kNewPhoto)));
  EXPECT_EQ(contents(std::string("b3/") + kOldPhoto), "old photo");
}

TEST_F(CopiesTest, LinuxNamesArriveAsTheyAre) {
  const std::vector<std::string> names = {"Rapport om budgettet 2024.txt",
                                          "README.md",
                                          "Makefile",
                                          ".bashrc",
                                          "kapitel_01.txt",
                                          "x.tar.gz"};
  for (const std::string& name : names) put("src/" + name, "content of " + name);
  std::filesystem::create_directory(path("dst"));
  for (const std::string& found : find_all("src\\*.*", ATTR_HIDDEN | ATTR_SYSTEM)) {
    EXPECT_EQ(copy("src\\" + found, "dst\\" + found), 0) << found;
  }
  std::vector<std::string> arrived;
  for (const auto& entry : std::filesystem::directory_iterator(path("dst"))) {
    arrived.push_back(entry.path().filename().string());
  }
  std::sort(arrived.begin(), arrived.end());
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(arrived, expected);
  for (const std::string& name : names) EXPECT_EQ(contents("dst/" + name), "content of " + name);

  // Asked for under the source's Linux name in another case (a name the
  // user typed, lowered), the copy has the Linux name too.
  put("src/Kapitel_02.txt", "chapter two");
  EXPECT_EQ(copy("src\\kapitel_02.txt", "dst\\kapitel_02.txt"), 0);
  EXPECT_EQ(contents("dst/Kapitel_02.txt"), "chapter two");
  EXPECT_FALSE(std::filesystem::exists(path("dst/kapitel_02.txt")));
}

TEST_F(CopiesTest, TheFileOfThatLinuxNameIsWrittenOverAndOnlyThatOne) {
  put("src/Makefile", "new rules");
  put("dst/Makefile", "old rules");
  put("other/MAKEFILE", "someone else's");
  EXPECT_EQ(copy("src\\makefile", "dst\\makefile"), 0);
  EXPECT_EQ(contents("dst/Makefile"), "new rules");
  // MAKEFILE folds to the same DOS name, but it is not the Linux name: as cp
  // would, the copy goes beside it.
  EXPECT_EQ(copy("src\\makefile", "other\\makefile"), 0);
  EXPECT_EQ(contents("other/MAKEFILE"), "someone else's");
  EXPECT_EQ(contents("other/Makefile"), "new rules");
  // Another name than the source's DOS name is created as asked.
  EXPECT_EQ(copy("src\\makefile", "dst\\rules.mk"), 0);
  EXPECT_EQ(contents("dst/rules.mk"), "new rules");
}

TEST_F(CopiesTest, NewFilesGetTheSourcesPermissionBitsAsCpGivesThem) {
  struct Case {
    mode_t source;
    mode_t umask;
    mode_t copy;
  };
  const Case cases[] = {
      {0600, 022, 0600},   // a private file stays private
      {0755, 022, 0755},   // a script stays executable
      {0444, 022, 0644},   // read-only travels as the attribute word only
      {0640, 022, 0640},   //
      {04755, 022, 0755},  // no set-user-ID on a copy
      {0777, 027, 0750},   // less the umask
      {0400, 077, 0600},   //
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "f" + std::to_string(n++) + ".dat";
    SCOPED_TRACE(name);
    put("src/" + name, "x");
    ASSERT_EQ(::chmod(path("src/" + name).c_str(), c.source), 0);
    std::filesystem::create_directories(path("dst"));
    ::umask(c.umask);
    EXPECT_EQ(copy("src\\" + name, "dst\\" + name), 0);
    EXPECT_EQ(mode_of("dst/" + name), c.copy);
    // A join takes the bits of the source read last before its create.
    EXPECT_EQ(copy("src\\" + name, "dst\\joined" + std::to_string(n)), 0);
    EXPECT_EQ(mode_of("dst/joined" + std::to_string(n)), c.copy);
    ::umask(022);
  }
  // With a device as the source: 0666 less the umask.
  put("src/plain.txt", "x");
  ASSERT_EQ(::chmod(path("src/plain.txt").c_str(), 0700), 0);
  std::int16_t in = host().open("src\\plain.txt", OPEN_READ_DENY_WRITE);
  ASSERT_GE(in, 0);
  host().close(in);
  in = host().open("nul", OPEN_READ_DENY_WRITE);
  ASSERT_GE(in, 0);
  host().close(in);
  std::int16_t out = host().create("dst\\typed.txt", 0);
  ASSERT_GE(out, 0);
  host().close(out);
  EXPECT_EQ(mode_of("dst/typed.txt"), 0644u);
  // A file written over keeps its own bits.
  ASSERT_EQ(::chmod(path("dst/typed.txt").c_str(), 0604), 0);
  EXPECT_EQ(copy("src\\plain.txt", "dst\\typed.txt"), 0);
  EXPECT_EQ(mode_of("dst/typed.txt"), 0604u);
}

}  // namespace
}  // namespace velta::testing
