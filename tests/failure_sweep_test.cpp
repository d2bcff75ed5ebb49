// Every host request of a command, failed in turn. Each command of the table
// runs once cleanly over a fresh tree of real files: it must leave the files
// that the table gives for it, and it counts the requests and gives the
// result to compare with. Then it runs once more for every request k and
// every error that fits it, with request k failing, and once with a break
// arriving at request k. After each run nothing may be lost:
// no handle open, the sources as they were, every destination either
// complete and counted or gone (or, for the user's own file that was being
// appended to, as it was), the count line exactly when the buffer was
// obtained, the verify flag and the memory block put back. A break leaves no
// destination half written.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/host_settings.h"
#include "base/memory.h"
#include "command/driver.h"
#include "engine/copy_state.h"
#include "frame/main_loop.h"
#include "host/host.h"
#include "program_in_tree.h"
#include "sweep_tree.h"
#include "test_host.h"

namespace velta::testing {
namespace {

namespace fs = std::filesystem;

const std::string COUNT_TEXT = " Fil(er) kopieret\r\r\n";

// A file that a clean run leaves new or changed: its content, and whether it
// carries the tree's old stamp (else it has a new one). Every other file
// stays as it was.
struct Made {
  std::string name;
  std::string content;
  bool old_stamp = false;
};

// A destination that carries its source's stamp: the tree's old one.
Made with_old_stamp(std::string name, std::string content) {
  return {.name = std::move(name), .content = std::move(content), .old_stamp = true};
}

struct SweepCase {
  const char* name;
  const char* command;
  int count;               // in a clean run; -1: the command is refused, no count line
  std::vector<Made> made;  // by a clean run
  const char* keys = "";
  // Several sources go into one destination: a source that is lost leaves
  // the others in it, and it is still counted.
  bool join = false;
  // Destinations that are the user's own file being appended to: never
  // removed, whatever fails.
  std::vector<std::string> keep = {};
  bool verify_on = false;
  // The destination is nul: what is copied leaves nothing to compare.
  bool no_files = false;
};

// The tree's content of a file; that up to its first end mark; bytes with bit
// 7 cleared.
std::string tree(const std::string& name) {
  for (const auto& [file, content] : sweep_files())
    if (file == name) return content;
  return "<" + name + " is no file of the tree>";
}
std::string text_of(const std::string& name) {
  const std::string content = tree(name);
  return content.substr(0, content.find('\x1a'));
}
std::string seven_bits(std::string bytes) {
  for (char& c : bytes) c = static_cast<char>(c & 0x7F);
  return bytes;
}
const std::string MARK = "\x1a";

// prn and aux stand for ordinary files of the tree: prn.out is written at its
// end like a spool, aux.in read as a device.
const SweepCase kCases[] = {
    {.name = "Plain",
     .command = "a.txt b.out",
     .count = 1,
     .made = {with_old_stamp("b.out", tree("a.txt"))}},
    {.name = "PlainVerify",
     .command = "a.txt b.out /v",
     .count = 1,
     .made = {with_old_stamp("b.out", tree("a.txt"))}},
    {.name = "PlainVerifyAlreadyOn",
     .command = "a.txt b.out /v",
     .count = 1,
     .made = {with_old_stamp("b.out", tree("a.txt"))},
     .verify_on = true},
    {.name = "ThreeBlocks",
     .command = "big.bin big.cpy",
     .count = 1,
     .made = {with_old_stamp("big.cpy", tree("big.bin"))}},
    {.name = "AsciiCutAtMark",
     .command = "/a b.txt b.cut",
     .count = 1,
     .made = {with_old_stamp("b.cut", text_of("b.txt") + MARK)}},
    {.name = "WildcardIntoDirectory",
     .command = "*.txt dir",
     .count = 3,
     .made = {with_old_stamp("dir/a.txt", tree("a.txt")),
              with_old_stamp("dir/b.txt", tree("b.txt")),
              with_old_stamp("dir/c.txt", tree("c.txt"))}},
    {.name = "WildcardToPattern",
     .command = "*.txt *.bak",
     .count = 3,
     .made = {with_old_stamp("a.bak", tree("a.txt")), with_old_stamp("b.bak", tree("b.txt")),
              with_old_stamp("c.bak", tree("c.txt"))}},
    {.name = "DirectoryIntoCurrent",
     .command = "dir",
     .count = 2,
     .made = {with_old_stamp("a.txt", tree("dir/a.txt")),
              with_old_stamp("old.txt", tree("dir/old.txt"))}},
    {.name = "WildcardIntoDrive",
     .command = "dir\\*.* d:",
     .count = 2,
     .made = {with_old_stamp("ddrive/a.txt", tree("dir/a.txt")),
              with_old_stamp("ddrive/old.txt", tree("dir/old.txt"))}},
    {.name = "WildcardJoin",
     .command = "*.txt all.txt",
     .count = 1,
     .made = {{"all.txt", tree("a.txt") + text_of("b.txt") + tree("c.txt") + MARK}},
     .join = true},
    {.name = "DirectoryJoin",
     .command = "dir j.out",
     .count = 1,
     .made = {{"j.out", tree("dir/a.txt") + tree("dir/old.txt") + MARK}},
     .join = true},
    {.name = "Join",
     .command = "a.txt+b.txt c.out",
     .count = 1,
     .made = {{"c.out", tree("a.txt") + text_of("b.txt") + MARK}},
     .join = true},
    {.name = "JoinMissingSource",
     .command = "a.txt+nofile.txt+b.txt j.out",
     .count = 1,
     .made = {{"j.out", tree("a.txt") + MARK}},
     .join = true},
    {.name = "JoinBinaryThreeBlocks",
     .command = "/b a.txt+big.bin+b.txt j.bin /v",
     .count = 1,
     .made = {{"j.bin", tree("a.txt") + tree("big.bin") + tree("b.txt")}},
     .join = true},
    {.name = "JoinIntoCurrent",
     .command = "dir\\old.txt+a.txt",
     .count = 1,
     .made = {{"old.txt", tree("dir/old.txt") + tree("a.txt") + MARK}},
     .join = true},
    {.name = "Append",
     .command = "a.txt+b.txt",
     .count = 1,
     .made = {{"a.txt", tree("a.txt") + text_of("b.txt") + MARK}},
     .join = true,
     .keep = {"a.txt"}},
    {.name = "AppendBinaryBig",
     .command = "/b big.bin+a.txt",
     .count = 1,
     .made = {{"big.bin", tree("big.bin") + tree("a.txt")}},
     .join = true,
     .keep = {"big.bin"}},
    // Over the bytes after b.txt's mark: those the append does not reach stay.
    {.name = "AppendOverATail",
     .command = "b.txt+a.txt",
     .count = 1,
     .made = {{"b.txt",
               text_of("b.txt") + tree("a.txt") + MARK +
                   tree("b.txt").substr(text_of("b.txt").size() + tree("a.txt").size() + 1)}},
     .join = true,
     .keep = {"b.txt"}},
    {.name = "AppendBigBinary",
     .command = "/b a.txt+big.bin /v",
     .count = 1,
     .made = {{"a.txt", tree("a.txt") + tree("big.bin")}},
     .join = true,
     .keep = {"a.txt"}},
    {.name = "WildcardJoinOntoFirst",
     .command = "*.lst all.lst",
     .count = 1,
     .made = {{"all.lst", text_of("all.lst") + tree("m.lst") + MARK}},
     .join = true,
     .keep = {"all.lst"}},
    {.name = "WildcardJoinMeetsDestination",
     .command = "*.lst m.lst",
     .count = 1,
     .made = {{"m.lst", text_of("all.lst") + MARK}},
     .join = true},
    {.name = "ConfirmJoinDeclinesDestination",
     .command = "/c *.lst m.lst",
     .count = 1,
     .made = {{"m.lst", text_of("all.lst") + MARK}},
     .keys = "jn",
     .join = true},
    {.name = "PerFileJoinIntoDirectory",
     .command = "*.a+*.b dir",
     .count = 2,
     .made = {{"dir/x.a", tree("x.a") + tree("x.b") + MARK}, {"dir/y.a", tree("y.a") + MARK}},
     .join = true},
    {.name = "PerFileJoinToPattern",
     .command = "*.a+*.b *.all /v",
     .count = 2,
     .made = {{"x.all", tree("x.a") + tree("x.b") + MARK}, {"y.all", tree("y.a") + MARK}},
     .join = true},
    {.name = "RenewAll",
     .command = "*.txt+,,",
     .count = 3,
     .made = {{"a.txt", tree("a.txt")}, {"b.txt", tree("b.txt")}, {"c.txt", tree("c.txt")}}},
    {.name = "RenewOne", .command = "a.txt+,,", .count = 1, .made = {{"a.txt", tree("a.txt")}}},
    {.name = "ToNul", .command = "a.txt nul", .count = 1, .made = {}, .no_files = true},
    {.name = "FromNul", .command = "nul n.out", .count = 1, .made = {{"n.out", MARK}}},
    {.name = "ToPrinter",
     .command = "a.txt prn",
     .count = 1,
     .made = {{"prn.out", tree("prn.out") + tree("a.txt")}}},
    {.name = "JoinToPrinter",
     .command = "a.txt+b.txt prn",
     .count = 1,
     .made = {{"prn.out", tree("prn.out") + tree("a.txt") + text_of("b.txt")}},
     .join = true},
    {.name = "FromAux",
     .command = "aux aux.out",
     .count = 1,
     .made = {{"aux.out", text_of("aux.in") + MARK}}},
    {.name = "ConfirmSome",
     .command = "/c *.txt dir",
     .count = 2,
     .made = {with_old_stamp("dir/a.txt", tree("a.txt")),
              with_old_stamp("dir/c.txt", tree("c.txt"))},
     .keys = "jnj"},
    {.name = "ConfirmDeclined", .command = "/c a.txt b.out", .count = 0, .made = {}, .keys = "n"},
    {.name = "ConfirmJoin",
     .command = "/c *.txt all.txt",
     .count = 1,
     .made = {{"all.txt", text_of("b.txt") + tree("c.txt") + MARK}},
     .keys = "njj",
     .join = true},
    {.name = "SelfOtherSpelling", .command = "a.txt .\\a.txt", .count = 0, .made = {}},
    {.name = "SelfPlus", .command = "a.txt+", .count = 0, .made = {}},
    {.name = "SelfWildcard", .command = "*.txt", .count = 0, .made = {}},
    {.name = "ClearBit7",
     .command = "big.bin big.z /z",
     .count = 1,
     .made = {with_old_stamp("big.z", seven_bits(tree("big.bin")))}},
    {.name = "RefusedCount", .command = "a b c", .count = -1, .made = {}},
};

// In a failure's message, the case as its command.
void PrintTo(const SweepCase& c, std::ostream* out) { *out << "'" << c.command << "'"; }

enum class Mode { None, Fail, Break };

struct Fault {
  Mode mode = Mode::None;
  int k = 0;  // the request, counted from the command's first
  std::int64_t result = 0;
  RequestRecord request{Request::GetDrive};  // request k as the clean run made it
};

struct RunResult {
  Snapshot before;
  Snapshot after;
  std::vector<std::string> writes;
  std::vector<RequestRecord> requests;  // the command's own, in order
  std::set<std::int16_t> open_handles;
  bool broken = false;
  std::uint16_t verify = 0;
  std::uint16_t paragraphs = 0;
  std::uint16_t dst_open = 0;
  std::uint16_t src_open = 0;
};

void enter_break() { break_resume(0x100); }

class FailureSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  // One run of the command over a fresh tree, with at most one fault.
  RunResult run(const SweepCase& c, const Fault& fault) {
    RunResult out;
    ProgramInTree program("velta-sweep", lay_out_tree, {.break_entry = &enter_break});
    if (!program.ready()) return out;
    const fs::path root = program.root();
    TestHost& host = program.host();
    if (c.verify_on) host.set_verify(1);
    host.feed_keys(c.keys);

    out.before = take_snapshot(root);
    const std::size_t base = host.requests().size();
    const int number = static_cast<int>(base) + fault.k;
    if (fault.mode == Mode::Fail) host.fail_request(number, fault.result);
    if (fault.mode == Mode::Break) host.break_at_request(number);

    char text[128];
    std::strncpy(text, c.command, sizeof text - 1);
    text[sizeof text - 1] = '\0';
    try {
      copy_command(text);
    } catch (const BreakUnwind&) {
      out.broken = true;
    }

    out.requests.assign(host.requests().begin() + static_cast<std::ptrdiff_t>(base),
                        host.requests().end());
    out.writes = host.writes();
    out.open_handles = host.open_handles();
    out.verify = host.verify_flag();
    out.paragraphs = host.memory_paragraphs();
    out.dst_open = copy_state.dst_open;
    out.src_open = copy_state.src_open;
    // What the process's end would close, or what a failed close left open.
    for (std::int16_t handle : out.open_handles) program.linux_host().close(handle);
    out.after = take_snapshot(root);
    return out;
  }
};

// The count of the count line, and whether its text followed; -1 without one.
struct CountLine {
  int count = -1;
  bool whole = false;
  int write_index = -1;  // among the writes, the number's
};

CountLine find_count_line(const std::vector<std::string>& writes) {
  CountLine line;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const std::string& w = writes[i];
    if (w.size() != 8 || w.back() == ' ' || w.find_first_not_of(" 0123456789") != std::string::npos)
      continue;
    line.count = std::stoi(w);
    line.whole = i + 1 < writes.size() && writes[i + 1] == COUNT_TEXT;
    line.write_index = static_cast<int>(i);
  }
  return line;
}

