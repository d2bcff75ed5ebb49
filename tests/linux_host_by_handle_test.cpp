// The Linux host's requests by handle, over real files: an open of what a
// search found, two handles compared, attributes through a handle and the
// end of a copy in one request. Each answers as its request by name would.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/password.h"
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
  void give_password(const std::string& relative, const char* password) {
    const int fd = ::open(path(relative).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(host::store_password(fd, password), 0);
    ::close(fd);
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

// What the search looked at serves the open right after it only while it
// still holds: each file below was changed after its delivery, by this
// process as another user would, with nothing between to tell the host.
TEST_F(ByHandleTest, AnOpenOfWhatASearchFoundSeesWhatChangedSinceTheSearch) {
  put("d/a.txt", "a");
  put("d/b.txt", "b");
  put("d/c.txt", "c");
  put("d/d.txt", "d");
  std::vector<FindRecord> records = found("d\\*.txt");
  ASSERT_EQ(records.size(), 4u);
  for (const FindRecord& record : records) ASSERT_EQ(record.bytes[FIND_ATTR_OFFSET], ATTR_ARCHIVE);
  // Read-only by its mode, and system and hidden by the stored word: the
  // word through the handle is the file's now.
  ASSERT_EQ(::chmod(path("d/a.txt").c_str(), 0444), 0);
  ASSERT_EQ(host().attributes("d\\b.txt", ATTR_SYSTEM | ATTR_HIDDEN | ATTR_ARCHIVE, 1), 0);
  // A FIFO put in its place: refused as by name, never waited on.
  ASSERT_EQ(::mkfifo(path("d/fifo").c_str(), 0644), 0);
  std::filesystem::rename(path("d/fifo"), path("d/c.txt"));
  // A link put in its place, to a file: the file the link leads to.
  put("d/target", "through the link");
  std::filesystem::remove(path("d/d.txt"));
  std::filesystem::create_symlink("target", path("d/d.txt"));

  std::int16_t a = host().open_found(records[0], OPEN_READ_DENY_WRITE);
  ASSERT_GE(a, 0);
  EXPECT_EQ(host().handle_attributes(a, 0, 0), ATTR_ARCHIVE | ATTR_READ_ONLY);
  host().close(a);
  std::int16_t b = host().open_found(records[1], OPEN_READ_DENY_WRITE);
  ASSERT_GE(b, 0);
  EXPECT_EQ(host().handle_attributes(b, 0, 0), ATTR_SYSTEM | ATTR_HIDDEN | ATTR_ARCHIVE);
  host().close(b);
  EXPECT_EQ(host().open_found(records[2], OPEN_READ_DENY_WRITE), -ERR_ACCESS_DENIED);
  std::int16_t d = host().open_found(records[3], OPEN_READ_DENY_WRITE);
  ASSERT_GE(d, 0);
  EXPECT_EQ(read_all(d), "through the link");
  host().close(d);

  // A password given to a file after its search, and one it had before.
  put("d/e.txt", "e");
  put("d/f.txt", "f");
  records = found("d\\e.txt");
  ASSERT_EQ(records.size(), 1u);
  give_password("d/e.txt", "new");
  EXPECT_EQ(host().open_found(records[0], OPEN_READ_DENY_WRITE), -ERR_INVALID_PASSWORD);
  give_password("d/f.txt", "old");
  records = found("d\\f.txt");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(host().open_found(records[0], OPEN_READ_DENY_WRITE), -ERR_INVALID_PASSWORD);

  // Unchanged since its search, the word is the one the search delivered.
  ASSERT_EQ(host().attributes("d\\b.txt", ATTR_READ_ONLY, 1), 0);
  records = found("d\\b.txt");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].bytes[FIND_ATTR_OFFSET], ATTR_READ_ONLY);
  b = host().open_found(records[0], OPEN_READ_DENY_WRITE);
  ASSERT_GE(b, 0);
  EXPECT_EQ(host().handle_attributes(b, 0, 0), ATTR_READ_ONLY);
  host().close(b);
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

// The identity of a file as the kernel keeps it, and its bytes.
std::string identity_of(const std::string& full_path) {
  struct stat st {};
  if (::stat(full_path.c_str(), &st) != 0) return "gone";
  return std::to_string(st.st_ino) + "/" + std::to_string(st.st_size) + "/" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

TEST_F(ByHandleTest, ACreateOfACopyOverItsOwnSourceOpensNothingAndEmptiesNothing) {
  put("d/a.txt", "the source");
  put("d/Rapport om budgettet 2024.txt", "long");
  put("d/ro.txt", "read only");
  ASSERT_EQ(::chmod(path("d/ro.txt").c_str(), 0444), 0);
  ASSERT_EQ(host().attributes("d\\ro.txt", ATTR_READ_ONLY, 1), 0);
  ASSERT_EQ(::link(path("d/a.txt").c_str(), path("d/hard.txt").c_str()), 0);
  ASSERT_EQ(::symlink("a.txt", path("d/link.txt").c_str()), 0);
  const std::string alias = find_all("d\\Rapport*.txt").at(0);
  const struct {
    std::string source;
    std::string destination;
  } cases[] = {
      {"d\\a.txt", "d\\a.txt"},       {"d\\a.txt", "d\\A.TXT"},        {"d\\a.txt", "d\\hard.txt"},
      {"d\\a.txt", "d\\link.txt"},    {"d\\a.txt", "d\\..\\d\\a.txt"}, {"d\\ro.txt", "d\\ro.txt"},
      {"d\\" + alias, "d\\" + alias},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.destination);
    const std::string before = identity_of(path("d/a.txt")) + identity_of(path("d/ro.txt")) +
                               identity_of(path("d/Rapport om budgettet 2024.txt"));
    std::int16_t in = host().open(c.source.c_str(), OPEN_READ_DENY_WRITE);
    ASSERT_GE(in, 0);
    EXPECT_EQ(host().create_copy(in, c.destination.c_str(), 0), -ERR_SAME_AS_SOURCE);
    const std::string after = identity_of(path("d/a.txt")) + identity_of(path("d/ro.txt")) +
                              identity_of(path("d/Rapport om budgettet 2024.txt"));
    EXPECT_EQ(after, before);
    // Nothing was opened: the source's handle is the only one, and the file
    // still denies only writers.
    std::int16_t again = host().open(c.source.c_str(), OPEN_READ_COMPAT);
    EXPECT_GE(again, 0);
    host().close(again);
    host().close(in);
  }
  EXPECT_EQ(contents("d/a.txt"), "the source");
}

TEST_F(ByHandleTest, ACreateOfACopyTakesItsNameAndModeFromItsOwnSource) {
  const mode_t saved = ::umask(022);
  put("d/Rapport om budgettet 2024.txt", "report");
  put("d/other.txt", "other");
  ASSERT_EQ(::chmod(path("d/Rapport om budgettet 2024.txt").c_str(), 0750), 0);
  std::filesystem::create_directories(path("e"));
  const std::string alias = find_all("d\\Rapport*.txt").at(0);
  std::int16_t in = host().open(("d\\" + alias).c_str(), OPEN_READ_DENY_WRITE);
  ASSERT_GE(in, 0);
  // Another source opened since: the copy still follows its own.
  std::int16_t later = host().open("d\\other.txt", OPEN_READ_DENY_WRITE);
  ASSERT_GE(later, 0);
  std::int16_t out = host().create_copy(in, ("e\\" + alias).c_str(), 0);
  ASSERT_GE(out, 0);
  host().close(out);
  EXPECT_TRUE(std::filesystem::exists(path("e/Rapport om budgettet 2024.txt")));
  EXPECT_EQ(mode_of("e/Rapport om budgettet 2024.txt"), 0750 | S_IWUSR);
  host().close(later);
  host().close(in);
  ::umask(saved);

  // What is no file of its own goes by name.
  std::int16_t con = host().open("con", OPEN_READ_COMPAT);
  std::int16_t file = host().open("d\\other.txt", OPEN_READ_DENY_WRITE);
  EXPECT_EQ(host().create_copy(con, "e\\x.txt", 0), -ERR_INVALID_FUNCTION);
  EXPECT_EQ(host().create_copy(file, "nul", 0), -ERR_INVALID_FUNCTION);
  EXPECT_EQ(host().create_copy(99, "e\\x.txt", 0), -ERR_INVALID_HANDLE);
  EXPECT_FALSE(std::filesystem::exists(path("e/x.txt")));
  host().close(file);
  host().close(con);
}

TEST_F(ByHandleTest, AFoundEntryIsTheOpenDestinationByTheFileItsNameLeadsTo) {
  put("d/a.txt", "a");
  put("d/old.txt", "created over");
  ASSERT_EQ(::link(path("d/old.txt").c_str(), path("d/twin.txt").c_str()), 0);
  // Created over (its name leads to the old file until the close), and new.
  std::int16_t over = host().create("d\\old.txt", 0);
  std::int16_t fresh = host().create("d\\new.txt", 0);
  ASSERT_GE(over, 0);
  ASSERT_GE(fresh, 0);
  std::vector<FindRecord> records = found("d\\*.txt");
  std::vector<std::string> names;
  for (FindRecord& record : records) {
    names.push_back(record.found_name());
    const std::string name = names.back();
    EXPECT_EQ(host().found_is_open(record, over), name == "old.txt" || name == "twin.txt") << name;
    EXPECT_EQ(host().found_is_open(record, fresh), name == "new.txt") << name;
  }
  EXPECT_EQ(names.size(), 4u);
  std::int16_t con = host().open("con", OPEN_READ_COMPAT);
  EXPECT_EQ(host().found_is_open(records.back(), con), -ERR_INVALID_FUNCTION);
  EXPECT_EQ(host().found_is_open(FindRecord{}, over), -ERR_INVALID_FUNCTION);
  for (std::int16_t h : {over, fresh, con}) host().close(h);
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
      {"as_made.txt", true, ATTR_ARCHIVE, ATTR_ARCHIVE},
      {"hidden.txt", true, ATTR_HIDDEN | ATTR_ARCHIVE, ATTR_HIDDEN | ATTR_ARCHIVE},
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
  // A new file the umask left without its owner's write: a copy of a file
  // that is not read-only is not read-only either.
  const mode_t umask_before = ::umask(0277);
  std::int16_t out = host().create("masked.txt", 0);
  ::umask(umask_before);
  ASSERT_GE(out, 0);
  ASSERT_EQ(mode_of("masked.txt") & S_IWUSR, 0u);
  EXPECT_EQ(host().finish_copy(out, true, time, date, ATTR_ARCHIVE), 0);
  EXPECT_EQ(attributes_of("masked.txt"), ATTR_ARCHIVE);
  EXPECT_NE(mode_of("masked.txt") & S_IWUSR, 0u);

  std::int16_t con = host().open("con", OPEN_READ_COMPAT);
  EXPECT_EQ(host().finish_copy(con, false, 0, 0, -1), -ERR_INVALID_FUNCTION);
  host().close(con);
}

}  // namespace
}  // namespace velta::testing
