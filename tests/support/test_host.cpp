/*
 * Stands between the program and an inner host, or alone without one, recording requests and
 * striking the planned ones with faults. A request starts in begin, which files the record, runs
 * the actions due and returns the strike, if any; the request then answers from the fault, the
 * inner host or the test host's own state, and finish stores the result where there is one. Screen
 * output, keys, lines, the clock, verify state, version and memory size are the test host's own
 * unless everything is passed on to an inner host. The handles that the inner host opened are
 * tracked in open_handles_.
 */
#include "test_host.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velta::testing {

namespace {

// One row per request, in the order of Request.
struct RequestInfo {
  const char* name;
  bool can_fail;   // a real host can answer it with an error
  bool has_count;  // it carries a count that can fall short
};
// Indexed by the value of Request, so a new kind needs its row at the same place. The assertion
// below checks only the number of rows, not their order.
constexpr RequestInfo kRequests[] = {
    {"get_drive", false, false},
    {"create", true, false},
    {"open", true, false},
    {"close", true, false},
    {"read", true, true},
    {"write", true, true},
    {"delete", true, false},
    {"seek", true, false},
    {"attributes", true, false},
    {"exit", false, false},
    {"find_first", true, false},
    {"find_next", true, false},
    {"file_time", true, false},
    {"get_date", false, false},
    {"get_time", false, false},
    {"switch_char", false, false},
    {"set_verify", false, false},
    {"get_verify", false, false},
    {"set_break", false, false},
    {"call", false, false},
    {"host_version", false, false},
    {"resize", true, false},
    {"set_break_entry", false, false},
    {"same_file", true, false},
    {"copy_range", true, true},
    {"discard", false,
     false},  // failed only when asked by kind: a handle it kept would be closed whole
    {"open_found", true, false},
    {"same_handles", true, false},
    {"handle_attributes", true, false},
    {"finish_copy", true, false},
    {"create_copy", true, false},
    {"found_is_open", true, false},
};
// Holds only while FoundIsOpen is the last enumerator; a kind added after it must take its place
// here.
constexpr int kRequestKinds = static_cast<int>(Request::FoundIsOpen) + 1;
static_assert(std::size(kRequests) == kRequestKinds, "a row for every request");

const RequestInfo& info(Request kind) { return kRequests[static_cast<int>(kind)]; }

}  // namespace

const char* request_name(Request kind) { return info(kind).name; }
bool can_fail(Request kind) { return info(kind).can_fail; }
bool has_count(Request kind) { return info(kind).has_count; }

TestHost::TestHost(Host* inner) : inner_(inner), per_kind_(kRequestKinds, 0) {}

// nth counts the requests of this kind from 1, and 0 strikes each of them: fail(Request::Read, 2,
// r) leaves the first read alone and strikes the second.
void TestHost::fail(Request kind, int nth, std::int64_t result) {
  faults_.push_back({kind, nth, 0, Effect::Answer, result});
}
// number counts requests of all kinds from 1. GetDrive only fills the field, since begin ignores
// the kind of a fault that has a number.
void TestHost::fail_request(int number, std::int64_t result) {
  faults_.push_back({Request::GetDrive, 0, number, Effect::Answer, result});
}
// A counted request gets half its count; another kind that can fail is answered with 0 and does
// not reach the inner host.
void TestHost::short_count_at_request(int number) {
  faults_.push_back({Request::GetDrive, 0, number, Effect::HalfCount, 0});
}
// The action runs after the request is recorded and before its faults are looked up, so it can
// change files just ahead of the inner host's work, or plan a fault for this same request. It must
// not add actions: begin is walking that list. Unlike for a fault, an nth of 0 matches no request.
void TestHost::act_at(Request kind, int nth, std::function<void()> action) {
  actions_.push_back({kind, nth, std::move(action)});
}
// Calls the break entry before the request is carried out, provided that an entry is set and break
// checking is on at that moment.
void TestHost::break_at(Request kind, int nth) {
  faults_.push_back({kind, nth, 0, Effect::Break, 0});
}
void TestHost::break_at_request(int number) {
  faults_.push_back({Request::GetDrive, 0, number, Effect::Break, 0});
}