// The errors that fit a request, as the host could answer it. Requests that
// cannot fail (the flags, the clock, the drive) are left alone.
std::vector<std::int64_t> errors_for(const RequestRecord& r) {
  switch (r.kind) {
    case Request::Create:
      return {-ERR_PATH_NOT_FOUND, -ERR_ACCESS_DENIED, -ERR_SHARING_VIOLATION};
    case Request::Open:
      return {-ERR_FILE_NOT_FOUND, -ERR_ACCESS_DENIED, -ERR_SHARING_VIOLATION};
    case Request::Read:
      return {-ERR_ACCESS_DENIED, -ERR_FAIL_ON_INT24};
    case Request::Write:
      // A short count is how a full disk shows.
      if (r.a == STDOUT_HANDLE || r.b == 0) return {-ERR_FAIL_ON_INT24};
      return {r.b / 2, -ERR_FAIL_ON_INT24};
    case Request::Close:
      return {-ERR_INVALID_HANDLE};
    case Request::Delete:
      return {-ERR_ACCESS_DENIED, -ERR_SHARING_VIOLATION};
    case Request::Seek:
      return {-ERR_FAIL_ON_INT24};
    case Request::Attributes:
      return {-ERR_FILE_NOT_FOUND, -ERR_PATH_NOT_FOUND, -ERR_ACCESS_DENIED};
    case Request::FindFirst:
      return {-ERR_FILE_NOT_FOUND, -ERR_PATH_NOT_FOUND};
    case Request::FindNext:
      return {-ERR_NO_MORE_FILES, -ERR_FAIL_ON_INT24};
    case Request::FileTime:
      return {-ERR_INVALID_HANDLE, -ERR_FAIL_ON_INT24};
    case Request::Resize:
      return {-ERR_NOT_ENOUGH_MEMORY};
    case Request::SameFile:
      return {-1};
    case Request::CopyRange:
      // Refused (the buffer takes over), a disk full at once or after a
      // block, an error.
      return {-ERR_INVALID_FUNCTION, 0, 60416, -ERR_FAIL_ON_INT24};
    // A request by handle that the host cannot serve is made by name
    // instead; one that fails answers as its request by name would.
    case Request::OpenFound:
      return {-ERR_INVALID_FUNCTION, -ERR_FILE_NOT_FOUND, -ERR_ACCESS_DENIED,
              -ERR_SHARING_VIOLATION};
    case Request::SameHandles:
      return {-ERR_INVALID_FUNCTION, -ERR_FAIL_ON_INT24};
    case Request::HandleAttributes:
      return {-ERR_INVALID_FUNCTION, -ERR_ACCESS_DENIED};
    case Request::FinishCopy:
      return {-ERR_INVALID_FUNCTION, -ERR_ACCESS_DENIED, -ERR_FAIL_ON_INT24};
    case Request::CreateCopy:
      return {-ERR_INVALID_FUNCTION, -ERR_PATH_NOT_FOUND, -ERR_ACCESS_DENIED,
              -ERR_SHARING_VIOLATION};
    case Request::FoundIsOpen:
      return {-ERR_INVALID_FUNCTION, -ERR_FAIL_ON_INT24};
    default:
      return {};
  }
}

