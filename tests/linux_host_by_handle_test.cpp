// The Linux host's requests by handle, over real files: an open of what a
// search found, two handles compared, attributes through a handle and the
// end of a copy in one request. Each answers as its request by name would.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "linux_host_fixture.h"

namespace velta::testing {
namespace {

class ByHandleTest : public LinuxHostTest {
 protected:
  // Every record a search delivers, in the order delivered.
  std::vector<FindRecord> found(const std::string& pattern) {
    std::vector<FindRecord> records;
    FindRecord record{};
    for (std::int16_t r = host().find_first(pattern.c_str(), ATTR_HIDDEN, record); r == 0;
         r = host().find_next(record)) {
      records.push_back(record);
    }
    return records;
  }
  std::int16_t attributes_of(const std::string& name) {
    return host().attributes(name.c_str(), 0, 0);
  }
  mode_t mode_of(const std::string& relative) {
    struct stat st {};
    EXPECT_EQ(::stat(path(relative).c_str(), &st), 0) << relative;
    return st.st_mode & 07777;
  }
};

TEST_F(ByHandleTest, AnOpenOfWhatASearchFoundReachesThatEntryByItsLinuxName) {
  put("d/Rapport om budgettet 2024.txt", "long name");
  put("d/README.md", "readme");
  put("d/.bashrc", "hidden");
  put("d/a.txt", "short");
  std::vector<FindRecord> records = found("d\\*.*");
  ASSERT_EQ(records.size(), 4u);
  for (FindRecord& record : records) {
    SCOPED_TRACE(record.found_name());
    std::int16_t h = host().open_found(record, OPEN_READ_DENY_WRITE);
    ASSERT_GE(h, 0);
    // The same file as the name opens.
    EXPECT_EQ(read_all(h), open_and_read(std::string("d\\") + record.found_name()));
    std::int16_t by_name =
        host().open((std::string("d\\") + record.found_name()).c_str(), OPEN_READ_COMPAT);
    ASSERT_GE(by_name, 0);
    EXPECT_EQ(host().same_handles(h, by_name), 1);
    host().close(by_name);
    host().close(h);
  }
}

TEST_F(ByHandleTest, AnOpenOfWhatASearchFoundKeepsEveryCheckOfAnOpen) {
  put("d/a.txt", "a");
  put("d/b.txt", "b");
  put("d/c.txt", "c");
  std::vector<FindRecord> records = found("d\\*.txt");
  ASSERT_EQ(records.size(), 3u);

  // Another open that writes denies a source its deny-write open.
  std::int16_t writer = host().open("d\\a.txt", 0x02);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(host().open_found(records[0], OPEN_READ_DENY_WRITE), -ERR_ACCESS_DENIED);
  host().close(writer);

  // An entry renamed over since the search: the file the name leads to now.
  put("d/new.txt", "new b");
  std::filesystem::rename(path("d/new.txt"), path("d/b.txt"));
  std::int16_t h = host().open_found(records[1], OPEN_READ_DENY_WRITE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(read_all(h), "new b");
  host().close(h);

  // One deleted since: nothing opened; by name it answers as it does.
  std::filesystem::remove(path("d/c.txt"));
  EXPECT_EQ(host().open_found(records[2], OPEN_READ_DENY_WRITE), -ERR_INVALID_FUNCTION);
  EXPECT_EQ(host().open("d\\c.txt", OPEN_READ_DENY_WRITE), -ERR_FILE_NOT_FOUND);
}

TEST_F(ByHandleTest, OnlyARecordThatASearchJustFilledOpens) {
  for (int i = 0; i < 12; ++i) put("d/f" + std::to_string(i) + ".txt", std::to_string(i));
  std::vector<FindRecord> records = found("d\\*.txt");
  ASSERT_EQ(records.size(), 12u);
  // The latest deliveries are kept; one from long ago is opened by name.
  EXPECT_EQ(host().open_found(records.front(), OPEN_READ_COMPAT), -ERR_INVALID_FUNCTION);
  std::int16_t h = host().open_found(records.back(), OPEN_READ_COMPAT);
  ASSERT_GE(h, 0);
  host().close(h);
  FindRecord blank{};
  EXPECT_EQ(host().open_found(blank, OPEN_READ_COMPAT), -ERR_INVALID_FUNCTION);
  FindRecord device{};
  ASSERT_EQ(host().find_first("con", 0, device), 0);
  EXPECT_EQ(host().open_found(device, OPEN_READ_COMPAT), -ERR_INVALID_FUNCTION);
}

TEST_F(ByHandleTest, TwoHandlesAreTheSameFileByDeviceAndInode) {
  put("d/a.txt", "a");
  put("d/b.txt", "b");
  ASSERT_EQ(::link(path("d/a.txt").c_str(), path("e.txt").c_str()), 0);
  std::int16_t a = host().open("d\\a.txt", OPEN_READ_COMPAT);
  std::int16_t b = host().open("d\\b.txt", OPEN_READ_COMPAT);
  std::int16_t e = host().open("e.txt", OPEN_READ_COMPAT);
  std::int16_t con = host().open("con", OPEN_READ_COMPAT);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(e, 0);
  ASSERT_GE(con, 0);
  EXPECT_EQ(host().same_handles(a, e), 1);
  EXPECT_EQ(host().same_handles(a, b), 0);
  EXPECT_EQ(host().same_handles(a, con), -ERR_INVALID_FUNCTION) << "a device goes by name";
  EXPECT_EQ(host().same_handles(a, 99), -ERR_INVALID_HANDLE);
  for (std::int16_t h : {a, b, e, con}) host().close(h);
}

TEST_F(ByHandleTest, AttributesThroughAHandleAreThoseOfTheName) {
  put("d/.bashrc", "hidden by its name");
  put("d/plain.txt", "plain");
  for (const char* name : {"d\\.bashrc", "d\\plain.txt"}) {
    SCOPED_TRACE(name);
    std::int16_t h = host().open(name, OPEN_READ_COMPAT);
    ASSERT_GE(h, 0);
    EXPECT_EQ(host().handle_attributes(h, 0, 0), attributes_of(name));
    host().close(h);
  }
  // Set through the handle of a new file, the word stays as given: its
  // close adds no archive bit.
  std::int16_t out = host().create("d\\new.txt", 0);
  ASSERT_GE(out, 0);
  host().write(out, "x", 1);
  EXPECT_EQ(host().handle_attributes(out, ATTR_HIDDEN | ATTR_READ_ONLY, 1), 0);
  EXPECT_EQ(host().handle_attributes(out, 0, 0), ATTR_HIDDEN | ATTR_READ_ONLY);
  host().close(out);
  EXPECT_EQ(attributes_of("d\\new.txt"), ATTR_HIDDEN | ATTR_READ_ONLY);
  EXPECT_EQ(mode_of("d/new.txt") & 0222, 0u);
  std::int16_t con = host().open("con", OPEN_READ_COMPAT);
  EXPECT_EQ(host().handle_attributes(con, 0, 0), -ERR_INVALID_FUNCTION);
  host().close(con);
}

TEST_F(ByHandleTest, AFinishedCopyHasItsStampItsWordAndIsClosed) {
  put("src.txt", "source");
  // An old stamp, which a copy made now has only when it is given it.
  const struct timeval old[2] = {{981173106, 0}, {981173106, 0}};
  ASSERT_EQ(::utimes(path("src.txt").c_str(), old), 0);
  std::int16_t in = host().open("src.txt", OPEN_READ_DENY_WRITE);
  ASSERT_GE(in, 0);
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  ASSERT_EQ(host().file_time(0, in, time, date), 0);
  host().close(in);

  struct Case {
    const char* name;
    bool stamp;
    std::int32_t attrib;
    std::int16_t shown;  // the word read by name afterwards
  };
  const Case cases[] = {
      {"kept.txt", true, ATTR_READ_ONLY | ATTR_ARCHIVE, ATTR_READ_ONLY | ATTR_ARCHIVE},
      {"plain.txt", true, 0, 0},
      {"marked.txt", false, -1, ATTR_ARCHIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int16_t out = host().create(c.name, 0);
    ASSERT_GE(out, 0);
    host().write(out, "source", 6);
    EXPECT_EQ(host().finish_copy(out, c.stamp, time, date, c.attrib), 0);
    EXPECT_EQ(host().close(out), -ERR_INVALID_HANDLE) << "finished is closed";
    EXPECT_EQ(contents(c.name), "source");
    EXPECT_EQ(attributes_of(c.name), c.shown);
    std::int16_t h = host().open(c.name, OPEN_READ_COMPAT);
    ASSERT_GE(h, 0);
    std::uint16_t t = 0;
    std::uint16_t d = 0;
    host().file_time(0, h, t, d);
    EXPECT_EQ(t == time && d == date, c.stamp);
    host().close(h);
  }
  std::int16_t con = host().open("con", OPEN_READ_COMPAT);
  EXPECT_EQ(host().finish_copy(con, false, 0, 0, -1), -ERR_INVALID_FUNCTION);
  host().close(con);
}

}  // namespace
}  // namespace velta::testing
