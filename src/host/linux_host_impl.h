// The Linux host's state and requests. Its parts live in linux_host.cpp
// (console, flags, break), linux_handles.cpp, linux_open.cpp,
// linux_create.cpp, linux_remove.cpp, linux_io.cpp, linux_devices.cpp,
// linux_attributes.cpp and linux_same_file.cpp (files and devices, a job a
// file) and linux_search.cpp (searches).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/console_io.h"
#include "host/dir_cache.h"
#include "host/dos_attrib.h"
#include "host/drives.h"
#include "host/file_checks.h"
#include "host/file_keeping.h"
#include "host/host.h"
#include "host/progress.h"
#include "host/screen.h"
#include "host/settings.h"

namespace velta::host {

enum class HandleKind : std::uint8_t { Closed, File, Console, StdErr, Nul, Prn, Aux };

struct OpenHandle {
  HandleKind kind = HandleKind::Closed;
  int fd = -1;      // a file, or the read side of a device
  int out_fd = -1;  // the write side of a device
  bool readable = false;
  bool writable = false;
  bool regular = false;         // fd is an ordinary file
  std::int64_t left = -1;       // aux from an ordinary file: bytes still to give; -1 no bound
  pid_t print_pid = -1;         // the print command that out_fd feeds, when prn is one
  bool print_cut = false;       // a write to that command fell short
  bool changed = false;         // created or written through this handle: archive at its close
  bool own_text = false;        // standard output: the program's own text, rendered
  bool sparse = false;          // a file with fewer blocks than bytes at its open: holes to pass
  bool stamp_known = false;     // a handle that cannot write: stamp is from the open's fstat
  std::int64_t stamp = 0;       // modification time, seconds
  bool archive_stored = false;  // the stored word has archive, put there by this handle
  // A file this handle's create made new: the word its create stored and the
  // mode it was made with, until a word is set through the handle (nothing
  // stored: not known).
  NewFileWord own_word;
  // The file as its open found it (a source: its own; a create over a file:
  // the file its name leads to until the close), known from an fstat.
  bool identity_known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  std::string opened_as;  // a source: the folded DOS name it was opened by
  // A source opened from what a search found, whose change time after the
  // locks was the one the search saw: the word the search read is still the
  // file's, while no outside moment came since the open (known_moment).
  bool attrib_known = false;
  std::uint16_t known_attrib = 0;
  std::uint64_t known_moment = 0;
  // A create over an existing file that is replaced at the close: the old
  // file, its locks held, until fd (unnamed till then) takes its name.
  int old_fd = -1;
  bool made = false;  // the create made the file at the name (new, or emptied in place)
  // Where the file stands: for the replacement, for content kept aside, and
  // for giving up a file the create made.
  std::shared_ptr<const DirFd> dir_hold;
  AtName at;
  std::string dir;    // the directory's host path, for the cache
  std::string entry;  // the name in it (a file's Linux name, as its open or create reached it)
  KeptContent kept;   // an open for writing: what its writes covered
};

// A file as device and inode.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool is(const struct stat& st) const { return st.st_dev == dev && st.st_ino == ino; }
};

inline OpenHandle device_handle(HandleKind kind, int fd, int out_fd, bool readable, bool writable) {
  OpenHandle h;
  h.kind = kind;
  h.fd = fd;
  h.out_fd = out_fd;
  h.readable = readable;
  h.writable = writable;
  return h;
}

// A handle of a regular file open at fd.
inline OpenHandle file_handle(int fd, bool readable, bool writable) {
  OpenHandle h = device_handle(HandleKind::File, fd, fd, readable, writable);
  h.regular = true;
  return h;
}

// The file a handle stands for, from an fstat of it.
inline void note_identity(OpenHandle& h, const struct stat& st) {
  h.identity_known = true;
  h.dev = st.st_dev;
  h.ino = st.st_ino;
  h.mode = st.st_mode;
}

// What the open's fstat tells of a file opened at h: whether it may hold
// holes, and, for a handle that cannot write, its stamp.
void note_file_stat(OpenHandle& h, const struct stat& st);

// One live search: the listing as it stood at find first, walked in
// ascending order of its folded Linux names; next is the place of the next
// entry that matches the pattern (a name without wildcards matches one entry
// at most).
struct Search {
  std::shared_ptr<const Listing> listing;
  std::string pattern;
  bool wildcards = false;
  std::uint32_t only = Listing::kNoEntry;  // the entry a name without wildcards found
  bool refused = false;                    // that entry is no file: a FIFO, a device
  std::size_t next = 0;
  std::string dir;
  std::shared_ptr<const DirFd> dir_fd;  // dir, as it stood at find first
  std::uint16_t attrib = 0;
  std::uint64_t last_use = 0;
  bool ctime_moves = false;  // see change_time_moves_on_each_change
  dev_t ctime_dev = 0;       // the device it holds for
};

// An entry a search delivered, kept for an open of what the search found:
// the record it was delivered in carries its serial.
struct FoundEntry {
  std::uint64_t serial = 0;
  std::string dir;
  std::shared_ptr<const DirFd> dir_fd;
  std::string host_name;
  std::string dos_name;
  // What the delivery looked at (stat, link, then the word, in that order)
  // and the count of outside moments then: an open with none since takes
  // the look as its own.
  Look look;
  std::uint16_t attrib = 0;
  bool no_password = false;  // the names of its extended attributes, read after the look, hold none
  bool ctime_moves = false;  // see change_time_moves_on_each_change
  std::uint64_t moment = 0;
};

// The serial of the entry last delivered in record; 0 when none.
std::uint64_t found_serial_of(const FindRecord& record);