std::string describe(const SweepCase& c, const Fault& f) {
  std::ostringstream text;
  text << "'" << c.command << "': ";
  if (f.mode == Mode::None) return text.str() + "clean run";
  text << (f.mode == Mode::Break ? "break at" : "failing") << " request " << f.k << " ("
       << request_name(f.request.kind);
  if (!f.request.name.empty()) text << " " << f.request.name;
  if (f.request.kind == Request::Write || f.request.kind == Request::Read ||
      f.request.kind == Request::CopyRange)
    text << " handle " << f.request.a << " count " << f.request.b;
  text << ")";
  if (f.mode == Mode::Fail) text << " with " << f.result;
  return text.str();
}

// The requests of a run, one a line, for VELTA_SWEEP_TRACE.
std::string trace(const RunResult& run) {
  std::ostringstream text;
  int k = 0;
  for (const RequestRecord& r : run.requests) {
    text << "\n  " << ++k << " " << request_name(r.kind) << " '" << r.name << "'";
    if (!r.name2.empty()) text << " '" << r.name2 << "'";
    text << " a=" << r.a << " b=" << r.b << " c=" << r.c << " -> " << r.result;
  }
  return text.str();
}

// What a destination holds when the write of its closing mark failed: the
// clean result less the mark, at the end or (appended over bytes that
// followed an earlier mark) in the middle, where the byte it replaced stays.
// A short count of 0 reaches the host as a write of nothing, which cuts the
// file there.
bool lacks_only_the_mark(const std::string& content, const std::string& clean) {
  if (content.size() < clean.size() && clean[content.size()] == '\x1a' &&
      clean.compare(0, content.size(), content) == 0) {
    return true;
  }
  if (content.size() != clean.size()) return false;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if (content[i] == clean[i]) continue;
    if (clean[i] != '\x1a' || ++differ > 1) return false;
  }
  return differ == 1;
}

