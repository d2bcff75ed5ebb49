#include "command/copy_loop.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/name_rules.h"
#include "command/lexer.h"
#include "command/names.h"
#include "engine/checks.h"
#include "engine/copy_state.h"
#include "engine/transfer.h"
#include "host/host.h"
#include "output/console.h"

namespace velta {
namespace {

// A password part is the separator and at most 8 characters.
constexpr std::size_t SUFFIX_SIZE = 10;
// The command text is at most 127 characters and its NUL.
constexpr std::size_t LIST_COPY_SIZE = 128;

// Takes one name of the list into a name buffer, normalised: 0, or -1 when
// it does not fit (reported as a path that is not there).
std::int16_t take_name(char* buffer, const char* name) {
  const std::size_t length = std::strlen(name);
  if (length + 1 > NAME_BUFFER_SIZE) {
    report_error_line(-ERR_PATH_NOT_FOUND);
    return -1;
  }
  std::memcpy(buffer, name, length + 1);
  if (normalize(buffer) != 0) {
    report_error_line(-ERR_PATH_NOT_FOUND);
    return -1;
  }
  return 0;
}

// A last component that is too long for its copy: a password part longer
// than any password can be is a wrong password, anything else a path that is
// not there. Reported; the caller ends as for a source that is not found.
void report_oversized(const char* component) {
  if (std::strlen(password_part(component)) > SUFFIX_SIZE - 1) {
    report_error_line(-ERR_INVALID_PASSWORD);
  } else {
    report_error_line(-ERR_PATH_NOT_FOUND);
  }
}

// The '+' list of the per-file form, walked once per file. Walking it cuts
// its names off in place and a /A or /B in it changes the mode for what
// follows, so the text and the mode as they stood before the first walk are
// kept and laid back for each file: every file meets the same list, read in
// the same modes.
struct SavedList {
  char* at = nullptr;
  std::size_t length = 0;  // with the NUL; 0 when nothing was kept
  char text[LIST_COPY_SIZE];
  std::uint16_t ascii_mode = 0;
  std::uint16_t binary_given = 0;