void TestHost::feed_line(const std::string& line) { lines_.push_back(line); }
void TestHost::feed_keys(const std::string& keys) { keys_ += keys; }
// Forgets the output alone; records, counts per kind and planned faults stay, so request numbers
// run on.
void TestHost::clear_output() {
  writes_.clear();
  screen_.clear();
}
void TestHost::set_clock(SysDate date, SysTime time) {
  date_ = date;
  time_ = time;
}

// Includes the requests that a fault answered, as begin counts before it looks for faults.
int TestHost::count(Request kind) const { return per_kind_[static_cast<int>(kind)]; }

// The record is filed before anything else, so its number is the size of the list from then on;
// finish and opened rely on that to find the current request.
TestHost::Strike TestHost::begin(RequestRecord record) {
  const Request kind = record.kind;
  const int nth = ++per_kind_[static_cast<int>(kind)];
  const int number = static_cast<int>(records_.size()) + 1;
  records_.push_back(std::move(record));
  for (const Action& a : actions_) {
    if (a.kind == kind && a.nth == nth) a.action();
  }
  for (const Fault& fault : faults_) {
    // A fault with a number goes by that alone; one without goes by kind and nth.
    const bool hit = fault.number != 0 ? fault.number == number
                                       : fault.kind == kind && (fault.nth == 0 || fault.nth == nth);
    if (!hit) continue;
    // A break does not end the search: when the entry returns, a later fault in the list can still
    // answer the same request.
    if (fault.effect == Effect::Break) {
      if (break_entry_ != nullptr && break_flag_ != 0) break_entry_();
      continue;
    }
    // By its number, a fault strikes only what a real host can fail.
    if (fault.number != 0 && !can_fail(kind)) continue;
    // The first fault that gets here wins and ends the search. opened compares this number to tell
    // an invented handle from a real one.
    struck_ = number;
    // At a read of 512 bytes a half count lets 256 through; at a close it becomes the answer 0.
    if (fault.effect == Effect::HalfCount && has_count(kind)) return {.half = true};
    return {.answered = true, .result = fault.effect == Effect::HalfCount ? 0 : fault.result};
  }
  return {};
}

// Writes to the newest record, so it must be called before another request begins. The value is
// kept in 64 bits, so a negative error keeps its sign here whatever type the caller returns.
std::int64_t TestHost::finish(std::int64_t result) {
  records_.back().result = result;
  return result;
}

// The common path: the fault's result, else the inner host's, else alone, the answer without an
// inner host. It does not look at strike.half, so the kinds with a count (read, write, copy_range)
// call begin themselves.
template <class Result, class Call>
Result TestHost::answer(RequestRecord record, std::int64_t alone, Call call) {
  const Strike strike = begin(std::move(record));
  if (strike.answered) return static_cast<Result>(finish(strike.result));
  return static_cast<Result>(finish(inner_ != nullptr ? call(*inner_) : alone));
}

// The count to pass on, or -1 when the fault's error is the whole answer. A fault result of 0 or
// more is a limit, not an answer: 100 at a write of 512 has 100 bytes really written, and 600
// changes nothing. Half of 1 is 0.
std::int64_t TestHost::allowed_count(const Strike& strike, std::int64_t count) const {
  if (strike.half) return count / 2;
  if (!strike.answered) return count;
  return strike.result < 0 ? -1 : std::min(strike.result, count);
}

// Must follow answer directly, while the newest record is still that of the opening request. A
// handle number that a fault made up was never opened by the inner host, so it is not tracked.
std::int16_t TestHost::opened(std::int16_t handle) {
  const bool answered_by_fault = struck_ == static_cast<int>(records_.size());
  if (handle >= 0 && !answered_by_fault) open_handles_.insert(handle);
  return handle;
}

std::uint16_t TestHost::get_drive() {
  return answer<std::uint16_t>({.kind = Request::GetDrive}, drive_,
                               [](Host& inner) { return inner.get_drive(); });
}

