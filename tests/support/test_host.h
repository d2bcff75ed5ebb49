// The test host: wraps any host (or stands alone for the console, the clock,
// the memory block and the flags), records every request with its arguments
// and result, and answers chosen requests with chosen results: an error, a
// short count, or the break arriving during it. The unit tests, the failure
// sweep and the fuzz target all stand it in front of the host they use.
//
// Adding a request (one more of host.h) takes three steps, each in one
// place:
//   1. its kind in `Request`, and its row in kRequests (test_host.cpp), in
//      the same place: its name in traces, whether a real host can fail it
//      (only those are struck by a fault given by running number) and
//      whether it carries a count (a fault may cut that short);
//   2. its override below, which fills a RequestRecord with the arguments
//      and hands it to `answer` with what a test host standing alone
//      answers and the call to the inner host:
//        std::int16_t TestHost::lock(std::int16_t handle, std::int64_t from) {
//          return answer<std::int16_t>({.kind = Request::Lock, .a = handle, .b = from},
//                                      -ERR_INVALID_HANDLE,
//                                      [&](Host& inner) { return inner.lock(handle, from); });
//        }
//      `answer` records the request, lets a fault strike it (answering the
//      fault's result instead, or entering the break first), else passes it
//      on, and records the result. A request with a count passes it through
//      `allowed_count` first; one that gives or takes back a handle updates
//      open_handles();
//   3. its errors in the failure sweep's errors_for, if a real host can
//      fail it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

namespace velta::testing {

enum class Request {
  GetDrive,
  Create,
  Open,
  Close,
  Read,
  Write,
  Delete,
  Seek,
  Attributes,
  Exit,
  FindFirst,
  FindNext,
  FileTime,
  GetDate,
  GetTime,
  SwitchChar,
  SetVerify,
  GetVerify,
  SetBreak,
  Call,
  HostVersion,
  Resize,
  SetBreakEntry,
  SameFile,
  CopyRange,
  Discard,
  OpenFound,
  SameHandles,
  HandleAttributes,
  FinishCopy,
  CreateCopy,
  FoundIsOpen,
};
const char* request_name(Request kind);
// Whether a real host can answer the request with an error.
bool can_fail(Request kind);
// Whether the request carries a count that a fault can cut short.
bool has_count(Request kind);

struct RequestRecord {
  Request kind = Request::GetDrive;
  std::string name = {};   // the name or pattern, when the request has one
  std::string name2 = {};  // the second name of same_file
  std::int64_t a = 0;      // handle, mode, function, paragraphs, ...
  std::int64_t b = 0;      // count, attribute word, offset, ...
  std::int64_t c = 0;      // method, mode of attributes and file time, ...
  std::int64_t result = 0;
};

// Thrown by exit(): the program's end, caught by the test.
struct ExitRequest {
  int code;
};

class TestHost : public Host {
 public:
  explicit TestHost(Host* inner = nullptr);

  // The nth request of a kind (1 = the first; 0 = every one) answers result
  // and is not passed on. For a request with a count (Read, Write,
  // CopyRange) a result of 0 or more is a short count instead: that many
  // bytes are really read or written through the inner host, and a
  // CopyRange then answers as on a disk that filled after that many bytes.
  void fail(Request kind, int nth, std::int64_t result);
  // The same by the running number of the request among all (1 = the
  // first); a request that a real host cannot fail is left alone.
  void fail_request(int number, std::int64_t result);
  // The numbered request, if it has a count, is carried out for half of it;
  // any other that a real host can fail answers 0, done, without being
  // carried out: a host that says it did what it did not.
  void short_count_at_request(int number);
  // A break arrives during the nth request of a kind, or the numbered
  // request: the break entry is entered before the request is carried out.
  void break_at(Request kind, int nth);
  void break_at_request(int number);
  // Something happens during the nth request of a kind, before it is
  // carried out: another user acts in the window before the request.
  void act_at(Request kind, int nth, std::function<void()> action);

  // The console, the clock, the flags, the version and the memory block go
  // to the inner host as every other request does, instead of being
  // answered here: a recording front of a real host, as the fuzz target
  // uses. The verify flag and the memory block are still followed for
  // verify_flag() and memory_paragraphs().
  void pass_everything_on() { pass_all_ = true; }

  // Console: lines for function 0Ah, keys for 07h and 08h. A line longer than
  // the buffer's capacity less one is cut as the host's line input would.
  // Without script, a line is empty and a key is 0Dh.
  void feed_line(const std::string& line);
  void feed_keys(const std::string& keys);

  // Everything the program wrote to standard output, one entry per write.
  const std::vector<std::string>& writes() const { return writes_; }
  // The writes joined, with the echo of lines and keys in its place.
  const std::string& screen() const { return screen_; }
  void clear_output();

  void set_clock(SysDate date, SysTime time);
  void set_memory(std::uint32_t bytes) { memory_bytes_ = bytes; }
  void set_host_version(std::int32_t answer) { version_ = answer; }
  void set_switch_char(std::uint8_t c) { switch_char_ = c; }
  void set_drive(std::uint16_t drive) { drive_ = drive; }

