// A host in front of another that can fail one request by its running
// number, or enter the break there, and that keeps what a run must give
// back: the open handles, the verify flag, the size of the memory block.
#pragma once

#include <cstdint>
#include <set>

#include "host/host.h"

namespace velta::fuzzing {

// Error fails the request, ShortCount halves its count where it has one, and Break calls the break
// entry before the request goes on.
enum class FaultKind : std::uint8_t { None, Error, ShortCount, Break };

// Each request except exit passes through step() once before it is forwarded, so its number
// depends only on the order of the calls. At most one request is struck, because the count only
// rises.
class FaultHost : public Host {
 public:
  explicit FaultHost(Host& inner) : inner_(inner) {}

  // The number counts from the construction of this host, the first request being 1. The count is
  // not reset here, so a number already passed strikes nothing.
  void set_fault(int number, FaultKind kind, std::int16_t error) {
    number_ = number;
    kind_ = kind;
    error_ = error;
  }

  // Handles that create or open gave out and whose close was not passed on.
  const std::set<std::int16_t>& open_handles() const { return open_; }
  // A handle whose close was failed stays with the host.
  std::int16_t failed_close() const { return failed_close_; }
  bool resize_failed() const { return resize_failed_; }
  // The size last granted by the inner host, 0 before any resize has succeeded.
  std::uint16_t paragraphs() const { return paragraphs_; }
  int requests() const { return count_; }
  Host& inner() { return inner_; }

  std::uint16_t get_drive() override {
    tick();
    return inner_.get_drive();
  }
  std::int16_t create(const char* name, std::uint16_t attrib) override {
    if (failing()) return error_;
    return opened(inner_.create(name, attrib));
  }
  std::int16_t open(const char* name, std::uint8_t mode) override {
    if (failing()) return error_;
    return opened(inner_.open(name, mode));
  }
  std::int16_t close(std::int16_t handle) override {
    // The inner host never sees this close, so the handle stays in open_ as well and can still be
    // closed through inner().
    if (failing()) {
      failed_close_ = handle;
      return error_;
    }
    open_.erase(handle);
    return inner_.close(handle);
  }
  std::uint16_t read(std::int16_t handle, void* buffer, std::uint16_t count) override {
    const FaultKind fault = step();
    // The error travels in the unsigned count: -5 arrives as 65531, so a caller has to tell such
    // values from real counts.
    if (fault == FaultKind::Error) return static_cast<std::uint16_t>(error_);
    // Halving rounds down: 7 asks for 3 bytes, and 1 asks for none, which a reader may take for
    // the end of the file.
    if (fault == FaultKind::ShortCount) count = static_cast<std::uint16_t>(count / 2);
    return inner_.read(handle, buffer, count);
  }
  std::uint16_t write(std::int16_t handle, const void* buffer, std::uint16_t count) override {
    const FaultKind fault = step();
    if (fault == FaultKind::Error) return static_cast<std::uint16_t>(error_);
    if (fault == FaultKind::ShortCount) count = static_cast<std::uint16_t>(count / 2);
    return inner_.write(handle, buffer, count);
  }
  std::int16_t remove(const char* name) override {
    if (failing()) return error_;
    return inner_.remove(name);
  }
  std::int64_t seek(std::int16_t handle, std::int64_t offset, std::uint8_t method) override {
    if (failing()) return error_;
    return inner_.seek(handle, offset, method);
  }
  std::int16_t attributes(const char* name, std::uint16_t attrib, std::uint8_t mode) override {
    if (failing()) return error_;
    return inner_.attributes(name, attrib, mode);
  }
  [[noreturn]] void exit(std::uint8_t code) override { inner_.exit(code); }
  std::int16_t find_first(const char* pattern, std::uint16_t attrib, FindRecord& record) override {
    if (failing()) return error_;
    return inner_.find_first(pattern, attrib, record);
  }
  std::int16_t find_next(FindRecord& record) override {
    if (failing()) return error_;
    return inner_.find_next(record);
  }
  std::int16_t file_time(std::uint8_t mode, std::int16_t handle, std::uint16_t& time,
                         std::uint16_t& date) override {
    if (failing()) return error_;
    return inner_.file_time(mode, handle, time, date);
  }
  void get_date(SysDate& date) override {
    tick();
    inner_.get_date(date);
  }
  void get_time(SysTime& time) override {
    tick();
    inner_.get_time(time);
  }
  std::uint8_t get_switch_char() override {
    tick();
    return inner_.get_switch_char();
  }
  void set_verify(std::uint16_t flag) override {
    tick();
    inner_.set_verify(flag);
  }
  std::uint16_t get_verify() override {
    tick();
    return inner_.get_verify();
  }
  void set_break(std::uint16_t flag) override {
    tick();
    // Noted after tick(), so a break that strikes this very request still goes by the earlier
    // setting.
    break_on_ = flag != 0;
    inner_.set_break(flag);
  }
  std::uint16_t call(std::uint16_t function, std::uintptr_t arg) override {
    tick();
    return inner_.call(function, arg);
  }
  std::int32_t host_version() override {
    tick();
    return inner_.host_version();
  }
  std::int16_t resize_memory(std::uint16_t paragraphs) override {
    if (failing()) {
      resize_failed_ = true;
      return error_;
    }
    // A refusal by the inner host leaves the recorded size alone and does not set resize_failed_,
    // which marks only a failure made here.
    const std::int16_t result = inner_.resize_memory(paragraphs);
    if (result == 0) paragraphs_ = paragraphs;
    return result;
  }
  void set_break_entry(BreakEntry entry) override {
    tick();
    break_entry_ = entry;
    inner_.set_break_entry(entry);
  }
  std::int16_t same_file(const char* first, const char* second) override {
    // The answer is -1 whatever error was chosen, unlike the other requests that fail.
    if (failing()) return -1;
    return inner_.same_file(first, second);
  }
  std::int32_t copy_range(std::int16_t from, std::int16_t to, std::int32_t count,
                          std::int32_t& taken) override {
    const FaultKind fault = step();
    // Cleared first so that a failed request does not leave the caller an old value.
    taken = 0;
    if (fault == FaultKind::Error) return error_;
    if (fault != FaultKind::ShortCount) return inner_.copy_range(from, to, count, taken);
    // A disk that fills halfway through, unless the source ends first.
    const std::int32_t half = count / 2;
    const std::int32_t put = inner_.copy_range(from, to, half, taken);
    // With count 1000, half is 500. If all 500 are put, taken becomes 1000 while 500 is returned,
    // so more was read than written. If the source ends after 300, both figures stay as the inner
    // host gave them. A count of 0 is left alone by the second test.
    if (put == half && half < count) taken = count;
    return put;
  }