std::int16_t TestHost::create(const char* name, std::uint16_t attrib) {
  return opened(answer<std::int16_t>({.kind = Request::Create, .name = name, .b = attrib},
                                     -ERR_PATH_NOT_FOUND,
                                     [&](Host& inner) { return inner.create(name, attrib); }));
}

std::int16_t TestHost::open(const char* name, std::uint8_t mode) {
  return opened(answer<std::int16_t>({.kind = Request::Open, .name = name, .a = mode},
                                     -ERR_FILE_NOT_FOUND,
                                     [&](Host& inner) { return inner.open(name, mode); }));
}

std::int16_t TestHost::close(std::int16_t handle) {
  // A handle whose close a fault answered stays with the host.
  return answer<std::int16_t>({.kind = Request::Close, .a = handle}, -ERR_INVALID_HANDLE,
                              [&](Host& inner) {
                                // Dropped before the call, so the handle leaves the set even when
                                // the inner host answers with an error.
                                open_handles_.erase(handle);
                                return inner.close(handle);
                              });
}

std::uint16_t TestHost::read(std::int16_t handle, void* buffer, std::uint16_t count) {
  const Strike strike = begin({.kind = Request::Read, .a = handle, .b = count});
  const std::int64_t allowed = allowed_count(strike, count);
  if (allowed < 0) return static_cast<std::uint16_t>(finish(strike.result));
  const std::uint16_t got = inner_ != nullptr
                                ? inner_->read(handle, buffer, static_cast<std::uint16_t>(allowed))
                                : static_cast<std::uint16_t>(-ERR_INVALID_HANDLE);
  // Errors come as unsigned 16-bit values; the cast gives them their sign back for the record, so
  // -5, which arrives as 65531, is recorded as -5. Plain counts are recorded as they are.
  return static_cast<std::uint16_t>(
      finish(is_io_error(got) ? static_cast<std::int16_t>(got) : got));
}

std::uint16_t TestHost::write(std::int16_t handle, const void* buffer, std::uint16_t count) {
  const Strike strike = begin({.kind = Request::Write, .a = handle, .b = count});
  const std::int64_t allowed = allowed_count(strike, count);
  if (allowed < 0) return static_cast<std::uint16_t>(finish(strike.result));
  const auto put_count = static_cast<std::uint16_t>(allowed);
  // Screen text is kept here, one entry per write in writes_ and run together in screen_. Only the
  // part a fault let through is kept, and it stays out of the real output unless everything is
  // passed on.
  if (handle == STDOUT_HANDLE) {
    std::string text(static_cast<const char*>(buffer), put_count);
    writes_.push_back(text);
    screen_ += text;
    if (!pass_all_ || inner_ == nullptr) return static_cast<std::uint16_t>(finish(put_count));
  }
  const std::uint16_t put = inner_ != nullptr ? inner_->write(handle, buffer, put_count)
                                              : static_cast<std::uint16_t>(-ERR_INVALID_HANDLE);
  return static_cast<std::uint16_t>(
      finish(is_io_error(put) ? static_cast<std::int16_t>(put) : put));
}

std::int16_t TestHost::remove(const char* name) {
  return answer<std::int16_t>({.kind = Request::Delete, .name = name}, -ERR_FILE_NOT_FOUND,
                              [&](Host& inner) { return inner.remove(name); });
}

std::int64_t TestHost::seek(std::int16_t handle, std::int64_t offset, std::uint8_t method) {
  return answer<std::int64_t>({.kind = Request::Seek, .a = handle, .b = offset, .c = method},
                              -ERR_INVALID_HANDLE,
                              [&](Host& inner) { return inner.seek(handle, offset, method); });
}

std::int16_t TestHost::attributes(const char* name, std::uint16_t attrib, std::uint8_t mode) {
  return answer<std::int16_t>({.kind = Request::Attributes, .name = name, .b = attrib, .c = mode},
                              -ERR_FILE_NOT_FOUND,
                              [&](Host& inner) { return inner.attributes(name, attrib, mode); });
}

