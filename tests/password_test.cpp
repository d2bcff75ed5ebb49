// File passwords on real files: checking, storing, and what is stored.
#include "host/password.h"

#include <crypt.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ramfs.h"
#include "temp_tree.h"

#include "host/host.h"

namespace velta::host {

using velta::testing::TempTree;
namespace {

constexpr char kAttrName[] = "user.velta.password";
constexpr std::int16_t kWrong = -ERR_INVALID_PASSWORD;

class Password : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = std::make_unique<TempTree>("velta-password");
    dir_ = tree_->path();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { tree_.reset(); }

  // A new file, given the password when one is passed.
  std::string make_file(const char* name, const char* password) {
    std::string path = dir_ + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    if (password != nullptr) {
      EXPECT_EQ(store_password(fd, password), 0);
    }
    ::close(fd);
    return path;
  }

  static std::string stored(const std::string& path) {
    char buffer[512];
    ssize_t n = ::getxattr(path.c_str(), kAttrName, buffer, sizeof buffer);
    return n < 0 ? std::string("<none>") : std::string(buffer, static_cast<size_t>(n));
  }

  std::unique_ptr<TempTree> tree_;
  std::string dir_;
};

TEST_F(Password, CheckMatrix) {
  struct Case {
    const char* carried;  // nullptr: the file carries no password
    const char* given;    // nullptr: the name has no password part
    std::int16_t expected;
  };
  const Case cases[] = {
      // A password in a name is ignored for a file that carries none.
      {nullptr, nullptr, 0},
      {nullptr, "", 0},
      {nullptr, "any", 0},
      {nullptr, "muchtoolongforone", 0},
      // Missing or wrong.
      {"hemmelig", nullptr, kWrong},
      {"hemmelig", "", kWrong},
      {"hemmelig", "forkert", kWrong},
      {"hemmelig", "hemmeli", kWrong},
      {"hemmelig", "hemmelig ", kWrong},
      // Longer than eight can never be right, even when it begins right.
      {"hemmelig", "hemmeligx", kWrong},
      {"hemmelig", "hemmelighed", kWrong},
      // Right, in any case, and case-blind both ways.
      {"hemmelig", "hemmelig", 0},
      {"hemmelig", "HEMMELIG", 0},
      {"hemmelig", "HeMmElIg", 0},
      {"SkjUlt", "skjult", 0},
      {"SkjUlt", "SKJULT", 0},
      {"a", "A", 0},
      {"a", "b", kWrong},
      // Bytes beyond ASCII are compared as they are.
      {"k\xe6re", "K\xe6RE", 0},
      {"k\xe6re", "K\xc6RE", kWrong},
      {"12;34", "12;34", 0},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.carried ? c.carried : "(none)") + " given " +
                 (c.given ? c.given : "(none)"));
    std::string path =
        make_file(std::string("f").append(std::to_string(number++)).c_str(), c.carried);
    EXPECT_EQ(check_password(path.c_str(), c.given), c.expected);
  }
}

TEST_F(Password, StoredIsACryptHashAndNeverThePassword) {
  const char* password = "Lukket7";
  std::string path = make_file("secret.txt", password);
  std::string value = stored(path);
  ASSERT_EQ(value.rfind("$y$", 0), 0u) << value;
  std::string lower = value;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_EQ(lower.find("lukket7"), std::string::npos);
  // It is the hash of the password folded to one case, made by the library.
  struct crypt_data data {};
  const char* again = crypt_rn("lukket7", value.c_str(), &data, sizeof data);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(value, again);

  // Every store draws a new salt.
  std::string other = make_file("other.txt", password);
  EXPECT_NE(stored(other), value);
  EXPECT_EQ(check_password(other.c_str(), "LUKKET7"), 0);
}

TEST_F(Password, WhatCannotBeAPassword) {
  // An empty password part gives no password; a long one is refused.
  std::string path = dir_ + "/f.txt";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(store_password(fd, ""), 0);
  EXPECT_EQ(stored(path), "<none>");
  EXPECT_EQ(store_password(fd, "ninechars"), -ERR_ACCESS_DENIED);
  EXPECT_EQ(stored(path), "<none>");
  ::close(fd);

  // A stored value that is no hash of ours protects the file all the same.
  ASSERT_EQ(::setxattr(path.c_str(), kAttrName, "plain", 5, 0), 0);
  EXPECT_EQ(check_password(path.c_str(), "plain"), kWrong);
  EXPECT_EQ(check_password(path.c_str(), nullptr), kWrong);

  // A file that does not exist carries nothing; the request itself then
  // finds that out.
  EXPECT_EQ(check_password((dir_ + "/missing").c_str(), "x"), 0);
}

// Stores a password on a file of a ramfs (no extended attributes).
std::string store_on_ramfs() {
  return testing::on_ramfs([](const std::string& dir) {
    std::string path = dir + "/f.txt";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    std::string result = fd < 0 ? "no file"
                                : "store " + std::to_string(store_password(fd, "abc")) + " check " +
                                      std::to_string(check_password(path.c_str(), nullptr));
    if (fd >= 0) ::close(fd);
    return result;
  });
}

TEST(PasswordWithoutXattrs, StoreIsRefused) {
  std::string result = store_on_ramfs();
  if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "store -5 check 0");
}

}  // namespace
}  // namespace velta::host