 private:
  // Counts a request and tells what strikes it; the break is entered here.
  FaultKind step() {
    // Counting comes before comparing, so the default number_ of 0 matches no request.
    if (++count_ != number_) return FaultKind::None;
    // With break checking off or no entry set, the request goes through unharmed, since the
    // callers treat Break as no fault. If the entry does not return, the request never reaches the
    // inner host.
    if (kind_ == FaultKind::Break && break_on_ && break_entry_ != nullptr) break_entry_();
    return kind_;
  }
  // For requests that have no way to report an error: the result is dropped, so only a break can
  // strike them.
  void tick() { step(); }
  // Requests without a count fail with the error for a short count too.
  bool failing() {
    const FaultKind fault = step();
    return fault == FaultKind::Error || fault == FaultKind::ShortCount;
  }
  std::int16_t opened(std::int16_t handle) {
    // Negative results are errors and are not recorded as handles.
    if (handle >= 0) open_.insert(handle);
    return handle;
  }

  // Not owned; it must outlive this object.
  Host& inner_;
  int number_ = 0;
  FaultKind kind_ = FaultKind::None;
  std::int16_t error_ = 0;
  int count_ = 0;
  bool break_on_ = false;
  BreakEntry break_entry_ = nullptr;
  std::set<std::int16_t> open_;
  std::int16_t failed_close_ = -1;
  bool resize_failed_ = false;
  std::uint16_t paragraphs_ = 0;
};

}  // namespace velta::fuzzing