std::string screen_of(const std::vector<std::string>& writes) {
  std::string screen;
  for (const std::string& w : writes) screen += w;
  return screen;
}

// Whether the faulty run wrote a message that the clean run did not.
bool reported_more(const RunResult& run, const RunResult& clean) {
  std::multiset<std::string> expected(clean.writes.begin(), clean.writes.end());
  for (const std::string& w : run.writes) {
    auto it = expected.find(w);
    if (it == expected.end()) return true;
    expected.erase(it);
  }
  return false;
}

class Checker {
 public:
  Checker(const SweepCase& c, const RunResult& clean, const Fault& f, const RunResult& run)
      : c_(c), clean_(clean), f_(f), run_(run) {}

  std::vector<std::string> problems() {
    check_state();
    check_files();
    return problems_;
  }

 private:
  void problem(const std::string& text) { problems_.push_back(text); }

  bool fault_is(Request kind) const { return f_.mode == Mode::Fail && f_.request.kind == kind; }
  bool fault_on_console() const {
    return fault_is(Request::Write) && f_.request.a == STDOUT_HANDLE;
  }

  void check_state() {
    const CountLine line = find_count_line(run_.writes);
    const CountLine clean_line = find_count_line(clean_.writes);
    if (run_.broken) {
      // Abandoned where it stands: a count line only if it was out before.
      const bool was_out = clean_line.count >= 0 && f_.k > text_request_index(clean_line);
      if (line.whole != was_out) problem(was_out ? "count line lost" : "count line after a break");
      // The source and the destination were closed on the way out.
      if (run_.dst_open != 0 || run_.src_open != 0) problem("an open flag was left set");
      return;
    }
    if (f_.mode == Mode::Break) problem("the break did not end the command");
    std::set<std::int16_t> open = run_.open_handles;
    // A close that failed (the one of a finished copy too) leaves its
    // handle with the host.
    if (fault_is(Request::Close) || fault_is(Request::FinishCopy)) {
      open.erase(static_cast<std::int16_t>(f_.request.a));
    }
    if (!open.empty()) problem("a handle was left open");
    if (run_.dst_open != 0 || run_.src_open != 0) problem("an open flag was left set");
    if (run_.verify != (c_.verify_on ? 1 : 0)) problem("verify flag not restored");
    const bool shrink_failed = fault_is(Request::Resize) && f_.request.a == keep_paragraphs;
    if (run_.paragraphs != keep_paragraphs && !shrink_failed) problem("memory block not shrunk");

    const bool grow_failed = fault_is(Request::Resize) && f_.request.a == full_paragraphs;
    const bool expected = clean_line.count >= 0 && !grow_failed;
    // A write of the count line itself may be the one that failed.
    if (line.whole != expected && !fault_on_console()) {
      problem(expected ? "no count line" : "a count line without the buffer");
    }
    count_ = line.count;
  }

