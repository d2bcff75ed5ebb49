// DOS attributes on real files: the stored forms Samba reads and writes, the
// permission bits, and a file system without user extended attributes.
#include "host/dos_attrib.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "on_each_file_system.h"
#include "ramfs.h"

#include "host/host.h"

namespace velta::host {

namespace {

using Bytes = std::vector<unsigned char>;

// The tests read and write this attribute directly, so they see the stored bytes themselves and
// not what the tested functions make of them.
constexpr char kAttrName[] = "user.DOSATTRIB";

// Lowest byte first, whatever the byte order of the machine: 0x11 becomes 11 00 00 00.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Without the NUL the value ends right after its last digit, a form the reader must also accept.
Bytes text(const char* s, bool with_nul = true) {
  Bytes b(s, s + std::strlen(s));
  if (with_nul) b.push_back(0);
  return b;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Used to cut a value short. A count above the size would add zero bytes instead of cutting.
Bytes first_bytes(Bytes b, std::size_t count) {
  b.resize(count);
  return b;
}

// 3 February 2001 04:05:06 UTC as NTTIME.
constexpr std::uint64_t kCreateTime = (981173106ULL + 11644473600ULL) * 10000000ULL + 1234567;

// The binary forms as Samba lays them out after an empty string.
Bytes version3(std::uint32_t flags, std::uint32_t attrib, std::uint64_t create_time) {
  // The empty string is the NUL at 0, with a padding byte after it. Version and level follow at 2
  // and 4, and the fields start at 8. The whole value is 52 bytes, so cutting it to 44 removes
  // just the last time.
  Bytes b = {0, 0, 3, 0, 3, 0, 0, 0};
  put32(b, flags);
  put32(b, attrib);
  put32(b, 0);     // EA size
  put64(b, 1234);  // size
  put64(b, 4096);  // allocation size
  put64(b, create_time);
  put64(b, 0);  // the time after it, which Samba needs to find
  return b;
}
// The itime stands before the creation time, at 16 and 24. It differs from the creation time used
// in the cases, so a rewrite that took the wrong field would show.
Bytes version4(std::uint32_t flags, std::uint32_t attrib, std::uint64_t create_time) {
  Bytes b = {0, 0, 4, 0, 4, 0, 0, 0};
  put32(b, flags);
  put32(b, attrib);
  put64(b, 0x01D0000000000000ULL);  // itime
  put64(b, create_time);
  return b;
}
// This is also the form the host writes, so the tests use it for expected values as well as for
// input. Flag 0x01 goes with the attributes and 0x10 with the creation time: 0x11 announces both.
// The length is 8 + 4 + 4 + 8 = 24 bytes.
Bytes version5(std::uint32_t flags, std::uint32_t attrib, std::uint64_t create_time) {
  Bytes b = {0, 0, 5, 0, 5, 0, 0, 0};
  put32(b, flags);
  put32(b, attrib);
  put64(b, create_time);
  return b;
}

// What old Samba wrote: the text "0x22" and its NUL (bytes 0-4), a padding
// byte, version and level 3 at 6 and 8, padding to 12, then the fields.
Bytes old_samba_value(std::uint32_t attrib, std::uint64_t create_time) {
  Bytes b = {'0', 'x', '2', '2', 0, 0, 3, 0, 3, 0, 0, 0};
  put32(b, 0x11);
  // The text in front says 0x22 whatever is passed here, so a case with another value, such as
  // 0x04, shows which of the two forms was read.
  put32(b, attrib);
  put32(b, 0);
  put64(b, 5);
  put64(b, 4096);
  put64(b, create_time);
  put64(b, 0);
  return b;
}

// Gives the birth time in units of 100 ns since 1601, as the attribute stores it; 11644473600 is
// the number of seconds from 1601 to 1970. One second and 250 ns after 1970 gives
// 116444736010000002.
std::uint64_t nt_birth_time(const std::string& path, bool& known) {
  struct statx sx;
  // statx can succeed on a file system that has no birth time, so the returned mask has to be
  // checked too. The expected value then has flags 0x01 and time 0.
  known =
      ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0;
  if (!known) return 0;
  return (static_cast<std::uint64_t>(sx.stx_btime.tv_sec) + 11644473600ULL) * 10000000ULL +
         sx.stx_btime.tv_nsec / 100;
}

// Each TEST_P below runs once for every entry of kFileSystems, with its files made under dir_.
class DosAttrib : public testing::OnEachFileSystem {
 protected:
  DosAttrib() : OnEachFileSystem("velta-attr") {}

  std::string make_file(const char* name, mode_t mode = 0644) {
    std::string path = dir_ + "/" + name;
    // The mode is set afterwards with chmod because the umask would take bits away from the one
    // given to open. Truncating an existing file leaves its extended attributes in place, which
    // matters to tests that use one name for several cases.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  // The stat is taken anew for each call because the answer depends on the write bits in it, which
  // set and chmod change between calls.
  static std::uint16_t get(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // The name is passed without its directories, since a leading dot in it is what makes a file
    // hidden when nothing is stored.
    std::string name = path.substr(path.rfind('/') + 1);
    return get_dos_attributes(path.c_str(), st, name.c_str());
  }
  static std::int16_t set(const std::string& path, std::uint16_t attrib) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return set_dos_attributes(path.c_str(), st, attrib);
  }
  // Returns no bytes both when the attribute is missing and when it is there but empty. The buffer
  // is far larger than the longest value built here, the 56 bytes of the old form with text.
  static Bytes stored(const std::string& path) {
    unsigned char buffer[512];
    ssize_t n = ::getxattr(path.c_str(), kAttrName, buffer, sizeof buffer);
    if (n < 0) return {};
    return Bytes(buffer, buffer + n);
  }
  static void store(const std::string& path, const Bytes& value) {
    // Flags of 0 let the call create the attribute or replace it, so a case can store over the
    // value of the one before.
    ASSERT_EQ(::setxattr(path.c_str(), kAttrName, value.data(), value.size(), 0), 0)
        << std::strerror(errno);
  }
  static mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
};

INSTANTIATE_TEST_SUITE_P(FileSystems, DosAttrib, ::testing::ValuesIn(testing::kFileSystems),
                         testing::file_system_name);

struct ReadCase {
  const char* what;
  Bytes value;
  std::uint16_t expected;  // for a writable regular file named "f.txt"
};

// The result keeps only the DOS bits that can be set on a file. 0x2F loses the volume bit 0x08 and
// shows as 0x27, and 0x2000, 0x80 and the directory bit 0x10 are dropped likewise. A value that
// cannot be parsed counts as none, so f.txt then shows archive alone. The attributes are taken
// even when the flags do not announce them.
TEST_P(DosAttrib, ReadsEveryStoredForm) {
  const ReadCase cases[] = {
      {"old text form", text("0x22"), ATTR_HIDDEN | ATTR_ARCHIVE},
      {"old text form, capital digits", text("0x2F"), 0x27},
      {"old text form, read-only there", text("0x1"), ATTR_READ_ONLY},
      {"old text form without its NUL", text("0x4", false), ATTR_SYSTEM},
      {"version 3", version3(0x11, 0x06, kCreateTime), ATTR_HIDDEN | ATTR_SYSTEM},
      // Old Samba wrote the text and then version 3 after it: the binary
      // form wins, aligned from the start of the value (version at 6, the
      // fields at 12).
      {"version 3 after the text 0x22", old_samba_value(0x04, kCreateTime), ATTR_SYSTEM},
      {"version 4", version4(0x51, 0x21, kCreateTime), ATTR_READ_ONLY | ATTR_ARCHIVE},
      {"version 5 as Samba writes it", version5(0x11, 0x20, kCreateTime), ATTR_ARCHIVE},
      {"version 5 without a creation time", version5(0x01, 0x02, 0), ATTR_HIDDEN},
      {"version 5 with more bytes after it", cat(version5(0x11, 0x04, 1), Bytes{9, 9, 9, 9}),
       ATTR_SYSTEM},
      {"version 5 whose flags leave the attributes out", version5(0x10, 0x04, kCreateTime),
       ATTR_SYSTEM},
      {"old text form with more after the digits", text("0x24zz"), ATTR_SYSTEM | ATTR_ARCHIVE},
      {"no attributes at all", version5(0x11, 0x00, kCreateTime), 0},
      {"a stored directory bit", version5(0x11, 0x30, kCreateTime), ATTR_ARCHIVE},
      {"bits beyond DOS's", version5(0x11, 0x2000 | 0x80 | 0x21, 0), ATTR_READ_ONLY | ATTR_ARCHIVE},
      // Values that count as absent: the file shows what it shows without.
      {"version 5 cut short", first_bytes(version5(0x11, 0x02, 1), 23), ATTR_ARCHIVE},
      {"version 3 without its last time", first_bytes(version3(0x11, 0x02, 1), 44), ATTR_ARCHIVE},
      {"version 2", Bytes{0, 0, 2, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       ATTR_ARCHIVE},
      {"version 6", Bytes{0, 0, 6, 0, 6, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       ATTR_ARCHIVE},
      {"level not the version",
       Bytes{0, 0, 5, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ATTR_ARCHIVE},
      {"text without digits", text("0x"), ATTR_ARCHIVE},
      {"text of another kind", text("hidden"), ATTR_ARCHIVE},
      {"empty value", Bytes{}, ATTR_ARCHIVE},
  };
  std::string path = make_file("f.txt");
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    store(path, c.value);
    // The rejected binary values carry 0x02 as their attributes, so reading one by mistake would
    // show hidden in place of archive.
    EXPECT_EQ(get(path), c.expected);
  }
}

TEST_P(DosAttrib, WithoutStoredAttributes) {
  EXPECT_EQ(get(make_file("plain.txt")), ATTR_ARCHIVE);
  EXPECT_EQ(get(make_file(".profile")), ATTR_ARCHIVE | ATTR_HIDDEN);
  EXPECT_EQ(get(make_file("locked.txt", 0444)), ATTR_ARCHIVE | ATTR_READ_ONLY);
  EXPECT_EQ(get(make_file("group.txt", 0464)), ATTR_ARCHIVE);  // someone may write
  std::string sub = dir_ + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  // A directory with nothing stored shows only its own bit; archive is the default for files.
  EXPECT_EQ(get(sub), ATTR_DIRECTORY);
  // A directory keeps its bit whatever is stored.
  store(sub, version5(0x11, 0x02, kCreateTime));
  EXPECT_EQ(get(sub), ATTR_DIRECTORY | ATTR_HIDDEN);
  // Write bits missing make a file read-only whatever is stored.
  // (Stored first: a user who is not root may not change a read-only file's
  // attributes.)
  std::string locked = make_file("stored.txt", 0644);
  store(locked, version5(0x11, 0x20, kCreateTime));
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  EXPECT_EQ(get(locked), ATTR_ARCHIVE | ATTR_READ_ONLY);
}

TEST_P(DosAttrib, WritesVersion5AndReadsItBack) {
  std::string path = make_file("new.txt", 0666);
  bool known = false;
  // Taken before the first change; setting attributes must store this time, not the time of the
  // change.
  const std::uint64_t birth = nt_birth_time(path, known);

  ASSERT_EQ(set(path, ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE), 0);
  EXPECT_EQ(stored(path), version5(known ? 0x11 : 0x01, 0x27, birth));
  EXPECT_EQ(mode_of(path), 0444u);  // every write bit goes
  EXPECT_EQ(get(path), 0x27);

  ASSERT_EQ(set(path, ATTR_HIDDEN), 0);
  EXPECT_EQ(stored(path), version5(known ? 0x11 : 0x01, ATTR_HIDDEN, birth));
  // The file began as 0666, but clearing read-only gives write permission back to the owner alone.
  // The earlier group and other bits are not remembered.
  EXPECT_EQ(mode_of(path), 0644u);  // the owner may write again
  EXPECT_EQ(get(path), ATTR_HIDDEN);

  // The directory and volume bits of a word are not the caller's to set.
  ASSERT_EQ(set(path, ATTR_DIRECTORY | ATTR_VOLUME | ATTR_ARCHIVE), 0);
  EXPECT_EQ(get(path), ATTR_ARCHIVE);
}

// Any readable form is rewritten as version 5 with its creation time kept. The DOS bits are
// replaced by the new ones and the unknown bits stay: 0x2020 set to read-only becomes 0x2001, and
// 0x106 set to archive becomes 0x120. The directory bit does not count as unknown, so 0x30 set to
// system leaves 0x04. Flags of 0x51 come out as 0x11.
TEST_P(DosAttrib, RewriteKeepsCreationTimeAndForeignBits) {
  struct Case {
    const char* what;
    Bytes before;
    std::uint16_t attrib;
    Bytes after;
  };
  const Case cases[] = {
      {"version 3", version3(0x11, 0x2000 | 0x20, kCreateTime), ATTR_READ_ONLY,
       version5(0x11, 0x2000 | 0x01, kCreateTime)},
      {"version 3 after the old text", old_samba_value(0x22, kCreateTime), ATTR_ARCHIVE,
       version5(0x11, 0x20, kCreateTime)},
      {"version 4", version4(0x51, 0x100 | 0x06, kCreateTime), ATTR_ARCHIVE,
       version5(0x11, 0x100 | 0x20, kCreateTime)},
      {"version 5", version5(0x11, 0x20, kCreateTime), ATTR_HIDDEN | ATTR_ARCHIVE,
       version5(0x11, 0x22, kCreateTime)},
      {"a stored directory bit on a file", version5(0x11, 0x30, kCreateTime), ATTR_SYSTEM,
       version5(0x11, 0x04, kCreateTime)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = make_file("old.txt");
    store(path, c.before);
    ASSERT_EQ(set(path, c.attrib), 0);
    EXPECT_EQ(stored(path), c.after);
    // A case that set read-only leaves the file without write bits, and an ordinary user could
    // then neither open it in make_file nor store the next value.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  }
}

// Runs body as an ordinary user: this process when it is one, else a child
// that has become nobody (and owns dir). Returns what body returned.
std::string as_user(const std::string& dir, const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  constexpr uid_t kNobody = 65534;
  // The change of user cannot be undone, so it happens in a child and the test process stays root.
  // What body finds comes back as a string, for the parent to check.
  return testing::in_child([&] {
    // The order matters: giving the directory away and changing the group both need root, so
    // setuid comes last.
    if (::chown(dir.c_str(), kNobody, kNobody) == 0 && ::setgid(kNobody) == 0 &&
        ::setuid(kNobody) == 0) {
      return body();
    }
    return std::string("cannot become nobody");
  });
}

TEST_P(DosAttrib, ReadOnlyFileTakesAttributesWithoutRoot) {
  // A user attribute can be written only while the file is writable to its
  // writer; the host opens a read-only file of one's own up for the moment.
  const std::string dir = dir_;
  std::string result = as_user(dir, [&] {
    std::string path = dir + "/mine.txt";
    // The mode applies to later opens only, so creating a read-only file through a writable
    // descriptor succeeds.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0444);
    if (fd < 0) return std::string("no file: ") + std::strerror(errno);
    ::close(fd);
    struct stat st;
    ::stat(path.c_str(), &st);
    int hidden = set_dos_attributes(path.c_str(), st, ATTR_READ_ONLY | ATTR_HIDDEN);
    ::stat(path.c_str(), &st);
    char line[96];
    std::snprintf(line, sizeof line, "%d %o %02x", hidden, st.st_mode & 07777,
                  get_dos_attributes(path.c_str(), st, "mine.txt"));
    return std::string(line);
  });
  // The call returned 0, the mode is back at 0444 after the moment of being writable, and
  // read-only with hidden make 03. Archive is absent because the value now stored says so.
  EXPECT_EQ(result, "0 444 03");
  Bytes value = stored(dir + "/mine.txt");
  ASSERT_EQ(value.size(), 24u);
  // The attributes follow 8 bytes of header and 4 of flags, so byte 12 is their lowest byte.
  EXPECT_EQ(value[12], 0x03);
}

TEST_P(DosAttrib, NewFileGetsArchive) {
  for (const char* name : {"made.txt", ".made"}) {
    SCOPED_TRACE(name);
    std::string path = dir_ + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    // Called with the file still open, as its creator would do. The path supplies the name, whose
    // leading dot adds hidden: 0x20 becomes 0x22.
    note_new_file(fd, path.c_str());
    ::close(fd);
    bool known = false;
    const std::uint64_t birth = nt_birth_time(path, known);
    const std::uint32_t expected = name[0] == '.' ? 0x22 : 0x20;
    EXPECT_EQ(stored(path), version5(known ? 0x11 : 0x01, expected, birth));
    EXPECT_EQ(get(path), expected);
  }
}

// Archive is added to what is stored, and unknown bits survive: 0x106 becomes 0x126. When the file
// shows archive already, nothing is written, so a version 3 value stays version 3 and a file
// without the attribute does not gain one.
TEST_P(DosAttrib, AChangedFileGetsArchiveAndKeepsTheRest) {
  struct Case {
    const char* what;
    Bytes before;  // empty: nothing stored
    Bytes after;
  };
  const Case cases[] = {
      {"archive cleared by a backup", version5(0x11, 0x00, kCreateTime),
       version5(0x11, 0x20, kCreateTime)},
      {"hidden, system and a foreign bit", version4(0x51, 0x100 | 0x06, kCreateTime),
       version5(0x11, 0x100 | 0x26, kCreateTime)},
      {"the old text form", text("0x2"), {}},  // rewritten below with the birth time
      {"archive set already: left as it is", version3(0x11, 0x21, kCreateTime),
       version3(0x11, 0x21, kCreateTime)},
      {"nothing stored: shows archive, left so", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = make_file("changed.txt");
    if (!c.before.empty()) store(path, c.before);
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    mark_archive_of(fd);
    ::close(fd);
    // The row with nothing stored has an empty after as well, so before must be tested first. An
    // empty after alone marks the text form, whose expected value depends on the birth time of
    // this very file.
    if (c.before.empty()) {
      EXPECT_TRUE(stored(path).empty());
    } else if (c.after.empty()) {
      bool known = false;
      const std::uint64_t birth = nt_birth_time(path, known);
      // The text held 0x2 and no creation time, so the new value is 0x22 with the birth time of
      // the file, if the file system knows it.
      EXPECT_EQ(stored(path), version5(known ? 0x11 : 0x01, 0x22, birth));
    } else {
      EXPECT_EQ(stored(path), c.after);
    }
    EXPECT_NE(get(path) & ATTR_ARCHIVE, 0);
    // Without this the attribute would outlive the truncation in make_file, and the row with
    // nothing stored would start with the value of the row before.
    std::filesystem::remove(path);
  }
}

// With nowhere to store attributes, only what the permission bits can express may change. A
// request that would need hidden, system or a cleared archive stored gives -5, not a false
// success.
TEST(DosAttribWithoutXattrs, ReadOnlyStillWorksTheRestIsRefused) {
  std::string result = testing::on_ramfs([](const std::string& dir) {
    std::string out;
    std::string path = dir + "/f.txt";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return std::string("no file");
    note_new_file(fd, path.c_str());  // nothing to store it in; no harm
    ::close(fd);
    auto get = [&] {
      struct stat st;
      ::stat(path.c_str(), &st);
      return get_dos_attributes(path.c_str(), st, "f.txt");
    };
    auto set = [&](std::uint16_t attrib) {
      struct stat st;
      ::stat(path.c_str(), &st);
      return set_dos_attributes(path.c_str(), st, attrib);
    };
    auto mode = [&] {
      struct stat st;
      ::stat(path.c_str(), &st);
      return st.st_mode & 07777;
    };
    char line[160];
    std::snprintf(line, sizeof line, "new %02x;", get());
    out += line;
    int hidden = set(ATTR_HIDDEN | ATTR_ARCHIVE);
    int system = set(ATTR_SYSTEM | ATTR_ARCHIVE);
    // Even 0 is refused: a file with nothing stored shows archive, so its absence would have to be
    // stored.
    int no_archive = set(0);
    // Archive is what the file shows anyway, so this request needs only the write bits. The mode
    // becomes 0444 and the attributes read as 0x21.
    int read_only = set(ATTR_READ_ONLY | ATTR_ARCHIVE);
    std::snprintf(line, sizeof line, "hidden %d system %d no-archive %d ro %d mode %o get %02x;",
                  hidden, system, no_archive, read_only, mode(), get());
    out += line;
    int writable = set(ATTR_ARCHIVE);
    std::snprintf(line, sizeof line, "rw %d mode %o get %02x", writable, mode(), get());
    out += line;
    return out;
  });
  // A result that starts with "skip:" means the body could not be run here, which is no failure of
  // the attributes.
  if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result,
            "new 20;hidden -5 system -5 no-archive -5 ro 0 mode 444 get 21;rw 0 mode 644 get 20");
}

}  // namespace
}  // namespace velta::host