  void keep(char* list) {
    at = list;
    const std::size_t size = std::strlen(list) + 1;
    length = size <= sizeof text ? size : 0;
    if (length != 0) std::memcpy(text, list, length);
    ascii_mode = copy_state.ascii_mode;
    binary_given = copy_state.binary_given;
  }
  void lay_back() const {
    if (length != 0) std::memcpy(at, text, length);
  }
  void lay_back_mode() const {
    copy_state.ascii_mode = ascii_mode;
    copy_state.binary_given = binary_given;
  }
};

// Joins the '+' list into the current per-file destination. Each added
// source's wildcards take the characters of that destination's name.
void join_added_sources(CopyPlan& plan, const SavedList& list) {
  CopyState& s = copy_state;
  char added_name[NAME_BUFFER_SIZE];
  list.lay_back();
  char* t = plan.next_text;
  while (t < plan.sources_end && *t != '\0') {
    char* name = skip_blanks(t);
    char delimiter = '\0';
    t = next_name(name, &delimiter);
    take_mode_switches(name);
    remove_blanks(name);
    // One that cannot be named is skipped, as one that is not found would be.
    if (take_name(added_name, name) != 0) continue;
    if (derive_name(added_name, plan.dst_name) != 0) {
      report_oversized(filename_part(added_name));
      continue;
    }
    if (plan.show_names == 1) print_file_name(added_name);
    if (same_file(added_name, plan.dst_name, 1) == 0) transfer_source(added_name, plan.dst_name);
    if (s.dst_failed != 0) break;
  }
}

// The next file of a search. The end of the listing ends it quietly; a
// search that breaks off on an error ends it too, but the files it did not
// reach are said to be missing.
std::int16_t next_file(FindRecord& record) {
  const std::int16_t result = sys_find_next(record);
  if (result < 0 && result != -ERR_NO_MORE_FILES) report_error_line(result);
  return result;
}

// Takes the next source name of a single destination's list into src_name:
// true, or false when the list is exhausted or the name cannot be taken.
bool take_next_source(CopyPlan& plan) {
  CopyState& s = copy_state;
  while (*plan.next_text == ',') ++plan.next_text;
  if (plan.next_text >= plan.sources_end || *plan.next_text == '\0') return false;
  s.src_text = skip_blanks(plan.next_text);
  char delimiter = '\0';
  plan.next_text = next_name(s.src_text, &delimiter);
  take_mode_switches(s.src_text);
  remove_blanks(s.src_text);
  return take_name(plan.src_name, s.src_text) == 0;
}

// The state of one call of copy_sources besides the plan: the search of the
// current source name, and the destination as the first file decided it.
struct Walk {
  explicit Walk(CopyPlan& the_plan)
      : plan(the_plan), confirm((copy_state.switches & SWITCH_C) != 0) {}
  CopyPlan& plan;
  bool confirm;
  FindRecord record{};
  char name_suffix[SUFFIX_SIZE] = {};
  char* name_position = nullptr;
  // 0 when a file was found, a negated host error otherwise.
  std::int16_t search_result = 0;
  bool decided = false;
  bool per_file = false;
  char* template_position = nullptr;
  char dst_template[TEMPLATE_SIZE] = {};
  SavedList list;
};

// The one place where a file is counted as copied.
void count_file() { ++copy_state.files_copied; }

// A destination still open (a join, or one whose write fell short) is
// finished, and counted when it is whole. False when it was lost.
bool finish_join(CopyPlan& plan) {
  CopyState& s = copy_state;
  if (s.dst_open == 0) return true;
  finish_destination(plan.dst_name, s.dst_handle, s.dst_failed);
  if (s.dst_failed != 0) return false;
  count_file();
  return true;
}

// Begins the search of the current source name: false when its password
// part is longer than any password can be (reported).
bool start_search(Walk& w) {
  const char* suffix = password_part(w.plan.src_name);
  if (std::strlen(suffix) > SUFFIX_SIZE - 1) {
    report_error_line(-ERR_INVALID_PASSWORD);
    return false;
  }
  std::strcpy(w.name_suffix, suffix);
  w.name_position = filename_part(w.plan.src_name);
  w.search_result = sys_find_first(w.plan.src_name, w.plan.find_attr, w.record);
  return true;
}

// Writes the name found, and the pattern's password part, over the last
// component of src_name: false when they do not fit, so that the file cannot
// be reached by name.
bool take_found_name(Walk& w) {
  const char* found = w.record.found_name();
  const void* nul = std::memchr(found, '\0', FIND_NAME_SIZE - 1);
  const std::size_t found_length =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - found)
                     : FIND_NAME_SIZE - 1;
  const std::size_t room =
      NAME_BUFFER_SIZE - static_cast<std::size_t>(w.name_position - w.plan.src_name);
  if (found_length + std::strlen(w.name_suffix) + 1 > room) return false;
  std::memcpy(w.name_position, found, found_length);
  std::strcpy(w.name_position + found_length, w.name_suffix);
  return true;
}

// At the first file found, the destination is normalised and takes its form:
// one name for every file, or a pattern that gives each file its own. False
// when it cannot be used (reported, the source closed).
bool decide_destination(Walk& w) {
  if (w.decided) return true;
  char* destination = w.plan.dst_name;
  if (normalize(destination) != 0) {
    close_source();
    report_error_line(-ERR_PATH_NOT_FOUND);
    return false;
  }
  w.per_file = has_wildcard(destination) != 0;
  w.template_position = filename_part(destination);
  if (w.per_file) {
    if (std::strlen(w.template_position) > TEMPLATE_SIZE - 1) {
      close_source();
      report_oversized(w.template_position);
      return false;
    }
    std::strcpy(w.dst_template, w.template_position);
  }
  w.decided = true;
  return true;
}

// Into the one destination. self is what same_file said of the file, or -1
// when it has not been asked yet. False when the command ends.
bool copy_to_single(Walk& w, std::int16_t self) {
  CopyState& s = copy_state;
  CopyPlan& plan = w.plan;
  // The first of the sources joined into it may be the destination itself:
  // then the others are appended to it, and nothing is said.
  const bool may_append = s.dst_open == 0 && s.combining == 1;
  if (self < 0 && may_append) self = same_file(plan.src_name, plan.dst_name, 0);
  if (self < 0) self = same_file_at_create(plan.src_name, plan.dst_name);
  if (self == 1) {
    // Else refused and reported; the search goes on.
    return !may_append || open_for_append(plan.dst_name) != -1;
  }
  const std::int16_t moved = transfer_source(plan.src_name, plan.dst_name);
  // The destination was the source: refused and reported, as above.
  if (s.dst_is_source == 1) return true;
  if (moved == 0) {
    // Not joined, the destination is complete.
    if (s.combining == 0) count_file();
    return true;
  }
  return s.dst_failed == 0;
}

// Into the destination derived for this file, with the '+' list joined to it;
// the renewal form renews the file that is its own destination. False when
// the command ends.
bool copy_to_own(Walk& w) {
  CopyState& s = copy_state;
  CopyPlan& plan = w.plan;
  std::strcpy(w.template_position, w.dst_template);
  if (derive_name(plan.dst_name, plan.src_name) != 0) {
    close_source();
    report_error_line(-ERR_PATH_NOT_FOUND);
    return false;
  }
  const bool touch = plan.touch_form == 1;
  const std::int16_t self = touch ? same_file(plan.src_name, plan.dst_name, 0)
                                  : same_file_at_create(plan.src_name, plan.dst_name);
  if (self == 1) {
    if (!touch) return false;
    if (stamp_now(plan.src_name) == 0) count_file();
    return true;
  }
  const bool moved = transfer_source(plan.src_name, plan.dst_name) == 0;
  if (s.dst_is_source == 1) return false;
  if (s.dst_failed != 0) {
    finish_destination(plan.dst_name, s.dst_handle, 1);
    return false;
  }
  if (moved && s.combining == 0) count_file();
  while (*plan.next_text == ',') ++plan.next_text;
  if (plan.next_text < plan.sources_end) {
    char* resume = plan.next_text;
    s.dst_failed = 0;
    join_added_sources(plan, w.list);
    plan.next_text = resume;
  }
  if (!finish_join(plan)) return false;
  // The next file's own source is read in the mode this file's was.
  w.list.lay_back_mode();
  return true;
}

// One file of the search, or the search's failure: shown or asked about,
// opened, checked against the destination and moved. False when the command
// ends.
bool copy_file(Walk& w) {
  CopyState& s = copy_state;
  CopyPlan& plan = w.plan;
  str_lower(w.name_position);
  if (plan.show_names == 1 && !w.confirm) print_file_name(plan.src_name);
  bool proceed = true;
  if (w.confirm && w.search_result >= 0) proceed = confirm_file(plan.src_name) == 1;
  if (w.search_result < 0) {
    report_error_line(w.search_result);
    return false;
  }
  // The one destination met again while it is being written: no user may
  // read a file that is being written, so it is refused before it would be
  // opened (and said so, unless it was declined).
  std::int16_t self = -1;
  if (w.decided && !w.per_file && s.dst_open == 1) {
    self = same_as_destination(plan.src_name, plan.dst_name, w.record, proceed ? 1 : 0);
  }
  if (self == 1 || open_source(plan.src_name, &w.record) == -1) proceed = false;
  if (!decide_destination(w)) return false;
  // Declined at the question: the file goes back unread.
  if (!proceed) {
    close_source();
    return true;
  }
  return w.per_file ? copy_to_own(w) : copy_to_single(w, self);
}

// The files of the current source name, one after another. True when the
// list goes on with its next source name, false when the command ends.
bool copy_found_files(Walk& w) {
  for (;;) {
    if (w.search_result >= 0 && !take_found_name(w)) {
      // Skipped, and the search goes on.
      report_error_line(-ERR_PATH_NOT_FOUND);
    } else if (!copy_file(w)) {
      return false;
    }
    w.search_result = next_file(w.record);
    if (w.search_result != 0) break;
  }
  // Nothing of the first source could be reached: as when nothing is found,
  // the command ends. In the per-file form the names after the first are
  // only the '+' list of each file.
  if (!w.decided || w.per_file) return false;
  return take_next_source(w.plan);
}

}  // namespace

void take_mode_switches(char* name) {
  std::uint16_t bits = 0;
  parse_switches(1, &bits, "ab", name);
  if ((bits & SWITCH_A) != 0) copy_state.ascii_mode = 1;
  if ((bits & SWITCH_B) != 0) {
    copy_state.ascii_mode = 0;
    copy_state.binary_given = 1;
  }
}

void copy_sources(CopyPlan& plan) {
  Walk w(plan);
  w.list.keep(plan.next_text);
  while (start_search(w) && copy_found_files(w)) {
  }
  // No source is left open; should one be, it goes now. A single destination
  // still open is the join of the whole list.
  close_source();
  finish_join(plan);
}

}  // namespace velta