  // The request number of the clean run's count text.
  int text_request_index(const CountLine& line) const {
    int seen = -1;
    for (std::size_t i = 0; i < clean_.requests.size(); ++i) {
      const RequestRecord& r = clean_.requests[i];
      if (r.kind != Request::Write || r.a != STDOUT_HANDLE) continue;
      if (++seen == line.write_index + 1) return static_cast<int>(i) + 1;
    }
    return static_cast<int>(clean_.requests.size()) + 1;
  }

  void check_files() {
    std::set<std::string> names;
    for (const Snapshot* s : {&run_.before, &run_.after, &clean_.after})
      for (const auto& [name, state] : *s) names.insert(name);
    Counted counted;
    for (const std::string& name : names) {
      const auto pre = find_file(run_.before, name);
      const auto base = find_file(clean_.after, name);
      const auto aft = find_file(run_.after, name);
      const bool destination = pre != base;
      if (!destination) {
        // In another form a source may become the file joined onto; it may
        // gain bytes then, never lose them.
        const bool grew = nature_changed() && pre && aft &&
                          aft->content.compare(0, pre->content.size(), pre->content) == 0;
        if (aft != pre && !grew) problem(name + ": a file that is no destination changed");
        if (grew && aft != pre) ++counted.high;
        continue;
      }
      if (run_.broken) {
        check_broken_destination(name, pre, base, aft);
      } else {
        const Counted one = check_destination(name, pre, base, aft);
        counted.low += one.low;
        counted.high += one.high;
      }
    }
    if (run_.broken || count_ < 0) return;
    if (c_.no_files) counted = {0, c_.count};
    // A file copied onto itself when the host could not tell is rewritten
    // with its own bytes, and counted.
    if (fault_is(Request::SameFile)) ++counted.high;
    // In another form a destination may be filled more than once.
    if (nature_changed()) return;
    if (count_ < counted.low || count_ > counted.high) {
      problem("count line says " + std::to_string(count_) + ", the files show " +
              std::to_string(counted.low) +
              (counted.high != counted.low ? " to " + std::to_string(counted.high) : ""));
    }
  }

