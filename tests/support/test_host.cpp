#include "test_host.h"

#include <algorithm>
#include <cstring>

namespace velta::testing {

namespace {
constexpr int kRequestKinds = static_cast<int>(Request::CopyRange) + 1;
constexpr const char* kRequestNames[kRequestKinds] = {
    "get_drive",
    "create",
    "open",
    "close",
    "read",
    "write",
    "delete",
    "seek",
    "attributes",
    "exit",
    "find_first",
    "find_next",
    "file_time",
    "get_date",
    "get_time",
    "switch_char",
    "set_verify",
    "get_verify",
    "set_break",
    "call",
    "host_version",
    "resize",
    "set_break_entry",
    "same_file",
    "copy_range",
};
}  // namespace

const char* request_name(Request kind) { return kRequestNames[static_cast<int>(kind)]; }

TestHost::TestHost(Host* inner) : inner_(inner), per_kind_(kRequestKinds, 0) {}

void TestHost::fail(Request kind, int nth, std::int64_t result) {
  faults_.push_back({kind, nth, 0, false, result});
}
void TestHost::fail_request(int number, std::int64_t result) {
  faults_.push_back({Request::GetDrive, 0, number, false, result});
}
void TestHost::break_at(Request kind, int nth) { faults_.push_back({kind, nth, 0, true, 0}); }
void TestHost::break_at_request(int number) {
  faults_.push_back({Request::GetDrive, 0, number, true, 0});
}

void TestHost::feed_line(const std::string& line) { lines_.push_back(line); }
void TestHost::feed_keys(const std::string& keys) { keys_ += keys; }
void TestHost::clear_output() {
  writes_.clear();
  screen_.clear();
}
void TestHost::set_clock(SysDate date, SysTime time) {
  date_ = date;
  time_ = time;
}

int TestHost::count(Request kind) const { return per_kind_[static_cast<int>(kind)]; }

const TestHost::Fault* TestHost::begin(RequestRecord record) {
  int kind = static_cast<int>(record.kind);
  int nth = ++per_kind_[kind];
  int number = static_cast<int>(records_.size()) + 1;
  records_.push_back(std::move(record));
  for (const Fault& fault : faults_) {
    bool hit = fault.number != 0
                   ? fault.number == number
                   : (static_cast<int>(fault.kind) == kind && (fault.nth == 0 || fault.nth == nth));
    if (!hit) continue;
    if (fault.brk) {
      records_.back().result = 0;
      if (break_entry_ != nullptr && break_flag_ != 0) break_entry_();
      continue;
    }
    return &fault;
  }
  return nullptr;
}

std::int64_t TestHost::finish(std::int64_t result) {
  records_.back().result = result;
  return result;
}

std::uint16_t TestHost::get_drive() {
  if (begin({Request::GetDrive}) != nullptr) return static_cast<std::uint16_t>(finish(drive_));
  return static_cast<std::uint16_t>(finish(inner_ ? inner_->get_drive() : drive_));
}

std::int16_t TestHost::create(const char* name, std::uint16_t attrib) {
  RequestRecord r{Request::Create, name};
  r.b = attrib;
  if (const Fault* f = begin(r)) return static_cast<std::int16_t>(finish(f->result));
  std::int16_t h = inner_ ? inner_->create(name, attrib) : -ERR_PATH_NOT_FOUND;
  if (h >= 0) open_handles_.insert(h);
  return static_cast<std::int16_t>(finish(h));
}

std::int16_t TestHost::open(const char* name, std::uint8_t mode) {
  RequestRecord r{Request::Open, name};
  r.a = mode;
  if (const Fault* f = begin(r)) return static_cast<std::int16_t>(finish(f->result));
  std::int16_t h = inner_ ? inner_->open(name, mode) : -ERR_FILE_NOT_FOUND;
  if (h >= 0) open_handles_.insert(h);
  return static_cast<std::int16_t>(finish(h));
}

std::int16_t TestHost::close(std::int16_t handle) {
  RequestRecord r{Request::Close};
  r.a = handle;
  if (const Fault* f = begin(r)) return static_cast<std::int16_t>(finish(f->result));
  std::int16_t result = inner_ ? inner_->close(handle) : -ERR_INVALID_HANDLE;
  open_handles_.erase(handle);
  return static_cast<std::int16_t>(finish(result));
}

std::uint16_t TestHost::read(std::int16_t handle, void* buffer, std::uint16_t count) {
  RequestRecord r{Request::Read};
  r.a = handle;
  r.b = count;
  if (const Fault* f = begin(r)) {
    if (f->result < 0) return static_cast<std::uint16_t>(finish(f->result));
    count = static_cast<std::uint16_t>(std::min<std::int64_t>(f->result, count));
  }
  std::uint16_t got = inner_ ? inner_->read(handle, buffer, count)
                             : static_cast<std::uint16_t>(-ERR_INVALID_HANDLE);
  return static_cast<std::uint16_t>(
      finish(is_io_error(got) ? static_cast<std::int16_t>(got) : got));
}

std::uint16_t TestHost::write(std::int16_t handle, const void* buffer, std::uint16_t count) {
  RequestRecord r{Request::Write};
  r.a = handle;
  r.b = count;
  const Fault* f = begin(r);
  if (f != nullptr) {
    if (f->result < 0) return static_cast<std::uint16_t>(finish(f->result));
    count = static_cast<std::uint16_t>(std::min<std::int64_t>(f->result, count));
  }
  if (handle == STDOUT_HANDLE) {
    std::string text(static_cast<const char*>(buffer), count);
    writes_.push_back(text);
    screen_ += text;
    return static_cast<std::uint16_t>(finish(count));
  }
  std::uint16_t put = inner_ ? inner_->write(handle, buffer, count)
                             : static_cast<std::uint16_t>(-ERR_INVALID_HANDLE);
  return static_cast<std::uint16_t>(
      finish(is_io_error(put) ? static_cast<std::int16_t>(put) : put));
}

std::int16_t TestHost::remove(const char* name) {
  if (const Fault* f = begin({Request::Delete, name}))
    return static_cast<std::int16_t>(finish(f->result));
  return static_cast<std::int16_t>(finish(inner_ ? inner_->remove(name) : -ERR_FILE_NOT_FOUND));
}

std::int64_t TestHost::seek(std::int16_t handle, std::int64_t offset, std::uint8_t method) {
  RequestRecord r{Request::Seek};
  r.a = handle;
  r.b = offset;
  r.c = method;
  if (const Fault* f = begin(r)) return finish(f->result);
  return finish(inner_ ? inner_->seek(handle, offset, method) : -ERR_INVALID_HANDLE);
}

std::int16_t TestHost::attributes(const char* name, std::uint16_t attrib, std::uint8_t mode) {
  RequestRecord r{Request::Attributes, name};
  r.b = attrib;
  r.c = mode;
  if (const Fault* f = begin(r)) return static_cast<std::int16_t>(finish(f->result));
  return static_cast<std::int16_t>(
      finish(inner_ ? inner_->attributes(name, attrib, mode) : -ERR_FILE_NOT_FOUND));
}

void TestHost::exit(std::uint8_t code) {
  RequestRecord r{Request::Exit};
  r.a = code;
  begin(r);
  throw ExitRequest{code};
}

std::int16_t TestHost::find_first(const char* pattern, std::uint16_t attrib, FindRecord& record) {
  RequestRecord r{Request::FindFirst, pattern};
  r.b = attrib;
  if (const Fault* f = begin(r)) return static_cast<std::int16_t>(finish(f->result));
  return static_cast<std::int16_t>(
      finish(inner_ ? inner_->find_first(pattern, attrib, record) : -ERR_NO_MORE_FILES));
}

std::int16_t TestHost::find_next(FindRecord& record) {
  if (const Fault* f = begin({Request::FindNext}))
    return static_cast<std::int16_t>(finish(f->result));
  return static_cast<std::int16_t>(finish(inner_ ? inner_->find_next(record) : -ERR_NO_MORE_FILES));
}

std::int16_t TestHost::file_time(std::uint8_t mode, std::int16_t handle, std::uint16_t& time,
                                 std::uint16_t& date) {
  RequestRecord r{Request::FileTime};
  r.a = handle;
  r.b = (static_cast<std::int64_t>(date) << 16) | time;
  r.c = mode;
  if (const Fault* f = begin(r)) return static_cast<std::int16_t>(finish(f->result));
  return static_cast<std::int16_t>(
      finish(inner_ ? inner_->file_time(mode, handle, time, date) : -ERR_INVALID_HANDLE));
}

void TestHost::get_date(SysDate& date) {
  begin({Request::GetDate});
  date = date_;
}

void TestHost::get_time(SysTime& time) {
  begin({Request::GetTime});
  time = time_;
}

std::uint8_t TestHost::get_switch_char() {
  if (begin({Request::SwitchChar}) != nullptr || inner_ == nullptr)
    return static_cast<std::uint8_t>(finish(switch_char_));
  return static_cast<std::uint8_t>(finish(inner_->get_switch_char()));
}

void TestHost::set_verify(std::uint16_t flag) {
  RequestRecord r{Request::SetVerify};
  r.a = flag;
  if (begin(r) != nullptr) return;
  verify_ = flag ? 1 : 0;
  if (inner_) inner_->set_verify(flag);
}

std::uint16_t TestHost::get_verify() {
  if (const Fault* f = begin({Request::GetVerify}))
    return static_cast<std::uint16_t>(finish(f->result));
  return static_cast<std::uint16_t>(finish(verify_));
}

void TestHost::set_break(std::uint16_t flag) {
  RequestRecord r{Request::SetBreak};
  r.a = flag;
  if (begin(r) != nullptr) return;
  break_flag_ = flag ? 1 : 0;
  if (inner_) inner_->set_break(flag);
}

std::uint16_t TestHost::call(std::uint16_t function, std::uintptr_t arg) {
  RequestRecord r{Request::Call};
  r.a = function;
  if (const Fault* f = begin(r)) return static_cast<std::uint16_t>(finish(f->result));
  if (function == FN_KEY_NO_BREAK || function == FN_KEY_WITH_BREAK) {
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
    std::size_t room = line->capacity > 0 ? line->capacity - 1u : 0u;
    room = std::min(room, LINE_TEXT_SIZE - 1);
    if (text.size() > room) text.resize(room);
    std::memcpy(line->text, text.data(), text.size());
    line->text[text.size()] = '\r';
    line->count = static_cast<std::uint8_t>(text.size());
    screen_ += text + "\r";
    return static_cast<std::uint16_t>(finish(0));
  }
  return static_cast<std::uint16_t>(finish(inner_ ? inner_->call(function, arg) : 0));
}

std::int32_t TestHost::host_version() {
  begin({Request::HostVersion});
  return static_cast<std::int32_t>(finish(version_));
}

std::int16_t TestHost::resize_memory(std::uint16_t paragraphs) {
  RequestRecord r{Request::Resize};
  r.a = paragraphs;
  if (const Fault* f = begin(r)) return static_cast<std::int16_t>(finish(f->result));
  if (static_cast<std::uint32_t>(paragraphs) * 16u > memory_bytes_)
    return static_cast<std::int16_t>(finish(-ERR_NOT_ENOUGH_MEMORY));
  paragraphs_ = paragraphs;
  return static_cast<std::int16_t>(finish(0));
}

void TestHost::set_break_entry(BreakEntry entry) {
  begin({Request::SetBreakEntry});
  break_entry_ = entry;
  if (inner_) inner_->set_break_entry(entry);
}

std::int16_t TestHost::same_file(const char* first, const char* second) {
  RequestRecord r{Request::SameFile, first};
  r.name2 = second;
  if (const Fault* f = begin(r)) return static_cast<std::int16_t>(finish(f->result));
  return static_cast<std::int16_t>(finish(inner_ ? inner_->same_file(first, second) : -1));
}

std::int32_t TestHost::copy_range(std::int16_t from, std::int16_t to, std::int32_t count,
                                  std::int32_t& taken) {
  RequestRecord r{Request::CopyRange};
  r.a = from;
  r.b = count;
  r.c = to;
  taken = 0;
  const Fault* f = begin(r);
  if (f != nullptr && f->result < 0) return static_cast<std::int32_t>(finish(f->result));
  if (inner_ == nullptr) return static_cast<std::int32_t>(finish(-ERR_INVALID_FUNCTION));
  const std::int32_t asked = count;
  if (f != nullptr) count = static_cast<std::int32_t>(std::min<std::int64_t>(f->result, count));
  std::int32_t put = inner_->copy_range(from, to, count, taken);
  // The disk filled after the bytes the fault let through, unless the source
  // ended before them.
  if (f != nullptr && put >= 0 && put == count && count < asked) taken = asked;
  return static_cast<std::int32_t>(finish(put));
}

}  // namespace velta::testing
