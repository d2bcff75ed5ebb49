// Files, attributes, stamps, seeks, devices and the directory cache of the
// Linux host, over real temporary directories.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "host/dos_time.h"
#include "linux_host_fixture.h"
#include "ramfs.h"

extern char** environ;

namespace velta::testing {
namespace {

using FilesTest = LinuxHostTest;

std::uint32_t found_size(const FindRecord& r) {
  return r.bytes[FIND_SIZE_OFFSET] | (r.bytes[FIND_SIZE_OFFSET + 1] << 8) |
         (r.bytes[FIND_SIZE_OFFSET + 2] << 16) |
         (static_cast<std::uint32_t>(r.bytes[FIND_SIZE_OFFSET + 3]) << 24);
}

TEST_F(FilesTest, CreateWriteReadSeekAndDelete) {
  std::int16_t h = host().create("new.txt", 0);
  ASSERT_GE(h, 5);
  EXPECT_EQ(host().write(h, "hello world", 11), 11);
  EXPECT_EQ(host().seek(h, 5, SEEK_FROM_START), 5);
  EXPECT_EQ(host().write(h, "", 0), 0) << "a write of nothing cuts the file here";
  EXPECT_EQ(host().seek(h, 0, SEEK_FROM_END), 5);
  EXPECT_EQ(host().close(h), 0);
  EXPECT_EQ(contents("new.txt"), "hello");
  EXPECT_EQ(host().close(h), -ERR_INVALID_HANDLE);

  h = host().open("NEW.TXT", OPEN_READ_DENY_WRITE);
  ASSERT_GE(h, 5);
  char buffer[512];
  EXPECT_EQ(host().read(h, buffer, sizeof buffer), 5);
  EXPECT_EQ(host().read(h, buffer, sizeof buffer), 0);
  EXPECT_EQ(host().write(h, "x", 1), static_cast<std::uint16_t>(-ERR_ACCESS_DENIED));
  EXPECT_EQ(host().seek(h, -1, SEEK_FROM_START), -ERR_ACCESS_DENIED);
  EXPECT_EQ(host().seek(h, 0, SEEK_FROM_CURRENT), 5) << "a refused seek leaves the pointer";
  EXPECT_EQ(host().seek(99, 0, SEEK_FROM_END), -ERR_INVALID_HANDLE);
  host().close(h);

  // A create empties an existing file, found under any spelling.
  put("Old Name.Txt", "old contents");
  FindRecord record{};
  ASSERT_EQ(host().find_first("old*.*", 0, record), 0);
  h = host().create(record.found_name(), 0);
  ASSERT_GE(h, 5);
  host().close(h);
  EXPECT_EQ(contents("Old Name.Txt"), "");

  EXPECT_EQ(host().remove("new.txt"), 0);
  EXPECT_FALSE(std::filesystem::exists(path("new.txt")));
  EXPECT_EQ(host().remove("new.txt"), -ERR_FILE_NOT_FOUND);
  EXPECT_EQ(host().open("new.txt", OPEN_READ_COMPAT), -ERR_FILE_NOT_FOUND);
  EXPECT_EQ(host().open("nodir\\new.txt", OPEN_READ_COMPAT), -ERR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, ACreateIsRefusedWhileAnotherOpenCanWriteTheFile) {
  // Two users filling one file at once would tear it: the second is refused,
  // before anything of the file is lost.
  put("f.txt", "original");
  std::int16_t writer = host().open("f.txt", 0x02);
  ASSERT_GE(writer, 5);
  EXPECT_EQ(host().create("f.txt", 0), -ERR_SHARING_VIOLATION);
  EXPECT_EQ(contents("f.txt"), "original");
  host().close(writer);

  std::int16_t first = host().create("f.txt", 0);
  ASSERT_GE(first, 5);
  EXPECT_EQ(host().write(first, "new", 3), 3);
  EXPECT_EQ(host().create("f.txt", 0), -ERR_SHARING_VIOLATION);
  EXPECT_EQ(host().open("f.txt", OPEN_READ_DENY_WRITE), -ERR_ACCESS_DENIED);
  // Until the create's handle closes, every other user still reads the old
  // file whole; the new one takes the name at the close.
  EXPECT_EQ(contents("f.txt"), "original");
  host().close(first);
  EXPECT_EQ(contents("f.txt"), "new");

  std::int16_t again = host().create("f.txt", 0);
  EXPECT_GE(again, 5) << "the refusal lasts only while the other open does";
  host().close(again);
}

TEST_F(FilesTest, ADeleteIsRefusedWhileAnotherUserHasTheFileOpen) {
  // Another user's process holds the file open for reading, sharing it with
  // everyone: the file is in use, and a delete is refused until it closes.
  put("held.txt", "in use");
  int to_holder[2];
  int from_holder[2];
  ASSERT_EQ(::pipe2(to_holder, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_holder, O_CLOEXEC), 0);
  const std::string holder = std::string(VELTA_TEST_BIN_DIR) + "/share_holder";
  const std::string file = path("held.txt");
  const char* argv[] = {holder.c_str(), file.c_str(), "r", "4", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_holder[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_holder[1], 1);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, holder.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_holder[0]);
  ::close(from_holder[1]);
  ASSERT_EQ(spawned, 0);
  // Its answer comes once the file is open and its share is taken.
  char answer[16] = {};
  const ssize_t got = ::read(from_holder[0], answer, sizeof answer - 1);
  EXPECT_EQ(std::string(answer, got > 0 ? static_cast<std::size_t>(got) : 0), "granted\n");

  EXPECT_EQ(host().remove("held.txt"), -ERR_SHARING_VIOLATION);
  EXPECT_EQ(contents("held.txt"), "in use");

  // Closed by its user, the file can go.
  ::close(to_holder[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(from_holder[0]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(host().remove("held.txt"), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(FilesTest, NewNamesAreKeptLongAndCheckedForBadCharacters) {
  std::int16_t h = host().create("a-long-file-name.text", 0);
  ASSERT_GE(h, 5);
  host().close(h);
  EXPECT_TRUE(std::filesystem::exists(path("a-long-file-name.text")));
  for (const char* bad :
       {"a b.txt", "a\"b", "a|b", "a<b", "a>b", "a+b", "a,b", "a=b", "a[b]", "a/b", "ab:c"}) {
    EXPECT_EQ(host().create(bad, 0), -ERR_ACCESS_DENIED) << bad;
  }
  std::string very_long(300, 'x');
  EXPECT_EQ(host().create(very_long.c_str(), 0), -ERR_PATH_NOT_FOUND);
  EXPECT_EQ(host().create("sub\\x.txt", 0), -ERR_PATH_NOT_FOUND);
  std::filesystem::create_directory(path("dir"));
  EXPECT_EQ(host().create("dir", 0), -ERR_ACCESS_DENIED);
  EXPECT_EQ(host().remove("dir"), -ERR_ACCESS_DENIED);
  EXPECT_TRUE(std::filesystem::exists(path("dir")));
  // Dots alone name no new file, here or in a directory, whatever final dot
  // is dropped; a name that merely holds dots is one.
  for (const char* dots : {"...", "....", ".....", "dir\\...", "dir\\...."}) {
    EXPECT_EQ(host().create(dots, 0), -ERR_ACCESS_DENIED) << dots;
  }
  EXPECT_EQ(std::filesystem::directory_iterator(path("dir")),
            std::filesystem::directory_iterator());
  for (const char* dotted : {"a..b", "..x"}) {
    h = host().create(dotted, 0);
    EXPECT_GE(h, 5) << dotted;
    host().close(h);
  }
}

TEST_F(FilesTest, ReadOnlyHiddenAndSystemFilesAreRefusedEvenToRoot) {
  put("ro.txt", "keep");
  put("hid.txt", "keep");
  put("sys.txt", "keep");
  EXPECT_EQ(host().attributes("ro.txt", ATTR_READ_ONLY, 1), 0);
  EXPECT_EQ(host().attributes("ro.txt", 0, 0) & ATTR_READ_ONLY, ATTR_READ_ONLY);
  EXPECT_EQ(host().open("ro.txt", OPEN_RW_EXCLUSIVE), -ERR_ACCESS_DENIED);
  EXPECT_EQ(host().create("ro.txt", 0), -ERR_ACCESS_DENIED);
  EXPECT_EQ(host().remove("ro.txt"), -ERR_ACCESS_DENIED);
  std::int16_t h = host().open("ro.txt", OPEN_READ_COMPAT);
  EXPECT_GE(h, 5) << "reading is allowed";
  host().close(h);

  // Read-only also through the permission bits alone.
  ASSERT_EQ(::chmod(path("hid.txt").c_str(), 0444), 0);
  EXPECT_EQ(host().open("hid.txt", OPEN_RW_EXCLUSIVE), -ERR_ACCESS_DENIED);
  ASSERT_EQ(::chmod(path("hid.txt").c_str(), 0644), 0);

  if (host().attributes("hid.txt", ATTR_HIDDEN, 1) == 0) {
    EXPECT_EQ(host().attributes("hid.txt", 0, 0) & ATTR_HIDDEN, ATTR_HIDDEN);
    EXPECT_EQ(host().create("hid.txt", 0), -ERR_ACCESS_DENIED);
    EXPECT_EQ(find_all("*.txt"), (std::vector<std::string>{"ro.txt", "sys.txt"}));
    EXPECT_EQ(find_all("*.txt", ATTR_HIDDEN | ATTR_SYSTEM),
              (std::vector<std::string>{"hid.txt", "ro.txt", "sys.txt"}));
  }
  if (host().attributes("sys.txt", ATTR_SYSTEM, 1) == 0) {
    EXPECT_EQ(host().create("sys.txt", 0), -ERR_ACCESS_DENIED);
  }
  EXPECT_EQ(contents("ro.txt") + contents("hid.txt") + contents("sys.txt"), "keepkeepkeep");

  EXPECT_EQ(host().attributes("ro.txt", 0, 1), 0);
  h = host().open("ro.txt", OPEN_RW_EXCLUSIVE);
  EXPECT_GE(h, 5) << "writable again";
  host().close(h);
}

TEST_F(FilesTest, AttributesOfDirectoriesDevicesAndMissingNames) {
  std::filesystem::create_directories(path("dir/sub"));
  put("plain.txt", "x");
  EXPECT_EQ(host().attributes("dir", 0, 0) & ATTR_DIRECTORY, ATTR_DIRECTORY);
  EXPECT_EQ(host().attributes("dir\\sub\\..", 0, 0) & ATTR_DIRECTORY, ATTR_DIRECTORY);
  EXPECT_EQ(host().attributes("c:\\", 0, 0) & ATTR_DIRECTORY, ATTR_DIRECTORY);
  EXPECT_EQ(host().attributes("plain.txt", 0, 0) & ATTR_DIRECTORY, 0);
  EXPECT_EQ(host().attributes("plain.txt", 0, 0) & ATTR_ARCHIVE, ATTR_ARCHIVE);
  EXPECT_EQ(host().attributes("missing.txt", 0, 0), -ERR_FILE_NOT_FOUND);
  EXPECT_EQ(host().attributes("nodir\\missing.txt", 0, 0), -ERR_PATH_NOT_FOUND);
  EXPECT_EQ(host().attributes("q:x", 0, 0), -ERR_INVALID_DRIVE);
  for (const char* device : {"con", "CON:", "prn", "lpt1:", "aux", "com1", "nul", "dir\\nul"}) {
    std::int16_t a = host().attributes(device, 0, 0);
    EXPECT_GE(a, 0) << device;
    EXPECT_EQ(a & ATTR_DIRECTORY, 0) << device;
  }
  EXPECT_EQ(host().attributes("nodir\\nul", 0, 0), -ERR_PATH_NOT_FOUND);
  EXPECT_EQ(host().remove("nul"), -ERR_ACCESS_DENIED);
}

TEST_F(FilesTest, StampsAreLocalEvenSecondsFrom1980) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  put("f.txt", "x");
  std::int16_t h = host().open("f.txt", OPEN_RW_EXCLUSIVE);
  ASSERT_GE(h, 5);
  // 5 March 1991 14:07:09 is written with the seconds rounded down.
  std::uint16_t time = (14 << 11) | (7 << 5) | (9 / 2);
  std::uint16_t date = ((1991 - 1980) << 9) | (3 << 5) | 5;
  EXPECT_EQ(host().file_time(1, h, time, date), 0);
  std::uint16_t t = 0, d = 0;
  EXPECT_EQ(host().file_time(0, h, t, d), 0);
  EXPECT_EQ(t, time);
  EXPECT_EQ(d, date);
  host().close(h);
  struct stat st {};
  ASSERT_EQ(::stat(path("f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 668182028);  // 1991-03-05 14:07:08 UTC

  FindRecord record{};
  ASSERT_EQ(host().find_first("f.txt", 0, record), 0);
  EXPECT_EQ(record.bytes[FIND_TIME_OFFSET] | (record.bytes[FIND_TIME_OFFSET + 1] << 8), time);
  EXPECT_EQ(record.bytes[FIND_DATE_OFFSET] | (record.bytes[FIND_DATE_OFFSET + 1] << 8), date);
  EXPECT_EQ(found_size(record), 1u);

  // An odd second reads as the even one before; before 1980 reads as 1980.
  struct timeval times[2] = {{668182029, 0}, {668182029, 0}};
  ASSERT_EQ(::utimes(path("f.txt").c_str(), times), 0);
  EXPECT_EQ(host::dos_stamp(668182029).time, time);
  times[1] = {315532799, 0};  // 1979-12-31 23:59:59
  ASSERT_EQ(::utimes(path("f.txt").c_str(), times), 0);
  h = host().open("f.txt", OPEN_READ_COMPAT);
  EXPECT_EQ(host().file_time(0, h, t, d), 0);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(d, (1 << 5) | 1);
  host().close(h);

  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  EXPECT_EQ(host::dos_stamp(668182028).time, (15 << 11) | (7 << 5) | 4) << "local time";
  ::unsetenv("TZ");
  ::tzset();
}

TEST(StampTest, TheSameQuestionAfterAChangeOfZoneHasTheNewZonesAnswer) {
  const std::time_t moment = 668182028;  // 1991-03-05 14:07:08 UTC
  const host::DosStamp stamp{(14 << 11) | (7 << 5) | 4, ((1991 - 1980) << 9) | (3 << 5) | 5};
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(host::dos_stamp(moment).time, stamp.time);
  EXPECT_EQ(host::host_time(stamp), moment);
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  EXPECT_EQ(host::dos_stamp(moment).time, (15 << 11) | (7 << 5) | 4);
  EXPECT_EQ(host::host_time(stamp), moment - 3600);
  ::unsetenv("TZ");
  ::tzset();
}

TEST(StampTest, HostTimesOfStampsAreMktimesInEveryZone) {
  // The fields of a stamp as the calendar has them: packed into the stamp,
  // and handed to mktime as they are.
  struct Fields {
    int years_after_1980, month, day, hour, minute, seconds;
  };
  // Every day of three years with summer time, at the hours around its
  // changes; odd fields that are no date at all; the first and last stamps.
  std::vector<Fields> all;
  for (int year : {1996 - 1980, 2024 - 1980, 2099 - 1980}) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= 31; ++day) {
        for (int hour : {0, 1, 2, 3, 4, 12, 23}) {
          for (int half_minute : {0, 29 * 60 / 2, 59 * 30 + 29}) {
            all.push_back({year, month, day, hour, half_minute / 30, half_minute % 30 * 2});
          }
        }
      }
    }
  }
  const Fields odd_dates[] = {{0, 0, 0, 0, 0, 0},  {0, 1, 1, 0, 0, 0},     {0, 1, 31, 0, 0, 0},
                              {0, 15, 0, 0, 0, 0}, {127, 12, 31, 0, 0, 0}, {127, 15, 31, 0, 0, 0}};
  const Fields odd_times[] = {
      {0, 0, 0, 0, 0, 0}, {0, 0, 0, 23, 59, 58}, {0, 0, 0, 31, 63, 62}, {0, 0, 0, 24, 0, 0}};
  for (const Fields& date : odd_dates) {
    for (const Fields& time : odd_times) {
      all.push_back(
          {date.years_after_1980, date.month, date.day, time.hour, time.minute, time.seconds});
    }
  }
  for (const char* zone :
       {"UTC", "CET-1CEST,M3.5.0,M10.5.0/3", "Europe/Copenhagen", "America/New_York",
        "Australia/Lord_Howe", "Pacific/Apia", "<+1030>-10:30"}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    int wrong = 0;
    for (const Fields& f : all) {
      const host::DosStamp stamp{
          static_cast<std::uint16_t>(f.hour << 11 | f.minute << 5 | f.seconds / 2),
          static_cast<std::uint16_t>(f.years_after_1980 << 9 | f.month << 5 | f.day)};
      struct tm local {};
      local.tm_year = 80 + f.years_after_1980;
      local.tm_mon = f.month - 1;
      local.tm_mday = f.day;
      local.tm_hour = f.hour;
      local.tm_min = f.minute;
      local.tm_sec = f.seconds;
      local.tm_isdst = -1;
      const std::time_t expected = mktime(&local);
      if (host::host_time(stamp) != expected && ++wrong <= 5) {
        ADD_FAILURE() << "date " << stamp.date << " time " << stamp.time << ": "
                      << host::host_time(stamp) << " not " << expected;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST_F(FilesTest, SeeksReachEveryPositionOfHugeFilesWhichReadAndWriteThrough) {
  constexpr off_t kSize = 5LL << 30;
  {
    int fd = ::open(path("big.dat").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ::close(fd);
  }
  std::int16_t h = host().open("big.dat", OPEN_RW_EXCLUSIVE);
  ASSERT_GE(h, 5);
  EXPECT_EQ(host().seek(h, 100, SEEK_FROM_START), 100);
  EXPECT_EQ(host().seek(h, 0, SEEK_FROM_END), kSize);
  EXPECT_EQ(host().seek(h, INT32_MAX, SEEK_FROM_START), INT32_MAX);
  EXPECT_EQ(host().seek(h, 1, SEEK_FROM_CURRENT), std::int64_t{1} << 31);
  EXPECT_EQ(host().seek(h, (4LL << 30) + 7, SEEK_FROM_START), (4LL << 30) + 7);
  EXPECT_EQ(host().seek(h, -kSize, SEEK_FROM_END), 0);
  EXPECT_EQ(host().seek(h, -1, SEEK_FROM_CURRENT), -ERR_ACCESS_DENIED);
  EXPECT_EQ(host().seek(h, INT64_MAX, SEEK_FROM_END), -ERR_ACCESS_DENIED) << "no sum that wraps";
  EXPECT_EQ(host().seek(h, 0, SEEK_FROM_CURRENT), 0) << "a refused seek leaves the pointer";
  // Past what the file system can hold: refused by the file system.
  EXPECT_LT(host().seek(h, INT64_MAX, SEEK_FROM_START), 0);
  EXPECT_EQ(host().seek(h, 0, SEEK_FROM_CURRENT), 0);

  // Read to within one block of the end, write the last block, read on.
  static char buffer[60416];
  std::int64_t total = 0;
  while (total < kSize - 65536) {
    std::uint16_t n = host().read(h, buffer, sizeof buffer);
    ASSERT_FALSE(is_io_error(n));
    ASSERT_EQ(n, sizeof buffer);
    total += n;
  }
  EXPECT_EQ(host().seek(h, 0, SEEK_FROM_CURRENT), total);
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(host().write(h, buffer, 1000), 1000);
  total += 1000;
  std::int64_t tail = 0;
  for (;;) {
    std::uint16_t n = host().read(h, buffer, sizeof buffer);
    ASSERT_FALSE(is_io_error(n));
    tail += n;
    if (n < sizeof buffer) break;
  }
  EXPECT_EQ(total + tail, kSize);
  host().close(h);
  int fd = ::open(path("big.dat").c_str(), O_RDONLY);
  char check[1002];
  ASSERT_EQ(::pread(fd, check, sizeof check, total - 1001), 1002);
  ::close(fd);
  EXPECT_EQ(check[0], 0);
  EXPECT_EQ(std::string(check + 1, 1000), std::string(1000, 'z'));
  EXPECT_EQ(check[1001], 0);
}

TEST_F(FilesTest, AFullDiskGivesAShortWriteCount) {
  const std::string result = on_small_tmpfs(64 * 1024, [](const std::string& disk) -> std::string {
    ::setenv("VELTA_DRIVE_E", disk.c_str(), 1);
    std::string error;
    std::unique_ptr<Host> host = create_linux_host(error);
    if (!host) return error;
    const std::int16_t h = host->create("e:\\full.dat", 0);
    if (h < 0) return "create " + std::to_string(h);
    static char block[0x8000];
    std::memset(block, 'x', sizeof block);
    for (int i = 0; i < 64; ++i) {
      const std::uint16_t n = host->write(h, block, sizeof block);
      if (is_io_error(n)) return "an error instead of a short count";
      if (n < sizeof block) return "short";
    }
    return "never full";
  });
  if (result.rfind("skip", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "short");
}

// Only regular files and directories are files: what else a directory holds
// is neither found nor opened, created over, deleted or given attributes,
// and every such request answers at once.
TEST_F(FilesTest, FifosSocketsAndDeviceNodesAreNoFiles) {
  put("file.txt", "a file");
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/null", path("null").c_str()), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  const std::string sock_path = path("sock");
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  EXPECT_EQ(find_all("*.*", ATTR_HIDDEN | ATTR_SYSTEM), std::vector<std::string>{"file.txt"});
  FindRecord record{};
  for (const char* name : {"pipe", "null", "sock"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(host().find_first(name, 0, record), -ERR_ACCESS_DENIED);
    for (std::uint8_t mode : {OPEN_READ_DENY_WRITE, OPEN_READ_COMPAT, OPEN_RW_EXCLUSIVE}) {
      EXPECT_EQ(host().open(name, mode), -ERR_ACCESS_DENIED);
    }
    EXPECT_EQ(host().create(name, 0), -ERR_ACCESS_DENIED);
    EXPECT_EQ(host().remove(name), -ERR_ACCESS_DENIED);
    EXPECT_EQ(host().attributes(name, ATTR_READ_ONLY, 1), -ERR_ACCESS_DENIED);
    // Read, the word is a file's, so that the name counts as one file.
    const std::int16_t attrib = host().attributes(name, 0, 0);
    EXPECT_GE(attrib, 0);
    EXPECT_EQ(attrib & ATTR_DIRECTORY, 0);
  }
  struct stat st {};
  EXPECT_EQ(::lstat(path("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still there";
  EXPECT_EQ(::stat(path("null").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ::close(sock);

  // The paths of the device settings are the exception: prn reaches a
  // device node there.
  ::setenv("VELTA_PRN", path("null").c_str(), 1);
  new_host();
  const std::int16_t h = host().create("prn", 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(host().write(h, "abc", 3), 3);
  host().close(h);
}

TEST_F(FilesTest, KernelCopyMovesBothPositionsAndRefusesWhatIsNoFile) {
  std::string data(100000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 97);
  put("src.bin", data);
  // A device node is reached only as a device, at a setting's path.
  ::setenv("VELTA_PRN", "/dev/full", 1);
  std::int16_t in = host().open("src.bin", OPEN_READ_DENY_WRITE);
  std::int16_t out = host().create("dst.bin", 0);
  ASSERT_GE(in, 5);
  ASSERT_GE(out, 5);
  char head[10];
  ASSERT_EQ(host().read(in, head, sizeof head), sizeof head);
  ASSERT_EQ(host().write(out, "0123456789", 10), 10);
  std::int32_t taken = -7;
  EXPECT_EQ(host().copy_range(in, out, 60000, taken), 60000);
  EXPECT_EQ(taken, 60000);
  EXPECT_EQ(host().copy_range(in, out, 1 << 20, taken), 100000 - 60010);
  EXPECT_EQ(taken, 100000 - 60010);
  EXPECT_EQ(host().copy_range(in, out, 1 << 20, taken), 0);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(host().seek(out, 0, SEEK_FROM_CURRENT), 100000);
  // Where the kernel copy reserves blocks ahead, it reserves those of the
  // bytes the source still holds: none stay past the copy's end when the
  // source held less than was asked for.
  struct stat st {};
  ASSERT_EQ(::stat(path("dst.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_blocks * 512, (100000 + st.st_blksize - 1) / st.st_blksize * st.st_blksize);

  // What is no file of this host is left to the caller's reads and writes;
  // a handle that cannot read or write is refused as those would be.
  std::int16_t full = host().open("prn", 1);
  std::int16_t nul = host().open("nul", 1);
  ASSERT_GE(full, 5);
  ASSERT_GE(nul, 5);
  const struct {
    std::int16_t from, to;
    std::int32_t result;
  } refused[] = {
      {in, full, -ERR_INVALID_FUNCTION},
      {in, nul, -ERR_INVALID_FUNCTION},
      {in, STDOUT_HANDLE, -ERR_INVALID_FUNCTION},
      {out, in, -ERR_ACCESS_DENIED},
      {in, 200, -ERR_INVALID_HANDLE},
  };
  for (const auto& r : refused) {
    taken = -7;
    EXPECT_EQ(host().copy_range(r.from, r.to, 100, taken), r.result) << r.from << " " << r.to;
    EXPECT_EQ(taken, 0);
  }
  for (std::int16_t h : {in, out, full, nul}) host().close(h);
  EXPECT_EQ(contents("dst.bin"), "0123456789" + data.substr(10));
}

TEST_F(FilesTest, DevicesNeverTouchFilesOfTheirName) {
  put("spool.txt", "earlier\n");
  put("serial.txt", "from aux");
  ::setenv("VELTA_PRN", path("spool.txt").c_str(), 1);
  ::setenv("VELTA_AUX", path("serial.txt").c_str(), 1);
  put("nul", "a file called nul");
  std::filesystem::create_directory(path("dir"));

  std::int16_t h = host().create("dir\\NUL:", 0);
  ASSERT_GE(h, 5);
  EXPECT_EQ(host().write(h, "gone", 4), 4);
  char buffer[64];
  host().close(h);
  h = host().open("nul", OPEN_READ_COMPAT);
  EXPECT_EQ(host().read(h, buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 0x1A);
  host().close(h);
  EXPECT_EQ(contents("nul"), "a file called nul");

  // The printer is a spool: written at its end, never emptied; it reads as
  // its end at once.
  for (const char* name : {"prn", "LPT1:"}) {
    h = host().create(name, 0);
    ASSERT_GE(h, 5) << name;
    EXPECT_EQ(host().write(h, "line\n", 5), 5);
    host().close(h);
  }
  EXPECT_EQ(contents("spool.txt"), "earlier\nline\nline\n");
  h = host().open("prn", OPEN_READ_COMPAT);
  EXPECT_EQ(host().read(h, buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 0x1A);
  host().close(h);

  // Aux from a file: what it held when opened, then the end mark, even while
  // it is being written.
  h = host().open("com1", OPEN_READ_COMPAT);
  ASSERT_GE(h, 5);
  std::int16_t out = host().create("aux", 0);
  ASSERT_GE(out, 5);
  std::string got;
  for (int i = 0; i < 20; ++i) {
    std::uint16_t n = host().read(h, buffer, 1);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(host().write(out, buffer, 1), 1);
    if (buffer[0] == 0x1A) break;
    got.push_back(buffer[0]);
  }
  EXPECT_EQ(got, "from aux");
  host().close(h);
  host().close(out);
  EXPECT_EQ(contents("serial.txt"), "from auxfrom aux\x1a");

  // A search finds a device under its own name, in any directory.
  FindRecord record{};
  ASSERT_EQ(host().find_first("dir\\LPT1:", 0, record), 0);
  EXPECT_STREQ(record.found_name(), "lpt1");
  EXPECT_EQ(host().find_next(record), -ERR_NO_MORE_FILES);
  EXPECT_EQ(host().find_first("nodir\\con", 0, record), -ERR_PATH_NOT_FOUND);
  // The file called nul is still there under an alias.
  std::vector<std::string> names = find_all("*");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0], "nul");
  EXPECT_EQ(open_and_read(names[0]), "a file called nul");

  ::setenv("VELTA_PRN", path("no/such/printer").c_str(), 1);
  new_host();
  EXPECT_LT(host().create("prn", 0), 0);
}

TEST_F(FilesTest, SameFileUnderEverySpelling) {
  put("Long File.text", "x");
  put("other.txt", "y");
  std::filesystem::create_directory(path("dir"));
  std::filesystem::create_symlink(path("other.txt"), path("link.txt"));
  ::setenv("VELTA_DRIVE_D", path("dir").c_str(), 1);
  ::setenv("VELTA_DRIVE_E", root_.c_str(), 1);
  ::setenv("VELTA_PRN", path("spool").c_str(), 1);
  ::setenv("VELTA_AUX", path("spool").c_str(), 1);
  FindRecord record{};
  ASSERT_EQ(host().find_first("long*.*", 0, record), 0);
  std::string alias = record.found_name();
  struct Case {
    const char* a;
    const char* b;
    int same;
  };
  const Case cases[] = {
      {"long file.text", "LONG FILE.TEXT", 1},
      {alias.c_str(), "Long File.text", 1},
      {"other.txt", "dir\\..\\other.txt", 1},
      {"other.txt", "e:\\other.txt", 1},
      {"link.txt", "other.txt", 1},
      {"e:dir\\..\\other.txt", "c:other.txt", 1},
      {"d:..\\other.txt", "other.txt", 0},  // '..' stops at d:'s root
      {"other.txt", "long file.text", 0},
      {"other.txt", "missing.txt", 0},
      {"x:\\other.txt", "other.txt", 0},
      {"prn", "lpt1:", 1},
      {"prn", "aux", 1},
      {"con", "CON:", 1},
      {"con", "nul", 0},
      {"nul", "other.txt", 0},
      {"other.txt;pw", "other.txt", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host().same_file(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

// A file whose sharing state cannot be checked is not deleted: here the
// probe cannot open it, since the process has no descriptor left.
TEST_F(FilesTest, ADeleteWhoseProbeCannotOpenTheFileDeletesNothing) {
  put("f.txt", "kept");
  std::string result = in_child([this] {
    // The directory is known before the descriptors run out.
    if (host().attributes("f.txt", 0, 0) < 0) return std::string("no attributes");
    std::vector<int> spent;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
      spent.push_back(fd);
      if (spent.size() > 100000) return std::string("no limit on descriptors");
    }
    std::string out = std::to_string(host().remove("f.txt"));
    for (int fd : spent) ::close(fd);
    return out;
  });
  EXPECT_EQ(result, std::to_string(-ERR_TOO_MANY_OPEN_FILES));
  EXPECT_EQ(contents("f.txt"), "kept");
}

TEST_F(FilesTest, StandardHandlesAndHandleLimits) {
  EXPECT_EQ(host().close(STDOUT_HANDLE), 0);
  EXPECT_EQ(host().write(STDOUT_HANDLE, "", 0), 0) << "standard output stays open";
  EXPECT_EQ(host().close(-1), -ERR_INVALID_HANDLE);
  EXPECT_EQ(host().close(300), -ERR_INVALID_HANDLE);
  put("f.txt", "x");
  std::vector<std::int16_t> handles;
  std::int16_t h;
  while ((h = host().open("f.txt", OPEN_READ_COMPAT)) >= 0) {
    handles.push_back(h);
    ASSERT_LT(handles.size(), 1000u);
  }
  EXPECT_EQ(h, -ERR_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(handles.front(), 5);
  for (std::int16_t open : handles) host().close(open);
}

TEST_F(FilesTest, SearchesSeeTheDirectoryAsAtFindFirstAndLaterChanges) {
  put("b.txt", "");
  put("a.txt", "");
  FindRecord record{};
  ASSERT_EQ(host().find_first("*.txt", 0, record), 0);
  EXPECT_STREQ(record.found_name(), "a.txt");
  put("c.txt", "");
  std::int16_t h = host().create("d.txt", 0);
  host().close(h);
  ASSERT_EQ(host().find_next(record), 0);
  EXPECT_STREQ(record.found_name(), "b.txt");
  EXPECT_EQ(host().find_next(record), -ERR_NO_MORE_FILES);
  EXPECT_EQ(host().find_next(record), -ERR_NO_MORE_FILES);

  // A change made behind the host's back is seen by the next request.
  EXPECT_EQ(find_all("*.txt"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
  std::filesystem::remove(path("a.txt"));
  put("e.txt", "");
  EXPECT_EQ(find_all("*.txt"), (std::vector<std::string>{"b.txt", "c.txt", "d.txt", "e.txt"}));
  EXPECT_EQ(open_and_read("a.txt"), "error -2");
  // So is a directory replaced by another of the same name.
  std::filesystem::create_directory(path("dir"));
  put("dir/one.txt", "1");
  EXPECT_EQ(find_all("dir\\*.*"), std::vector<std::string>{"one.txt"});
  std::filesystem::rename(path("dir"), path("old"));
  std::filesystem::create_directory(path("dir"));
  put("dir/two.txt", "2");
  EXPECT_EQ(find_all("dir\\*.*"), std::vector<std::string>{"two.txt"});

  EXPECT_EQ(host().find_first("*.none", 0, record), -ERR_FILE_NOT_FOUND);
  EXPECT_EQ(host().find_first("nodir\\*.*", 0, record), -ERR_PATH_NOT_FOUND);
  EXPECT_EQ(host().find_first("q:*.*", 0, record), -ERR_INVALID_DRIVE);
  EXPECT_EQ(host().find_first("dir", 0, record), -ERR_FILE_NOT_FOUND) << "never a directory";
  std::memset(record.bytes, 0xA5, sizeof record.bytes);
  EXPECT_EQ(host().find_next(record), -ERR_NO_MORE_FILES) << "a record it never filled";
}

TEST_F(FilesTest, ManySearchesAtOnceAndAbandonedOnesAreBounded) {
  for (int i = 0; i < 3; ++i) put(std::string("f").append(std::to_string(i)).append(".txt"), "");
  std::vector<FindRecord> records(200);
  for (FindRecord& r : records) ASSERT_EQ(host().find_first("*.txt", 0, r), 0);
  // The newest searches go on; the oldest were given up.
  for (std::size_t i = 150; i < records.size(); ++i) {
    ASSERT_EQ(host().find_next(records[i]), 0);
    EXPECT_STREQ(records[i].found_name(), "f1.txt");
  }
  EXPECT_EQ(host().find_next(records[0]), -ERR_NO_MORE_FILES);
  // Two searches interleaved keep their own places.
  FindRecord a{}, b{};
  ASSERT_EQ(host().find_first("*.txt", 0, a), 0);
  ASSERT_EQ(host().find_first("f2.*", 0, b), 0);
  ASSERT_EQ(host().find_next(a), 0);
  EXPECT_STREQ(a.found_name(), "f1.txt");
  EXPECT_STREQ(b.found_name(), "f2.txt");
  EXPECT_EQ(host().find_next(b), -ERR_NO_MORE_FILES);
  ASSERT_EQ(host().find_next(a), 0);
  EXPECT_STREQ(a.found_name(), "f2.txt");
}

TEST_F(FilesTest, FlagsClockMemoryAndVersion) {
  ::setenv("VELTA_MEMORY", "77312", 1);
  ::setenv("VELTA_HOST_VERSION", "145Fh", 1);
  EXPECT_EQ(host().resize_memory(77312 / 16), 0);
  EXPECT_EQ(host().resize_memory(77312 / 16 + 1), -ERR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(host().host_version(), 0x145F);
  EXPECT_EQ(host().get_drive(), 2);
  EXPECT_EQ(host().get_verify(), 0);
  host().set_verify(1);
  EXPECT_EQ(host().get_verify(), 1);
  // The date and the clock are two requests: read between two readings of
  // the system's clock on one day, so that midnight cannot fall among them.
  SysDate date{};
  SysTime time{};
  struct tm before {};
  struct tm after {};
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::time_t first = std::time(nullptr);
    host().get_date(date);
    host().get_time(time);
    const std::time_t last = std::time(nullptr);
    localtime_r(&first, &before);
    localtime_r(&last, &after);
    if (before.tm_yday == after.tm_yday) break;
  }
  ASSERT_EQ(before.tm_yday, after.tm_yday);
  EXPECT_EQ(date.year, before.tm_year + 1900);
  EXPECT_EQ(date.month, before.tm_mon + 1);
  EXPECT_EQ(date.day, before.tm_mday);
  auto seconds = [](int h, int m, int s) { return (h * 60 + m) * 60 + s; };
  const int clock = seconds(time.hour, time.minute, time.second);
  EXPECT_GE(clock, seconds(before.tm_hour, before.tm_min, before.tm_sec));
  EXPECT_LE(clock, seconds(after.tm_hour, after.tm_min, after.tm_sec));
  EXPECT_EQ(host().call(0x30, 0), 0) << "other functions answer 0";
}

// Under /V every write to a file is on the disk before the write returns:
// the real program, traced, syncs the destination after each of its writes,
// and never without /V.
TEST_F(FilesTest, VerifiedWritesAreSyncedEachBeforeItReturns) {
  put("big.bin", std::string(130000, 'v'));  // three blocks of the buffer
  // A binary copy goes by the kernel copy, one piece here, and its last
  // request finds the end; an ASCII one writes three blocks and the mark.
  const struct {
    const char* command;
    std::vector<std::string> pieces;
  } cases[] = {
      {"big.bin b.out", {"copy_file_range"}},
      {"/a big.bin b.out", {"write", "write", "write", "write"}},
  };
  for (const auto& c : cases) {
    for (const bool verify : {true, false}) {
      SCOPED_TRACE(std::string(c.command) + (verify ? " with /v" : " without"));
      const std::string log = verify ? "trace-v" : "trace";
      // A leak check cannot run under a tracer; the other runs of the program
      // keep it.
      const std::string command =
          "ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 "
          "strace -qq -e trace=openat,close,write,fdatasync,copy_file_range -o '" +
          path(log) + "' '" + VELTA_COPY_PATH + "' '" + c.command + (verify ? " /v" : "") +
          "' >/dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      std::string copied = contents("b.out");
      if (copied.size() == 130001 && copied.back() == '\x1a') copied.pop_back();
      ASSERT_EQ(copied, contents("big.bin"));
      // The calls on the destination's descriptor while it is open, by name;
      // a kernel copy that moved bytes into it among them.
      std::vector<std::string> calls;
      std::string destination;
      std::istringstream lines(contents(log));
      for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.find('(');
        const std::size_t end = line.find_first_of(",)", open);
        const std::size_t result = line.rfind("= ");
        if (open == std::string::npos || end == std::string::npos || result == std::string::npos)
          continue;
        const std::string name = line.substr(0, open);
        const std::string first = line.substr(open + 1, end - open - 1);
        // The destination is made unnamed in its directory, or under its name
        // where the file system cannot make unnamed files.
        if (name == "openat" && (line.find("b.out\"") != std::string::npos ||
                                 line.find("O_TMPFILE") != std::string::npos)) {
          destination = line.substr(result + 2);
        } else if (!destination.empty() && name == "copy_file_range") {
          const std::string to = ", NULL, " + destination + ",";
          if (line.find(to) != std::string::npos && line.substr(result + 2) != "0") {
            calls.push_back(name);
          }
        } else if (!destination.empty() && first == destination) {
          if (name == "close") destination.clear();
          if (name == "write" || name == "fdatasync") calls.push_back(name);
        }
      }
      std::vector<std::string> expected;
      for (const std::string& piece : c.pieces) {
        expected.push_back(piece);
        if (verify) expected.push_back("fdatasync");
      }
      EXPECT_EQ(calls, expected);
    }
  }
}

TEST_F(FilesTest, DefaultDriveIsTheDeepestRootHoldingTheWorkingDirectory) {
  std::filesystem::create_directories(path("d/e/f"));
  put("d/e/f/here.txt", "here");
  put("d/top.txt", "top");
  ::setenv("VELTA_DRIVE_A", "/", 1);
  ::setenv("VELTA_DRIVE_D", path("d").c_str(), 1);
  ASSERT_EQ(::chdir(path("d/e/f").c_str()), 0);
  EXPECT_EQ(host().get_drive(), 3);
  EXPECT_EQ(open_and_read("here.txt"), "here");
  EXPECT_EQ(open_and_read("\\top.txt"), "top");
  EXPECT_EQ(open_and_read("c:top.txt"), "error -2") << "c: is at its root";
  EXPECT_EQ(open_and_read("c:d\\top.txt"), "top");

  // Outside every drive the program is not run: the host is not made, and
  // the one line says why and names the settings.
  ASSERT_EQ(::chdir("/"), 0);
  ::unsetenv("VELTA_DRIVE_A");
  host_.reset();
  std::string error;
  EXPECT_EQ(create_linux_host(error), nullptr);
  EXPECT_EQ(error, "the working directory / lies on no drive: VELTA_DRIVE_C=" + root_ +
                       " VELTA_DRIVE_D=" + path("d") +
                       " (change to a directory on a drive, or map one over it)");
  // With no drive set, C: is / and holds every directory.
  ::unsetenv("VELTA_DRIVE_C");
  ::unsetenv("VELTA_DRIVE_D");
  EXPECT_EQ(host().get_drive(), 2);
  std::string dos_path = path("d/top.txt");
  std::replace(dos_path.begin(), dos_path.end(), '/', '\\');
  EXPECT_EQ(open_and_read(dos_path), "top");
}

}  // namespace
}  // namespace velta::testing