  bool kept(const std::string& name) const {
    for (const std::string& k : c_.keep)
      if (k == name) return true;
    return false;
  }

  // The host answered a question about the nature of a name (a file, or a
  // place that holds files) otherwise than it answers the same question
  // later in the command: the command may take another form, with results
  // of its own. Only the query of a source just opened is no such question.
  bool nature_changed() const {
    if (!fault_is(Request::Attributes) || f_.request.c != 0) return false;
    const std::size_t before = static_cast<std::size_t>(f_.k) - 1;
    return before == 0 || clean_.requests[before - 1].kind != Request::FileTime;
  }

  // How many of the count one destination accounts for: a range where the
  // files cannot tell.
  struct Counted {
    int low = 0;
    int high = 0;
  };

  Counted check_destination(const std::string& name, const std::optional<FileState>& pre,
                            const std::optional<FileState>& base,
                            const std::optional<FileState>& aft) {
    constexpr Counted kNo{0, 0};
    constexpr Counted kYes{1, 1};
    constexpr Counted kEither{0, 1};
    if (pre && base && pre->content == base->content) {
      // Only its date renewed.
      if (!aft || aft->content != pre->content) {
        problem(name + ": content changed by a date renewal");
        return kNo;
      }
      return aft->mtime != pre->mtime ? kYes : kNo;
    }
    if (aft && kept(name) && aft->content.empty() && !pre->content.empty()) {
      problem(name + ": the file appended to was emptied");
      return kNo;
    }
    if (nature_changed()) {
      if (!aft && kept(name)) problem(name + ": the file appended to was removed");
      return aft == pre ? kNo : kEither;
    }
    if (aft.has_value() == pre.has_value() && (!aft || aft->content == pre->content)) {
      // Appending nothing leaves the content as it was; so does a failed
      // append. A file copied onto itself when the host could not tell is
      // rewritten with its own bytes.
      if (aft && (kept(name) || fault_is(Request::SameFile))) return kEither;
      return kNo;
    }
    if (!aft) {
      if (kept(name)) problem(name + ": the file appended to was removed");
      return kNo;
    }
    // A destination whose close fails is a failed copy, all its bytes
    // written (the close a fault answered is made after the run); so is one
    // whose finish, which closes it, fails.
    if (fault_is(Request::Close) || fault_is(Request::FinishCopy)) return kEither;
    if (base && aft->content == base->content) return kYes;
    const bool mark_failed =
        fault_is(Request::Write) && f_.request.a != STDOUT_HANDLE && f_.request.b == 1;
    if (base && mark_failed && lacks_only_the_mark(aft->content, base->content)) return kYes;
    // A join whose first sources are lost may start on the destination's own
    // content, as when the destination is the first file found.
    const std::string whole = (c_.join && pre ? pre->content : "") + (base ? base->content : "");
    if (!base || !is_subsequence(aft->content, whole)) {
      problem(name + ": holds bytes that a clean run does not write");
      return kNo;
    }
    // Output that reached the printer stays there, completed or not.
    if (name == "prn.out") return kEither;
    // A join keeps what it got when a source is lost, once that is said; a
    // search that the host ends early has nothing more to say.
    const bool listing_ended = fault_is(Request::FindNext) && f_.result == -ERR_NO_MORE_FILES;
    if (c_.join && (listing_ended || reported_more(run_, clean_))) return kYes;
    // A destination that the host would not close or delete stays behind.
    if (fault_is(Request::Delete) || fault_is(Request::Close) || fault_is(Request::FinishCopy)) {
      return kNo;
    }
    problem(name + ": a partial destination was kept (" + std::to_string(aft->content.size()) +
            " of " + std::to_string(base->content.size()) + " bytes)");
    return kNo;
  }