// Thrown instead of ending the test process, and never passed to the inner host. Control leaves
// through the exception, so finish is not reached and a fault's answer has no effect.
void TestHost::exit(std::uint8_t code) {
  begin({.kind = Request::Exit, .a = code});
  throw ExitRequest{code};
}

// When a fault answers, or no inner host is there, record is left as the caller passed it.
std::int16_t TestHost::find_first(const char* pattern, std::uint16_t attrib, FindRecord& record) {
  return answer<std::int16_t>(
      {.kind = Request::FindFirst, .name = pattern, .b = attrib}, -ERR_NO_MORE_FILES,
      [&](Host& inner) { return inner.find_first(pattern, attrib, record); });
}

std::int16_t TestHost::find_next(FindRecord& record) {
  return answer<std::int16_t>({.kind = Request::FindNext}, -ERR_NO_MORE_FILES,
                              [&](Host& inner) { return inner.find_next(record); });
}

// The record packs the values as they come in, date above time: date 0x5A21 and time 0x6000 give
// 0x5A216000. They are taken before the call, so whatever the inner host stores in the references
// does not show there.
std::int16_t TestHost::file_time(std::uint8_t mode, std::int16_t handle, std::uint16_t& time,
                                 std::uint16_t& date) {
  return answer<std::int16_t>(
      {.kind = Request::FileTime,
       .a = handle,
       .b = (static_cast<std::int64_t>(date) << 16) | time,
       .c = mode},
      -ERR_INVALID_HANDLE, [&](Host& inner) { return inner.file_time(mode, handle, time, date); });
}

// The fixed date is used even over an inner host, which keeps tests repeatable; only passing
// everything on reads the real one.
void TestHost::get_date(SysDate& date) {
  begin({.kind = Request::GetDate});
  if (pass_all_ && inner_ != nullptr) {
    inner_->get_date(date);
  } else {
    date = date_;
  }
}

void TestHost::get_time(SysTime& time) {
  begin({.kind = Request::GetTime});
  if (pass_all_ && inner_ != nullptr) {
    inner_->get_time(time);
  } else {
    time = time_;
  }
}

std::uint8_t TestHost::get_switch_char() {
  return answer<std::uint8_t>({.kind = Request::SwitchChar}, switch_char_,
                              [](Host& inner) { return inner.get_switch_char(); });
}

// The flag is kept as 0 or 1 for get_verify and also handed on unchanged. A fault's answer stops
// both, so the old state remains.
void TestHost::set_verify(std::uint16_t flag) {
  if (begin({.kind = Request::SetVerify, .a = flag}).answered) return;
  verify_ = flag ? 1 : 0;
  if (inner_ != nullptr) inner_->set_verify(flag);
}

std::uint16_t TestHost::get_verify() {
  const Strike strike = begin({.kind = Request::GetVerify});
  if (strike.answered) return static_cast<std::uint16_t>(finish(strike.result));
  return static_cast<std::uint16_t>(
      finish(pass_all_ && inner_ != nullptr ? inner_->get_verify() : verify_));
}

// begin comes first, so a break planned at this very request still sees the old flag. The flag
// kept here decides whether planned breaks strike.
void TestHost::set_break(std::uint16_t flag) {
  if (begin({.kind = Request::SetBreak, .a = flag}).answered) return;
  break_flag_ = flag ? 1 : 0;
  if (inner_ != nullptr) inner_->set_break(flag);
}