  std::uint16_t verify_flag() const { return verify_; }
  std::uint16_t break_flag() const { return break_flag_; }
  std::uint16_t memory_paragraphs() const { return paragraphs_; }
  BreakEntry break_entry() const { return break_entry_; }

  const std::vector<RequestRecord>& requests() const { return records_; }
  int count(Request kind) const;
  // The request that a fault answered, by its running number; 0 when none
  // did (yet).
  int struck() const { return struck_; }
  // Handles that a create or open gave and no close has taken back.
  const std::set<std::int16_t>& open_handles() const { return open_handles_; }

  // Host
  std::uint16_t get_drive() override;
  std::int16_t create(const char* name, std::uint16_t attrib) override;
  std::int16_t open(const char* name, std::uint8_t mode) override;
  std::int16_t close(std::int16_t handle) override;
  std::uint16_t read(std::int16_t handle, void* buffer, std::uint16_t count) override;
  std::uint16_t write(std::int16_t handle, const void* buffer, std::uint16_t count) override;
  std::int16_t remove(const char* name) override;
  std::int64_t seek(std::int16_t handle, std::int64_t offset, std::uint8_t method) override;
  std::int16_t attributes(const char* name, std::uint16_t attrib, std::uint8_t mode) override;
  [[noreturn]] void exit(std::uint8_t code) override;
  std::int16_t find_first(const char* pattern, std::uint16_t attrib, FindRecord& record) override;
  std::int16_t find_next(FindRecord& record) override;
  std::int16_t file_time(std::uint8_t mode, std::int16_t handle, std::uint16_t& time,
                         std::uint16_t& date) override;
  void get_date(SysDate& date) override;
  void get_time(SysTime& time) override;
  std::uint8_t get_switch_char() override;
  void set_verify(std::uint16_t flag) override;
  std::uint16_t get_verify() override;
  void set_break(std::uint16_t flag) override;
  std::uint16_t call(std::uint16_t function, std::uintptr_t arg) override;
  std::int32_t host_version() override;
  std::int16_t resize_memory(std::uint16_t paragraphs) override;
  void set_break_entry(BreakEntry entry) override;
  std::int16_t same_file(const char* first, const char* second) override;
  std::int32_t copy_range(std::int16_t from, std::int16_t to, std::int32_t count,
                          std::int32_t& taken) override;
  std::int16_t discard(std::int16_t handle) override;
  std::int16_t open_found(const FindRecord& record, std::uint8_t mode) override;
  std::int16_t same_handles(std::int16_t first, std::int16_t second) override;
  std::int16_t handle_attributes(std::int16_t handle, std::uint16_t attrib,
                                 std::uint8_t mode) override;
  std::int16_t finish_copy(std::int16_t handle, bool stamp, std::uint16_t time, std::uint16_t date,
                           std::int32_t attrib) override;
  std::int16_t create_copy(std::int16_t source, const char* name, std::uint16_t attrib) override;
  std::int16_t found_is_open(const FindRecord& record, std::int16_t handle) override;

 private:
  enum class Effect { Answer, HalfCount, Break };
  struct Fault {
    Request kind;
    int nth;     // of its kind; 0 = every
    int number;  // among all requests; 0 = by kind
    Effect effect;
    std::int64_t result;
  };
  // What the fault that strikes the request being made lets it do.
  struct Strike {
    bool answered = false;  // the fault's result answers it, unless it has a count
    std::int64_t result = 0;
    bool half = false;  // it has a count, and carries out half of it
  };

  // Starts a request: records it, enters a break that arrives during it and
  // tells what a fault that strikes it makes of it.
  Strike begin(RequestRecord record);
  std::int64_t finish(std::int64_t result);
  // A request without a count: the fault's answer, or the inner host's, or
  // alone when there is none.
  template <class Result, class Call>
  Result answer(RequestRecord record, std::int64_t alone, Call call);
  // The count a request with one may carry out, or -1 when the fault's
  // answer stands instead.
  std::int64_t allowed_count(const Strike& strike, std::int64_t count) const;
  // A handle that the inner host gave the request being made is open.
  std::int16_t opened(std::int16_t handle);

  Host* inner_;
  bool pass_all_ = false;
  std::vector<Fault> faults_;
  struct Action {
    Request kind;
    int nth;
    std::function<void()> action;
  };
  std::vector<Action> actions_;
  std::vector<RequestRecord> records_;
  std::vector<int> per_kind_;
  int struck_ = 0;
  std::deque<std::string> lines_;
  std::string keys_;
  std::vector<std::string> writes_;
  std::string screen_;
  std::set<std::int16_t> open_handles_;
  SysDate date_{1991, 3, 5};
  SysTime time_{13, 45, 59};
  std::uint32_t memory_bytes_ = 1u << 20;
  std::uint16_t paragraphs_ = 0;
  std::int32_t version_ = 0x1460;
  std::uint8_t switch_char_ = '/';
  std::uint16_t drive_ = 2;
  std::uint16_t verify_ = 0;
  std::uint16_t break_flag_ = 0;
  BreakEntry break_entry_ = nullptr;
};

}  // namespace velta::testing