  // A break is a failure of the destination being written: it is gone, or,
  // the user's own file appended to, as it was. One that was finished before
  // the break stays whole, and what reached the printer stays there.
  void check_broken_destination(const std::string& name, const std::optional<FileState>& pre,
                                const std::optional<FileState>& base,
                                const std::optional<FileState>& aft) {
    if (!aft) {
      if (pre && kept(name)) problem(name + ": the file appended to was removed");
      return;
    }
    if (pre && aft->content == pre->content) return;
    if (base && aft->content == base->content) return;
    const bool printed = name == "prn.out" && base &&
                         base->content.compare(0, aft->content.size(), aft->content) == 0;
    if (!printed) problem(name + ": a break left it half written");
  }

  const SweepCase& c_;
  const RunResult& clean_;
  const Fault& f_;
  const RunResult& run_;
  int count_ = -1;
  std::vector<std::string> problems_;
};

TEST_P(FailureSweep, NothingIsLostWhateverFails) {
  const SweepCase& c = GetParam();
  const RunResult clean = run(c, {});
  ASSERT_FALSE(clean.broken);
  {
    // The clean run is right to begin with.
    const CountLine line = find_count_line(clean.writes);
    ASSERT_EQ(line.count, c.count) << screen_of(clean.writes);
    Fault none;
    Checker checker(c, clean, none, clean);
    for (const std::string& p : checker.problems()) ADD_FAILURE() << describe(c, none) << ": " << p;
    // Its files are the table's: those it makes, and every other as it was.
    std::set<std::string> names;
    for (const Snapshot* s : {&clean.before, &clean.after})
      for (const auto& [name, state] : *s) names.insert(name);
    for (const Made& m : c.made) {
      names.erase(m.name);
      const auto file = find_file(clean.after, m.name);
      if (!file) {
        ADD_FAILURE() << describe(c, none) << ": " << m.name << " was not made";
        continue;
      }
      EXPECT_EQ(file->content, m.content) << describe(c, none) << ": " << m.name;
      EXPECT_EQ(file->mtime == kTreeStamp, m.old_stamp) << describe(c, none) << ": " << m.name;
    }
    for (const std::string& name : names) {
      EXPECT_EQ(find_file(clean.after, name), find_file(clean.before, name))
          << describe(c, none) << ": " << name << " changed";
    }
  }

  int failures = 0;
  int runs = 0;
  const int requests = static_cast<int>(clean.requests.size());
  for (Mode mode : {Mode::Fail, Mode::Break}) {
    for (int k = 1; k <= requests; ++k) {
      const RequestRecord& request = clean.requests[static_cast<std::size_t>(k - 1)];
      std::vector<std::int64_t> results =
          mode == Mode::Break ? std::vector<std::int64_t>{0} : errors_for(request);
      for (std::int64_t result : results) {
        Fault fault{mode, k, result, request};
        const RunResult faulty = run(c, fault);
        ++runs;
        Checker checker(c, clean, fault, faulty);
        for (const std::string& p : checker.problems()) {
          if (++failures <= 20) {
            ADD_FAILURE() << describe(c, fault) << ": " << p
                          << "\n  output: " << screen_of(faulty.writes)
                          << (::getenv("VELTA_SWEEP_TRACE") != nullptr ? trace(faulty) : "");
          }
        }
      }
    }
  }
  std::cout << "[ sweep    ] '" << c.command << "': " << requests << " requests, " << runs
            << " faulty runs\n";
}

INSTANTIATE_TEST_SUITE_P(Commands, FailureSweep, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velta::testing