// The order of the tests matters: a fault comes first, then passing everything on, then the fed
// keys and lines; functions that remain go to the inner host, or give 0 without one. Only the
// function number is recorded, not arg.
std::uint16_t TestHost::call(std::uint16_t function, std::uintptr_t arg) {
  const Strike strike = begin({.kind = Request::Call, .a = function});
  if (strike.answered) return static_cast<std::uint16_t>(finish(strike.result));
  if (pass_all_ && inner_ != nullptr)
    return static_cast<std::uint16_t>(finish(inner_->call(function, arg)));
  if (function == FN_KEY_NO_BREAK || function == FN_KEY_WITH_BREAK) {
    // With no keys left the answer is a carriage return, so a prompt is answered instead of
    // waiting.
    std::uint8_t key = 0x0D;
    if (!keys_.empty()) {
      key = static_cast<std::uint8_t>(keys_[0]);
      keys_.erase(0, 1);
    }
    return static_cast<std::uint16_t>(finish(key));
  }
  if (function == FN_READ_LINE) {
    auto* line = reinterpret_cast<LineBuffer*>(arg);
    std::string text;
    if (!lines_.empty()) {
      text = lines_.front();
      lines_.pop_front();
    }
    // The capacity counts the closing carriage return, and the text array bounds it again. With
    // capacity 5 the line "abcdef" becomes "abcd", count 4, and the return goes to text[4].
    // Without fed lines the result is an empty line.
    std::size_t room = line->capacity > 0 ? line->capacity - 1u : 0u;
    room = std::min(room, LINE_TEXT_SIZE - 1);
    if (text.size() > room) text.resize(room);
    std::memcpy(line->text, text.data(), text.size());
    line->text[text.size()] = '\r';
    line->count = static_cast<std::uint8_t>(text.size());
    // The echo goes to screen_ only; writes_ holds just what the program itself wrote.
    screen_ += text + "\r";
    return static_cast<std::uint16_t>(finish(0));
  }
  return static_cast<std::uint16_t>(finish(inner_ != nullptr ? inner_->call(function, arg) : 0));
}

std::int32_t TestHost::host_version() {
  begin({.kind = Request::HostVersion});
  return static_cast<std::int32_t>(
      finish(pass_all_ && inner_ != nullptr ? inner_->host_version() : version_));
}

// A paragraph is 16 bytes, so 4096 paragraphs need 65536. Unless everything is passed on,
// memory_bytes_ alone decides and the inner host is not asked.
std::int16_t TestHost::resize_memory(std::uint16_t paragraphs) {
  const Strike strike = begin({.kind = Request::Resize, .a = paragraphs});
  if (strike.answered) return static_cast<std::int16_t>(finish(strike.result));
  std::int16_t result = 0;
  if (pass_all_ && inner_ != nullptr) {
    result = inner_->resize_memory(paragraphs);
  } else if (static_cast<std::uint32_t>(paragraphs) * 16u > memory_bytes_) {
    result = -ERR_NOT_ENOUGH_MEMORY;
  }
  // A refused size keeps the earlier one, and so does an answer from a fault, even 0.
  if (result == 0) paragraphs_ = paragraphs;
  return static_cast<std::int16_t>(finish(result));
}

void TestHost::set_break_entry(BreakEntry entry) {
  begin({.kind = Request::SetBreakEntry});
  // Kept for the planned breaks and also given to the inner host. A break planned at this request
  // still calls the entry set before.
  break_entry_ = entry;
  if (inner_ != nullptr) inner_->set_break_entry(entry);
}

std::int16_t TestHost::same_file(const char* first, const char* second) {
  return answer<std::int16_t>({.kind = Request::SameFile, .name = first, .name2 = second}, -1,
                              [&](Host& inner) { return inner.same_file(first, second); });
}

std::int32_t TestHost::copy_range(std::int16_t from, std::int16_t to, std::int32_t count,
                                  std::int32_t& taken) {
  const Strike strike = begin({.kind = Request::CopyRange, .a = from, .b = count, .c = to});
  // Set first, so the caller finds 0 also when a fault or the lack of an inner host ends the copy
  // here.
  taken = 0;
  const std::int64_t allowed = allowed_count(strike, count);
  if (allowed < 0) return static_cast<std::int32_t>(finish(strike.result));
  if (inner_ == nullptr) return static_cast<std::int32_t>(finish(-ERR_INVALID_FUNCTION));
  // Half of 1000 asks the inner host for 500. If it puts all 500, taken becomes 1000 and the copy
  // looks cut short by the disk; if it puts only 300, taken stays as the host set it.
  const auto part = static_cast<std::int32_t>(allowed);
  const std::int32_t put = inner_->copy_range(from, to, part, taken);
  // The disk filled after the bytes the fault let through, unless the source
  // ended before them.
  if (part < count && put >= 0 && put == part) taken = count;
  return static_cast<std::int32_t>(finish(put));
}

