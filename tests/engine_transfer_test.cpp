// Moving one source into one destination: the ASCII and binary rules, the
// closing mark, /Z, stamps and attributes, devices and failures.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "engine/checks.h"
#include "engine/copy_state.h"
#include "engine/transfer.h"
#include "engine_fixture.h"
#include "host/host.h"
#include "host/password.h"
#include "test_host.h"

namespace velta::testing {
namespace {

// Drives open_source, same_file, transfer_source and the finishing step over real files, then
// judges the outcome by the bytes on disk, the fields left in copy_state and the requests the test
// host recorded. Faults are planted before the call by kind and number; the number counts requests
// of that kind in the current record, and 0 stands for all of them. A test that needs exact
// numbers therefore starts a new record or counts from the present total. BLOCK is the buffer size
// that begin_command arrives at, a multiple of 512.
constexpr std::size_t BLOCK = 60416;
const std::string MARK(1, static_cast<char>(EOF_MARK));
using Stamp = std::pair<std::uint16_t, std::uint16_t>;  // date, time

// The text is taken by value, so the caller's copy stays without a mark and can still serve as the
// expected content. The position must lie inside the text.
std::string with_mark_at(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(EOF_MARK);
  return bytes;
}

// An ASCII source ends before its first mark and the destination gets one of its own: a mark at
// offset 400 gives 400 bytes and a mark, 401 in all. Switches after the destination govern just
// that closing mark: /a adds it to a binary copy, /b leaves it out of an ASCII copy, and /b wins
// when both are given.
TEST_F(EngineTest, AsciiAndBinaryContentRules) {
  const std::string text = pattern_bytes(1000);
  const std::string one_block = pattern_bytes(BLOCK, 3);
  // One byte more than two blocks makes the last read a short one, while a source of exactly one
  // block has its end found by a further read.
  const std::string two_blocks = pattern_bytes(2 * BLOCK + 1, 5);
  const struct {
    const char* what;
    std::string source;
    std::uint16_t ascii;
    std::uint16_t dst_switches;
    std::string expected;
  } cases[] = {
      {"ascii, mark first", with_mark_at(text, 0), 1, 0, MARK},
      {"ascii, mark inside", with_mark_at(text, 400), 1, 0, text.substr(0, 400) + MARK},
      {"ascii, no mark", text, 1, 0, text + MARK},
      {"ascii, empty", "", 1, 0, MARK},
      {"ascii, one whole block", one_block, 1, 0, one_block + MARK},
      {"ascii, two blocks and a byte", two_blocks, 1, 0, two_blocks + MARK},
      {"ascii, mark in the second block", with_mark_at(two_blocks, BLOCK + 9), 1, 0,
       two_blocks.substr(0, BLOCK + 9) + MARK},
      {"ascii, mark as the last byte", with_mark_at(two_blocks, 2 * BLOCK), 1, 0,
       two_blocks.substr(0, 2 * BLOCK) + MARK},
      {"ascii, /b after the destination", text, 1, SWITCH_B, text},
      {"ascii, /a and /b after the destination", text, 1, SWITCH_A | SWITCH_B, text},
      {"binary, mark first", with_mark_at(text, 0), 0, 0, with_mark_at(text, 0)},
      {"binary, mark inside", with_mark_at(text, 400), 0, 0, with_mark_at(text, 400)},
      {"binary, no mark", text, 0, 0, text},
      {"binary, empty", "", 0, 0, ""},
      {"binary, one whole block", one_block, 0, 0, one_block},
      {"binary, two blocks and a byte", with_mark_at(two_blocks, 7), 0, 0,
       with_mark_at(two_blocks, 7)},
      {"binary, /a after the destination", text, 0, SWITCH_A, text + MARK},
      {"binary, empty, /a after the destination", "", 0, SWITCH_A, MARK},
      {"binary, /a and /b after the destination", text, 0, SWITCH_A | SWITCH_B, text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both names are used again in every case, so a short copy over a longer predecessor also
    // shows that no old tail is left in the destination.
    write_file("src.dat", c.source);
    begin_command(c.ascii, 0, 0, c.dst_switches);
    EXPECT_EQ(copy_file("src.dat", "dst.dat"), 0);
    EXPECT_EQ(read_file("dst.dat"), c.expected);
    EXPECT_EQ(read_file("src.dat"), c.source);
    EXPECT_EQ(copy_state.files_copied, 1);
    EXPECT_EQ(copy_state.src_open, 0);
    EXPECT_EQ(copy_state.dst_open, 0);
    EXPECT_EQ(copy_state.dst_failed, 0);
    EXPECT_EQ(host_->screen(), "");
  }
}

// The sizes are those asked for, not those delivered. With exactly one block the second read
// delivers 0 bytes, so an empty write precedes the mark: "60416 0 1". With two blocks and a byte
// the third read delivers 1, which is short and ends the source without a fourth read.
TEST_F(EngineTest, OneReadAndOneWritePerBlockAndAnEmptyLastWrite) {
  const struct {
    std::size_t length;
    const char* reads;
    const char* writes;
  } cases[] = {
      {BLOCK, "60416 60416", "60416 0 1"},
      {2 * BLOCK + 1, "60416 60416 60416", "60416 60416 1 1"},
      {0, "60416", "0 1"},
  };
  for (const auto& c : cases) {
    write_file("src.txt", pattern_bytes(c.length));
    begin_command(1, 0);
    Name src("src.txt");
    Name dst("dst.txt");
    ASSERT_EQ(open_source(src), 0);
    // The handle is kept from before the transfer, which closes the source; the requests are later
    // picked out by it.
    std::int16_t source_handle = copy_state.src_handle;
    ASSERT_EQ(transfer_source(src, dst), 0);
    EXPECT_EQ(request_sizes(Request::Read, source_handle), c.reads) << c.length;
    EXPECT_EQ(request_sizes(Request::Write, copy_state.dst_handle), c.writes) << c.length;
    EXPECT_EQ(read_file("dst.txt").size(), c.length + 1);
    // Handle numbers can come up again in the next case, and requests left in the record would
    // then be listed with its own.
    new_record();
  }
}

TEST_F(EngineTest, SwitchZClearsBitSevenOfWhatIsWrittenOnly) {
  std::string all(256, '\0');
  // All 256 values are covered, the mark among them: in binary mode 1Ah is an ordinary byte and
  // nothing after it may be lost.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  std::string cleared(256, '\0');
  for (int i = 0; i < 256; ++i) cleared[i] = static_cast<char>(i & 0x7F);
  // The pattern runs over several blocks, so clearing the bit in the first buffer alone would be
  // noticed.
  std::string big = pattern_bytes(3 * BLOCK + 77);
  std::string big_cleared = big;
  for (char& b : big_cleared) b = static_cast<char>(b & 0x7F);

  // Binary: every byte, bit 7 cleared.
  write_file("src.dat", all + big);
  begin_command(0, 0, SWITCH_Z);
  EXPECT_EQ(copy_file("src.dat", "dst.dat"), 0);
  EXPECT_EQ(read_file("dst.dat"), cleared + big_cleared);
  EXPECT_EQ(read_file("src.dat"), all + big);

  // ASCII: the mark is looked for in the source's bytes, so 9Ah does not end
  // the source although it is written as 1Ah.
  std::string text =
      "ab\x9A"
      "cd\x1A"
      "ef";
  write_file("src.txt", text);
  begin_command(1, 0, SWITCH_Z);
  EXPECT_EQ(copy_file("src.txt", "dst.txt"), 0);
  // The literals are broken after the hex escapes because 'c' and 'e' are hex digits and would be
  // taken into the escape.
  EXPECT_EQ(read_file("dst.txt"),
            "ab\x1A"
            "cd\x1A");
  EXPECT_EQ(read_file("src.txt"), text);
}

TEST_F(EngineTest, StampAndAttributesGoWithAOneToOneCopy) {
  write_file("ro.txt", "read only");
  // The stamp is set before the read-only attribute, because set_stamp opens the file for writing.
  set_stamp("ro.txt", 0x1665, 0x6DBD);
  ASSERT_EQ(sys_attributes("ro.txt", ATTR_READ_ONLY | ATTR_ARCHIVE, 1), 0);
  write_file("hid.txt", "hidden");
  set_stamp("hid.txt", 0x2A21, 0x0842);
  ASSERT_EQ(sys_attributes("hid.txt", ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE, 1), 0);
  write_file("plain.txt", "plain");
  ASSERT_EQ(sys_attributes("plain.txt", ATTR_ARCHIVE, 1), 0);

  // The hidden bit is the one treated specially: /s lets it through, without /s it is dropped
  // while the system bit stays. A destination with a password becomes hidden although its source
  // is not.
  const struct {
    const char* what;
    const char* source;
    const char* destination;
    const char* check_name;
    std::uint16_t switches;
    std::uint16_t attrib;
  } cases[] = {
      {"read-only carried", "ro.txt", "ro2.txt", "ro2.txt", 0, ATTR_READ_ONLY | ATTR_ARCHIVE},
      {"hidden dropped without /s", "hid.txt", "hid2.txt", "hid2.txt", 0,
       ATTR_SYSTEM | ATTR_ARCHIVE},
      {"hidden kept under /s", "hid.txt", "hid3.txt", "hid3.txt", SWITCH_S,
       ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE},
      {"hidden for a password", "plain.txt", "pw.txt;geheim", "pw.txt", 0,
       ATTR_HIDDEN | ATTR_ARCHIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto source_stamp = stamp_of(c.source);
    begin_command(1, 0, c.switches);
    EXPECT_EQ(copy_file(c.source, c.destination), 0);
    // The attributes are asked for under the bare name, without the password part; a last argument
    // of 0 makes this a query and 1 a change.
    EXPECT_EQ(sys_attributes(c.check_name, 0, 0), c.attrib);
    EXPECT_EQ(stamp_of(c.destination), source_stamp);
  }
  // The source itself is not changed.
  EXPECT_EQ(sys_attributes("ro.txt", 0, 0), ATTR_READ_ONLY | ATTR_ARCHIVE);
  EXPECT_EQ(stamp_of("ro.txt"), Stamp(0x1665, 0x6DBD));
}

// With combining set, begin_command leaves keep_stamp at 0, so neither the stamp nor the read-only
// bit of a source may reach the joined file.
TEST_F(EngineTest, JoinedDestinationGetsNoStampOrAttributes) {
  write_file("ro.txt", "read only");
  set_stamp("ro.txt", 0x1665, 0x6DBD);
  ASSERT_EQ(sys_attributes("ro.txt", ATTR_READ_ONLY | ATTR_ARCHIVE, 1), 0);
  begin_command(1, 1);
  Name dst("all.txt");
  // The same source goes in twice. A mark written after each source would show between the two
  // texts, but one is expected, at the very end.
  for (const char* source : {"ro.txt", "ro.txt"}) {
    Name src(source);
    ASSERT_EQ(open_source(src), 0);
    ASSERT_EQ(same_file(src, dst, 1), 0);
    ASSERT_EQ(transfer_source(src, dst), 0);
    EXPECT_EQ(copy_state.dst_open, 1);  // stays open for the next source
  }
  finish_open_destination(dst);
  EXPECT_EQ(read_file("all.txt"), "read onlyread only" + MARK);
  // Two sources joined count as one file, and the count is made when the destination is finished,
  // not per source.
  EXPECT_EQ(copy_state.files_copied, 1);
  EXPECT_EQ(sys_attributes("all.txt", 0, 0) & ATTR_READ_ONLY, 0);
  EXPECT_NE(stamp_of("all.txt"), Stamp(0x1665, 0x6DBD));
}

TEST_F(EngineTest, AFailedAttributeQueryGivesPlainAttributes) {
  // The query through the source's handle fails; or the host has no such
  // request, and the query by name fails. The word set after the copy's
  // close goes through its handle, or by name on a host without that.
  struct Case {
    std::int64_t by_handle;  // the query through the handle answers this
    bool by_name;            // the query by name is made, and fails
    bool finish_by_name;     // the host cannot finish a copy in one request
  };
  for (const Case c :
       {Case{-ERR_ACCESS_DENIED, false, false}, Case{-ERR_INVALID_FUNCTION, true, false},
        Case{-ERR_INVALID_FUNCTION, true, true}}) {
    SCOPED_TRACE(c.by_handle);
    // Each case gets a new program, tree and host, so that a fault planted on request number 1
    // meets the first such request of this case.
    TearDown();
    SetUp();
    write_file("src.txt", "text");
    host_->fail(Request::HandleAttributes, 1, c.by_handle);
    if (c.by_name) host_->fail(Request::Attributes, 1, -ERR_ACCESS_DENIED);
    if (c.finish_by_name) host_->fail(Request::FinishCopy, 1, -ERR_INVALID_FUNCTION);
    begin_command(1, 0);
    EXPECT_EQ(copy_file("src.txt", "dst.txt"), 0);
    EXPECT_EQ(copy_state.src_attrib, 0);
    EXPECT_EQ(host_->count(Request::Attributes), (c.by_name ? 1 : 0) + (c.finish_by_name ? 1 : 0));
    // Setting the attributes has to be the last request of the copy. If something else followed,
    // such as another close, the kind checked below would differ.
    const RequestRecord& set = host_->requests().back();
    ASSERT_EQ(set.kind, c.finish_by_name ? Request::Attributes : Request::FinishCopy);
    if (c.finish_by_name) {
      EXPECT_EQ(set.c, 1);
    }
    // Zero is the attribute word handed over: after a failed query no stray bits may be set on the
    // copy.
    EXPECT_EQ(set.b, 0);
    EXPECT_EQ(read_file("dst.txt"), "text" + MARK);
  }
}

TEST_F(EngineTest, AShortWriteAtTheThirdBlockLosesTheDestination) {
  const std::string source = pattern_bytes(4 * BLOCK + 10);
  for (std::uint16_t ascii : {0, 1}) {
    SCOPED_TRACE(ascii);
    write_file("src.dat", source);
    // A new record drops the faults and counts of the pass before, so that write number 3 is the
    // third write of this pass.
    new_record();
    // The third write claims 100 bytes of the 60416 asked for. Two blocks are already on disk by
    // then, so there is a partial destination to remove.
    host_->fail(Request::Write, 3, 100);
    host_->fail(Request::CopyRange, 0, -ERR_INVALID_FUNCTION);  // the buffer loop
    begin_command(ascii, 0);
    expect_copy_lost_to_full_disk(source);
  }
}

// An empty name and names with wildcards are turned down before the host is asked, and so without
// a message. The missing directory is found out by the host, whose error is shown. In all four
// cases the source must be closed and nothing counted.
TEST_F(EngineTest, ADestinationThatCannotBeCreated) {
  write_file("src.txt", "text");
  for (const char* destination : {"", "*.txt", "a?.txt", "nodir\\dst.txt"}) {
    SCOPED_TRACE(destination);
    host_->clear_output();
    begin_command(1, 0);
    EXPECT_EQ(copy_file("src.txt", destination), -1);
    EXPECT_NE(copy_state.dst_failed, 0);
    EXPECT_EQ(copy_state.src_open, 0);
    EXPECT_EQ(copy_state.dst_open, 0);
    // The backslash singles out the one case of the table that reaches the host, so the screen
    // must be empty exactly when there is none.
    EXPECT_EQ(copy_state.files_copied, 0);
    // Only a name that reached the host is reported.
    EXPECT_EQ(host_->screen().empty(), std::string(destination).find('\\') == std::string::npos);
  }
}

TEST_F(EngineTest, AFileThatCarriesAPasswordIsCreatedOverOnlyWithIt) {
  write_file("src.txt", "text");
  write_file("p.txt", "kept");
  const int fd = ::open(path("p.txt").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The password is stored on the file directly through its descriptor, so the test does not
  // depend on the engine to protect the file first.
  ASSERT_EQ(host::store_password(fd, "pw"), 0);
  ::close(fd);
  // The accepted case comes last because it replaces "kept". It also shows that case does not
  // matter: "PW" opens what was stored as "pw".
  const struct {
    const char* destination;
    int result;
    const char* screen;
    const char* content;
  } cases[] = {
      {"p.txt", -1, "Forkert l|sen\r\n", "kept"},
      {"p.txt;px", -1, "Forkert l|sen\r\n", "kept"},
      {"p.txt;PW", 0, "", "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    host_->clear_output();
    begin_command(0, 0);
    EXPECT_EQ(copy_file("src.txt", c.destination), c.result);
    EXPECT_EQ(host_->screen(), c.screen);
    EXPECT_EQ(read_file("p.txt"), c.content);
    EXPECT_EQ(copy_state.files_copied, c.result == 0 ? 1 : 0);
  }
}

TEST_F(EngineTest, AReadErrorAtTheSecondBlockLeavesNoPartialCopy) {
  // A destination of its own is removed and not counted; a joined one keeps
  // what was written, and the command completes it.
  for (std::uint16_t combining : {0, 1}) {
    SCOPED_TRACE(combining);
    const std::string source = pattern_bytes(3 * BLOCK);
    write_file("src.dat", source);
    // Requests are numbered across both passes, as the record is not renewed. The first pass uses
    // reads 1 and 2, so its fault is at 2; the second uses 3 and 4, so its fault is at 2 + 2 * 1 =
    // 4.
    host_->fail(Request::Read, 2 + 2 * combining, -ERR_FAIL_ON_INT24);  // the second read of each
    host_->fail(Request::CopyRange, 0, -ERR_INVALID_FUNCTION);          // the buffer loop
    begin_command(0, combining);
    Name src("src.dat");
    Name dst("dst.dat");
    ASSERT_EQ(open_source(src), 0);
    EXPECT_EQ(transfer_source(src, dst), -1);
    // dst_failed speaks of the destination's side. It stays 0 after a read error, and that is what
    // lets the finishing step complete a joined file instead of removing it.
    EXPECT_EQ(copy_state.dst_failed, 0);
    EXPECT_EQ(copy_state.src_open, 0);
    EXPECT_EQ(copy_state.dst_open, combining);
    std::string shown = host_->screen();
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown.find("Disk fuld"), std::string::npos);
    finish_open_destination(dst);
    EXPECT_EQ(copy_state.files_copied, combining);
    EXPECT_EQ(exists("dst.dat"), combining == 1);
    if (combining == 1) {
      // The first block was written before the error and is kept. No mark follows, since the copy
      // is binary.
      EXPECT_EQ(read_file("dst.dat"), source.substr(0, BLOCK));
    }
    host_->clear_output();
  }
}

TEST_F(EngineTest, ASourceThatAnotherOpenCanWriteIsRefused) {
  // Another open with write access, as another user's copy filling the
  // file: what it holds now is no copy, so the source is refused, once.
  write_file("src.txt", "shared text");
  std::int16_t writer = sys_open("src.txt", 0x02);
  ASSERT_GE(writer, 0);
  // The writer's own open is already in the record, so the listing below starts after it.
  std::size_t first = host_->requests().size();
  begin_command(1, 0);
  EXPECT_EQ(copy_file("src.txt", "dst.txt"), -2);
  // The writer is closed through the host because TearDown expects no open handles.
  sys_close(writer);
  EXPECT_EQ(host_->screen(), "Kan ikke udf|res\r\n");
  EXPECT_FALSE(exists("dst.txt"));
  std::string opens;
  for (std::size_t i = first; i < host_->requests().size(); ++i) {
    const RequestRecord& r = host_->requests()[i];
    if (r.kind != Request::Open) continue;
    // An open is listed by its first value, followed by '=' and the result when it failed.
    // Comparing the whole text thus proves that there was a single attempt and how it was
    // answered.
    opens += std::to_string(r.a) + (r.result < 0 ? "=" + std::to_string(r.result) : "") + " ";
  }
  EXPECT_EQ(opens, "32=-5 ");
  EXPECT_EQ(copy_state.src_open, 0);
}

TEST_F(EngineTest, ARefusedSourceIsNotOpenedAgain) {
  for (std::int16_t error : {-ERR_ACCESS_DENIED, -ERR_SHARING_VIOLATION}) {
    SCOPED_TRACE(error);
    write_file("src.txt", "text");
    const int opens = host_->count(Request::Open);
    // The fault is aimed at the next open, counted from those so far. A second attempt would not
    // meet it and would succeed, which the result and the count below would reveal.
    host_->fail(Request::Open, opens + 1, error);
    begin_command(1, 0);
    EXPECT_EQ(copy_file("src.txt", "dst.txt"), -2);
    EXPECT_EQ(host_->count(Request::Open), opens + 1);
    EXPECT_NE(host_->screen(), "");
    EXPECT_EQ(copy_state.src_open, 0);
    EXPECT_FALSE(exists("dst.txt"));
    host_->clear_output();
  }
}

class DeviceSource : public EngineTest {
  // This hook runs when the tree exists but before the host reads its settings, so the files can
  // be made here and the devices pointed at them.
  void extra_settings() override {
    write_file("aux.in", "");
    write_file("prn.out", "");
    setenv("VELTA_AUX", path("aux.in").c_str(), 1);
    setenv("VELTA_PRN", path("prn.out").c_str(), 1);
  }
};

TEST_F(DeviceSource, IsNotReadInBinaryMode) {
  for (const char* device : {"con", "aux:", "nul"}) {
    SCOPED_TRACE(device);
    host_->clear_output();
    begin_command(0, 0);
    int opens = host_->count(Request::Open);
    Name src(device);
    EXPECT_EQ(open_source(src), -1);
    EXPECT_EQ(host_->screen(), "Cannot do binary reads from a device\r\r\n");
    // The refusal rests on the name alone: the device is not even opened.
    EXPECT_EQ(host_->count(Request::Open), opens);
    // begin_command had set keep_stamp to 1 for a single copy; recognising a device as the source
    // clears it.
    EXPECT_EQ(copy_state.keep_stamp, 0);
    EXPECT_EQ(copy_state.src_open, 0);
  }
}

// Reading a device sets buf_size to 1, and the size is not restored between sources, so the plain
// file after it is read byte by byte too. The mark in the device's input ends that source, and
// "tail" is not copied.
TEST_F(DeviceSource, AuxIsReadOneByteAtATimeForTheRestOfTheCommand) {
  write_file("aux.in", "serial\r\n\x1Atail");
  write_file("file.txt", "abc");
  begin_command(1, 1);
  Name dst("got.txt");
  for (const char* source : {"aux", "file.txt"}) {
    Name src(source);
    ASSERT_EQ(open_source(src), 0) << source;
    ASSERT_EQ(transfer_source(src, dst), 0) << source;
  }
  finish_open_destination(dst);
  EXPECT_EQ(read_file("got.txt"), "serial\r\nabc" + MARK);
  EXPECT_EQ(copy_state.buf_size, 1);
  for (const RequestRecord& r : host_->requests())
    if (r.kind == Request::Read) {
      EXPECT_EQ(r.b, 1);
    }
  // The next command has its whole buffer again.
  begin_command(1, 0);
  EXPECT_EQ(copy_state.buf_size, BLOCK);
}

TEST_F(DeviceSource, ADeviceThatGivesNothingEnds) {
  write_file("aux.in", "");
  begin_command(1, 0);
  host_->fail(Request::Read, 0, 0);  // every read delivers 0 bytes
  EXPECT_EQ(copy_file("prn", "got.txt"), 0);
  // A device that delivers nothing has to count as ended. Waiting for a mark would keep the loop
  // reading for good, so a single read is demanded.
  EXPECT_EQ(host_->count(Request::Read), 1);
  EXPECT_EQ(read_file("got.txt"), MARK);
  EXPECT_EQ(copy_state.files_copied, 1);
}

TEST_F(DeviceSource, ADeviceDestinationGetsAMarkOnlyWithSlashA) {
  write_file("src.txt", "line\r\n");
  for (int dst_switches : {0, 1, 3}) {  // none, /a, /a /b
    write_file("prn.out", "");
    begin_command(1, 0, 0, static_cast<std::uint16_t>(dst_switches));
    EXPECT_EQ(copy_file("src.txt", "prn:"), 0);
    // A file would get the closing mark in ASCII mode without a switch; a device gets it on
    // request alone, and /b cancels even that request. For switches 3 the text therefore arrives
    // without a mark.
    EXPECT_EQ(read_file("prn.out"), dst_switches == SWITCH_A ? "line\r\n" + MARK : "line\r\n");
    EXPECT_EQ(copy_state.keep_stamp, 0);
    EXPECT_EQ(copy_state.files_copied, 1);
  }
  // No stamp and no attributes go to a device.
  for (const RequestRecord& r : host_->requests()) {
    // A third value of 1 marks a request that sets something. Queries of the source are allowed,
    // so they are not counted against the copy.
    EXPECT_FALSE(r.kind == Request::FileTime && r.c == 1);
    EXPECT_FALSE(r.kind == Request::Attributes && r.c == 1);
  }
}

}  // namespace
}  // namespace velta::testing