// The regular file last opened for reading only (a source), by the name it
// was opened by, which for the copy command is the DOS name its search
// found: a file created under that name, or under the source's Linux name in
// any case, is made under the Linux name; any new file gets its bits.
struct LastSource {
  bool valid = false;
  NameRule rule;  // any directory: the name opened by, the source's Linux name
  mode_t mode = 0;
};

// The file the last create reached, by the name asked for: a delete or an
// attribute word set by that name (a failed copy removed, a copy's
// attributes) reaches the same file, whatever the last source is by then.
struct LastCreate {
  bool valid = false;
  NameRule rule;             // its directory, the name asked for, the name it has
  std::int16_t handle = -1;  // while it is open
};

class LinuxHost final : public Host {
 public:
  explicit LinuxHost(Settings settings);
  ~LinuxHost() override;

  // The text of a command this host gives the program (its tail): the
  // spellings of its names.
  void deliver_command(std::string_view text) { drives_.record_command(text); }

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
  // Break handling: at the start of every request, and when a wait is woken.
  void check_break();
  // The start of a request by name: the break, and the directories' state
  // taken afresh.
  void begin_request() {
    cache_.next_request();
    check_break();
  }
  void on_wakeup(bool break_checked);
  [[noreturn]] void enter_break();

  // Handles.
  OpenHandle* handle_of(std::int16_t handle);
  std::int16_t free_handle();
  std::int16_t open_device(const ResolvedName& name, bool readable, bool writable);
  int open_device_side(const std::string& path, bool write, std::int64_t* size);
  std::int16_t open_printer(OpenHandle& h);
  // False when a print job it ends is not whole.
  bool close_write_side(OpenHandle& h);
  std::int16_t install(OpenHandle entry);
  // A close once the request's break check is behind it.
  std::int16_t close_entry(std::int16_t handle);
  std::int32_t read_handle(OpenHandle& h, char* buffer, std::size_t count);
  std::int32_t write_handle(OpenHandle& h, const char* buffer, std::size_t count);
  std::int32_t read_file(int fd, bool regular, char* buffer, std::size_t count);
  std::int32_t read_sparse(OpenHandle& h, char* buffer, std::size_t count);
  std::int32_t write_file(OpenHandle& h, const char* buffer, std::size_t count);
  // The opens and creates answer kNameMoved when another user deleted or
  // renamed what the name led to while the request was under way: the
  // request starts again.
  static constexpr std::int16_t kNameMoved = INT16_MIN;
  // The create of a resolved file name, over what it leads to or as a new
  // file with the permission bits mode; by name and by handle alike.
  // A create of the copy of an open source answers kIsSource, having opened
  // nothing, for a name that leads to the source's own file.
  static constexpr std::int16_t kIsSource = INT16_MIN + 1;
  std::int16_t create_resolved(const ResolvedName& name, std::uint16_t attrib, mode_t mode,
                               const FileId* source = nullptr);
  std::int16_t create_existing(const ResolvedName& name, const FileId* source);
  // The create of a name, by name or as the copy of a source (source_rule
  // and source set): the resolution and the retries of both.
  std::int16_t create_named(const char* name, std::uint16_t attrib, const NameRule* source_rule,
                            mode_t mode, const FileId* source);
  // The entry a search delivered in record, while it is kept; else null.
  const FoundEntry* found_entry(const FindRecord& record) const;
  std::int16_t create_new(const ResolvedName& name, std::uint16_t attrib, mode_t mode);
  // Closes the file of a handle; a replacement takes its name first.
  int close_file(OpenHandle& h);
  // Closes a handle without what it made: 0, or the errno.
  int give_up_file(OpenHandle& h);
  // Before a change of a handle's file from offset at on; false (errno set)
  // when what it covers could not be kept aside.
  bool keep_for_change(OpenHandle& h, off_t at);
  // found: what a search delivered moments ago, when the name is its.
  std::int16_t open_existing(const ResolvedName& name, bool readable, bool writable,
                             std::uint8_t sharing, const FoundEntry* found = nullptr);

  // The rules that names of a copy follow (see LastSource and LastCreate).
  const NameRule* source_rule() const { return last_source_.valid ? &last_source_.rule : nullptr; }
  const NameRule* create_rule() const { return last_create_.valid ? &last_create_.rule : nullptr; }
  void note_source(std::int16_t handle);
  void note_create(const ResolvedName& name, std::int16_t handle);
  mode_t new_file_mode() const;

  // Searches.
  bool deliver(Search& search, FindRecord& record);
  void note_found(const Search& search, std::uint32_t entry, std::string dos_name, const Look& look,
                  const EntryWord& word, FindRecord& record);
  void keep_search(Search search, FindRecord& record);

  Settings settings_;
  DirCache cache_;
  Drives drives_;
  Screen screen_;
  Progress progress_;
  Console console_;
  std::vector<OpenHandle> handles_;
  std::map<std::uint64_t, Search> searches_;
  std::uint64_t next_search_id_ = 1;
  std::uint64_t search_clock_ = 0;
  // The latest deliveries of every search, for open_found: a few, since the
  // command opens what a search found before it asks for much more.
  static constexpr std::size_t kFoundKept = 4;
  FoundEntry found_[kFoundKept];
  std::uint64_t found_serial_ = 0;
  LastSource last_source_;
  LastCreate last_create_;
  FoundName last_found_;  // the name the last search delivered
  std::uint16_t verify_ = 0;
  bool break_on_ = false;
  bool in_break_ = false;  // the break entry has been entered: its work runs to the end
  BreakEntry break_entry_ = nullptr;
};

}  // namespace velta::host