std::int16_t TestHost::discard(std::int16_t handle) {
  // A handle whose discard a fault answered stays with the host; any answer
  // of the host but ERR_INVALID_FUNCTION closes it.
  return answer<std::int16_t>({.kind = Request::Discard, .a = handle}, -ERR_INVALID_FUNCTION,
                              [&](Host& inner) {
                                // The answer must be known before the handle is dropped: a refused
                                // discard leaves it open, still to be closed by other means.
                                const std::int16_t result = inner.discard(handle);
                                if (result != -ERR_INVALID_FUNCTION) open_handles_.erase(handle);
                                return result;
                              });
}

// Standing alone, the test host serves no request by handle: the engine
// then makes each by name.
std::int16_t TestHost::open_found(const FindRecord& record, std::uint8_t mode) {
  // The name's field has a fixed size, so the search for its end is bounded and a name that fills
  // it needs no closing zero.
  const char* found = reinterpret_cast<const char*>(record.bytes + FIND_NAME_OFFSET);
  return opened(answer<std::int16_t>({.kind = Request::OpenFound,
                                      .name = std::string(found, strnlen(found, FIND_NAME_SIZE)),
                                      .a = mode},
                                     -ERR_INVALID_FUNCTION,
                                     [&](Host& inner) { return inner.open_found(record, mode); }));
}

std::int16_t TestHost::same_handles(std::int16_t first, std::int16_t second) {
  return answer<std::int16_t>({.kind = Request::SameHandles, .a = first, .b = second},
                              -ERR_INVALID_FUNCTION,
                              [&](Host& inner) { return inner.same_handles(first, second); });
}

std::int16_t TestHost::handle_attributes(std::int16_t handle, std::uint16_t attrib,
                                         std::uint8_t mode) {
  return answer<std::int16_t>(
      {.kind = Request::HandleAttributes, .a = handle, .b = attrib, .c = mode},
      -ERR_INVALID_FUNCTION,
      [&](Host& inner) { return inner.handle_attributes(handle, attrib, mode); });
}

std::int16_t TestHost::finish_copy(std::int16_t handle, bool stamp, std::uint16_t time,
                                   std::uint16_t date, std::int32_t attrib) {
  // The stamp as date and time in one number, -1 for none. A handle whose
  // finish a fault answered stays with the host, as one whose close did.
  const std::int64_t when = stamp ? (std::int64_t{date} << 16) | time : -1;
  // No real stamp can be taken for -1, as a packed one runs from 0 to 0xFFFFFFFF.
  return answer<std::int16_t>({.kind = Request::FinishCopy, .a = handle, .b = attrib, .c = when},
                              -ERR_INVALID_FUNCTION, [&](Host& inner) {
                                const std::int16_t result =
                                    inner.finish_copy(handle, stamp, time, date, attrib);
                                if (result != -ERR_INVALID_FUNCTION) open_handles_.erase(handle);
                                return result;
                              });
}

// The handle returned is that of the new file and is tracked as one from create; the source keeps
// its own entry.
std::int16_t TestHost::create_copy(std::int16_t source, const char* name, std::uint16_t attrib) {
  return opened(answer<std::int16_t>(
      {.kind = Request::CreateCopy, .name = name, .a = source, .b = attrib}, -ERR_INVALID_FUNCTION,
      [&](Host& inner) { return inner.create_copy(source, name, attrib); }));
}

// Recorded under the found name, cut to its field as in open_found. No handle is opened or closed,
// so the set stays as it is.
std::int16_t TestHost::found_is_open(const FindRecord& record, std::int16_t handle) {
  const char* found = reinterpret_cast<const char*>(record.bytes + FIND_NAME_OFFSET);
  return answer<std::int16_t>({.kind = Request::FoundIsOpen,
                               .name = std::string(found, strnlen(found, FIND_NAME_SIZE)),
                               .a = handle},
                              -ERR_INVALID_FUNCTION,
                              [&](Host& inner) { return inner.found_is_open(record, handle); });
}

}  // namespace velta::testing
