// The copy command in-process, for the faults that real files cannot make:
// a memory block that the host refuses, a write that falls short in the
// middle of a join, the verify flag after a failing command, a text longer
// than any the host passes.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/host_settings.h"
#include "base/memory.h"
#include "command/driver.h"
#include "engine/copy_state.h"
#include "frame/main_loop.h"
#include "host/host.h"
#include "program_in_tree.h"
#include "test_host.h"

namespace velta::testing {
namespace {

const std::string COUNT_0 = "       0 Fil(er) kopieret\r\r\n";

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = std::make_unique<ProgramInTree>("velta-driver");
    ASSERT_TRUE(program_->ready());
    dir_ = program_->root();
    host_ = &program_->host();
  }

  void TearDown() override {
    host_ = nullptr;
    program_.reset();
  }

  // A fresh host and a fresh run: the state a program has when it starts.
  void start_host() {
    program_->restart();
    host_ = &program_->host();
  }

  // The command text is the caller's writable storage.
  void run(const std::string& command) {
    char text[256];
    ASSERT_LT(command.size(), sizeof text);
    std::memcpy(text, command.c_str(), command.size() + 1);
    copy_command(text);
  }

  void write_file(const std::string& name, const std::string& data) {
    std::ofstream(dir_ / name, std::ios::binary) << data;
  }
  std::string read_file(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool exists(const std::string& name) { return std::filesystem::exists(dir_ / name); }

  // The running number, among all writes, of the kth write to a file.
  int nth_file_write(int k) {
    int writes = 0;
    int to_files = 0;
    for (const RequestRecord& r : host_->requests()) {
      if (r.kind != Request::Write) continue;
      ++writes;
      if (r.a != STDOUT_HANDLE && ++to_files == k) return writes;
    }
    return 0;
  }

  std::unique_ptr<ProgramInTree> program_;
  std::filesystem::path dir_;
  TestHost* host_ = nullptr;
};

TEST_F(DriverTest, RefusedMemoryEndsTheCommandBeforeAnythingElse) {
  write_file("a.txt", "abc");
  host_->set_memory(TRANSFER_BUFFER_SIZE);  // less than the grown block needs
  run("a.txt b.txt /v");
  EXPECT_EQ(host_->screen(), "For lidt lager");
  EXPECT_FALSE(exists("b.txt"));
  EXPECT_EQ(host_->count(Request::SetVerify), 0);
  EXPECT_EQ(host_->count(Request::Open), 0);
  EXPECT_EQ(host_->count(Request::Create), 0);

  // The next command gets its buffer when the memory is there again.
  host_->set_memory(1u << 20);
  host_->clear_output();
  run("a.txt b.txt");
  EXPECT_EQ(host_->screen(), "       1 Fil(er) kopieret\r\r\n");
  EXPECT_EQ(read_file("b.txt"), "abc");
  EXPECT_EQ(host_->memory_paragraphs(), keep_paragraphs);
}

TEST_F(DriverTest, ShortWriteOnTheThirdBlockOfAJoinRemovesTheDestination) {
  // Blocks of a: one full and a short one; b: one. The third block is b's.
  const std::string a(TRANSFER_BUFFER_SIZE + 100, 'a');
  write_file("a", a);
  write_file("b", "bbb");
  write_file("c", "ccc");

  // A clean run tells which request is the third write to the destination.
  run("/v a+b+c d");
  const int third = nth_file_write(3);
  ASSERT_GT(third, 0);
  ASSERT_EQ(read_file("d"), a + "bbbccc\x1a");
  std::filesystem::remove(dir_ / "d");

  start_host();
  host_->fail(Request::Write, third, 1);
  run("/v a+b+c d");
  EXPECT_EQ(host_->screen(), "A\r\r\nB\r\r\n\r\r\nDisk fuld\r\r\n" + COUNT_0);
  EXPECT_FALSE(exists("d"));
  EXPECT_TRUE(host_->open_handles().empty());
  EXPECT_EQ(copy_state.dst_open, 0);
  EXPECT_EQ(copy_state.src_open, 0);
  EXPECT_EQ(host_->verify_flag(), 0);
  EXPECT_EQ(host_->memory_paragraphs(), keep_paragraphs);
}

void enter_break() { break_resume(0x100); }

TEST_F(DriverTest, ABreakRemovesTheDestinationAndASecondOneCannotStopThat) {
  const std::string a(2 * TRANSFER_BUFFER_SIZE + 100, 'a');
  write_file("a", a);
  // Breaks at requests counted from the command's first; the requests that
  // the command made.
  const auto broken_run = [&](const std::vector<int>& breaks) {
    start_host();
    host_->set_break_entry(&enter_break);
    host_->set_break(1);
    const int base = static_cast<int>(host_->requests().size());
    for (int k : breaks) host_->break_at_request(base + k);
    EXPECT_THROW(run("a d"), BreakUnwind);
    return std::vector<RequestRecord>(host_->requests().begin() + base, host_->requests().end());
  };
  // A break at the second write to d (or copy into it, by the kernel),
  // while the source and d are open.
  start_host();
  const int base = static_cast<int>(host_->requests().size());
  run("a d");
  int second_write = 0;
  int writes = 0;
  for (int k = base; k < static_cast<int>(host_->requests().size()); ++k) {
    const RequestRecord& r = host_->requests()[static_cast<std::size_t>(k)];
    const bool into_d =
        (r.kind == Request::Write && r.a != STDOUT_HANDLE) || r.kind == Request::CopyRange;
    if (into_d && ++writes == 2) {
      second_write = k - base + 1;
      break;
    }
  }
  ASSERT_GT(second_write, 0);
  std::filesystem::remove(dir_ / "d");

  const std::vector<RequestRecord> once = broken_run({second_write});
  EXPECT_FALSE(exists("d"));
  EXPECT_EQ(host_->break_flag(), 0);
  EXPECT_TRUE(host_->open_handles().empty());
  std::vector<int> breaks = {second_write};
  for (int k = second_write + 1; k <= static_cast<int>(once.size()); ++k) breaks.push_back(k);
  ASSERT_GE(breaks.size(), 4u) << "the break entry, both closes and the delete";

  // Another break at every request of the clean-up changes nothing.
  broken_run(breaks);
  EXPECT_FALSE(exists("d"));
  EXPECT_TRUE(host_->open_handles().empty());
  EXPECT_EQ(copy_state.dst_open, 0);
  EXPECT_EQ(copy_state.src_open, 0);
  EXPECT_EQ(read_file("a"), a);
}

TEST_F(DriverTest, VerifyFlagIsRestoredWhateverEndsTheCommand) {
  write_file("a.txt", "abc");
  struct Case {
    const char* command;
    std::uint16_t before;
  };
  // A search that finds nothing, a copy onto itself, a destination that
  // cannot be created, and a plain copy.
  const Case cases[] = {
      {"/v *.zzz x", 0},        {"/v *.zzz x", 1},     {"a.txt+ /v", 1},
      {"a.txt q\\r.txt /v", 0}, {"a.txt b.txt /v", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    start_host();
    host_->set_verify(c.before);
    const int before_sets = host_->count(Request::SetVerify);
    run(c.command);
    EXPECT_EQ(host_->verify_flag(), c.before);
    EXPECT_EQ(host_->count(Request::SetVerify) - before_sets, 2);
    EXPECT_TRUE(host_->open_handles().empty());
  }
}

TEST_F(DriverTest, DeclinedFilesAreClosed) {
  std::filesystem::create_directory(dir_ / "dir");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(name, name);
  host_->feed_keys("nnj");
  run("*.txt dir /c");
  EXPECT_EQ(host_->screen(),
            "A.TXT (j/n) ? n\r\nB.TXT (j/n) ? n\r\nC.TXT (j/n) ? j\r\n"
            "       1 Fil(er) kopieret\r\r\n");
  EXPECT_TRUE(host_->open_handles().empty());
  EXPECT_EQ(host_->count(Request::Open) + host_->count(Request::OpenFound),
            host_->count(Request::Close) + host_->count(Request::FinishCopy) - 1);
  EXPECT_EQ(read_file("dir/c.txt"), "c.txt");
  EXPECT_FALSE(exists("dir/a.txt"));
}

TEST_F(DriverTest, AFailedCreateStopsWithoutCounting) {
  write_file("a.txt", "abc");
  write_file("b.txt", "abc");
  // As the copy of its source, and by name where the host cannot.
  for (const Request failing : {Request::CreateCopy, Request::Create}) {
    SCOPED_TRACE(request_name(failing));
    host_->clear_output();
    if (failing == Request::Create) host_->fail(Request::CreateCopy, 0, -ERR_INVALID_FUNCTION);
    host_->fail(failing, 1, -ERR_ACCESS_DENIED);
    run("*.txt all.txt");
    EXPECT_EQ(host_->screen(), "A.TXT\r\r\nKan ikke udf|res\r\n" + COUNT_0);
    EXPECT_FALSE(exists("all.txt"));
    EXPECT_TRUE(host_->open_handles().empty());
  }
}

TEST_F(DriverTest, TextsLongerThanAnyTheHostPassesStayInTheirBuffers) {
  // A switch check on a bounded copy, and names that do not fit.
  run(std::string(200, 'x') + " b");
  EXPECT_EQ(host_->screen(), "Katalogsti ikke fundet\r\n" + COUNT_0);
  host_->clear_output();
  run("a " + std::string(150, 'y') + "/b");
  EXPECT_EQ(host_->screen(), "Katalogsti ikke fundet\r\n" + COUNT_0);
  EXPECT_EQ(host_->count(Request::Create), 0);
}

TEST_F(DriverTest, ASwitchCharacterEndingTheTextIsNoSwitch) {
  // Nothing is read past the NUL of a text that ends in the switch character.
  run("/");
  EXPECT_EQ(host_->screen(), "*.*\r\r\nFil ikke fundet\r\n" + COUNT_0);
}

TEST_F(DriverTest, AFailedCopyNeverRemovesAFileAnotherUserPutUnderItsName) {
  // The write to the destination falls short; just before the failed copy
  // is given up, another user moves a file of theirs onto its name (or
  // finishes a copy of their own there). Theirs stays.
  struct Case {
    const char* what;
    bool existed;
  };
  for (const Case c : {Case{"a new file", false}, Case{"a file copied over", true}}) {
    SCOPED_TRACE(c.what);
    start_host();
    for (const char* name : {"dst.txt", "theirs.txt"}) std::filesystem::remove(dir_ / name);
    write_file("src.txt", std::string(1000, 's'));
    if (c.existed) write_file("dst.txt", "the old content");
    host_->fail(Request::Write, 1, 10);
    host_->act_at(Request::Discard, 1, [this] {
      write_file("theirs.txt", "their file");
      std::filesystem::rename(dir_ / "theirs.txt", dir_ / "dst.txt");
    });
    run("src.txt /a dst.txt");
    EXPECT_EQ(host_->screen(), "\r\r\nDisk fuld\r\r\n" + COUNT_0);
    EXPECT_EQ(read_file("dst.txt"), "their file");
    EXPECT_EQ(host_->count(Request::Delete), 0) << "nothing is deleted by name";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dst.txt", "src.txt"}));
  }
}

}  // namespace
}  // namespace velta::testing
