#include "command/copy_loop.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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

void close_source() {
  if (copy_state.src_open == 1) {
    sys_close(copy_state.src_handle);
    copy_state.src_open = 0;
  }
}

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
  CopyState& s = copy_state;
  const bool confirm = (s.switches & SWITCH_C) != 0;
  FindRecord record{};
  char name_suffix[SUFFIX_SIZE];
  char dst_template[TEMPLATE_SIZE];
  char* template_position = nullptr;
  bool first_file = true;
  bool dst_per_file = false;
  SavedList list;
  list.keep(plan.next_text);

  for (;;) {
    // A. Start of a source name.
    const char* suffix = password_part(plan.src_name);
    if (std::strlen(suffix) > SUFFIX_SIZE - 1) {
      report_error_line(-ERR_INVALID_PASSWORD);
      return;
    }
    std::strcpy(name_suffix, suffix);
    char* name_position = filename_part(plan.src_name);
    std::int16_t search_result = sys_find_first(plan.src_name, plan.find_attr, record);

    for (;;) {
      // B. Each file.
      if (search_result >= 0) {
        const char* found = record.found_name();
        const void* nul = std::memchr(found, '\0', FIND_NAME_SIZE - 1);
        const std::size_t found_length =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - found)
                           : FIND_NAME_SIZE - 1;
        const std::size_t room =
            NAME_BUFFER_SIZE - static_cast<std::size_t>(name_position - plan.src_name);
        if (found_length + std::strlen(name_suffix) + 1 > room) {
          // The file's full name does not fit: it cannot be reached by name.
          // It is skipped, and the search goes on.
          report_error_line(-ERR_PATH_NOT_FOUND);
          search_result = next_file(record);
          if (search_result == 0) continue;
          // Nothing of the first source could be reached: as when nothing
          // is found, the command ends.
          if (first_file || dst_per_file) return;
          if (!take_next_source(plan)) return;
          break;
        }
        std::memcpy(name_position, found, found_length);
        std::strcpy(name_position + found_length, name_suffix);
      }
      str_lower(name_position);
      if (plan.show_names == 1 && !confirm) print_file_name(plan.src_name);
      bool proceed = true;
      if (confirm && search_result >= 0) proceed = confirm_file(plan.src_name) == 1;
      if (search_result < 0) {
        report_error_line(search_result);
        return;
      }
      // The one destination met again while it is being written: no user may
      // read a file that is being written, so it is refused before it would
      // be opened (and said so, unless it was declined).
      if (!first_file && !dst_per_file && s.dst_open == 1 &&
          same_file(plan.src_name, plan.dst_name, proceed ? 1 : 0) == 1) {
        proceed = false;
      } else if (open_source(plan.src_name) == -1) {
        proceed = false;
      }

      if (first_file) {
        if (normalize(plan.dst_name) != 0) {
          close_source();
          report_error_line(-ERR_PATH_NOT_FOUND);
          return;
        }
        dst_per_file = has_wildcard(plan.dst_name) != 0;
        template_position = filename_part(plan.dst_name);
        if (dst_per_file) {
          if (std::strlen(template_position) > TEMPLATE_SIZE - 1) {
            close_source();
            report_oversized(template_position);
            return;
          }
          std::strcpy(dst_template, template_position);
        }
        first_file = false;
      }
      // Declined at the question: the file goes back unread.
      if (!proceed) close_source();

      if (!dst_per_file) {
        // C. Single destination.
        if (proceed) {
          if (s.dst_open == 0 && s.combining == 1 &&
              same_file(plan.src_name, plan.dst_name, 0) == 1) {
            // The destination is the first of the sources joined into it.
            if (open_for_append(plan.dst_name) == -1) return;
          } else if (same_file(plan.src_name, plan.dst_name, 1) == 1) {
            // Refused and reported; the search goes on.
          } else if (transfer_source(plan.src_name, plan.dst_name) == -1 && s.dst_failed != 0) {
            return;
          }
        }
        search_result = next_file(record);
        if (search_result == 0) continue;

        // The source name is exhausted: on to the next one of the list.
        if (!take_next_source(plan)) return;
        break;
      }

      // D. Per-file destination.
      if (proceed) {
        std::strcpy(template_position, dst_template);
        if (derive_name(plan.dst_name, plan.src_name) != 0) {
          close_source();
          report_error_line(-ERR_PATH_NOT_FOUND);
          return;
        }
        if (plan.touch_form == 1 && same_file(plan.src_name, plan.dst_name, 0) == 1) {
          if (stamp_now(plan.src_name) == 0) ++s.files_copied;
        } else {
          if (same_file(plan.src_name, plan.dst_name, 1) == 1) return;
          transfer_source(plan.src_name, plan.dst_name);
          if (s.dst_failed != 0) {
            finish_destination(plan.dst_name, s.dst_handle, 1);
            return;
          }
          while (*plan.next_text == ',') ++plan.next_text;
          if (plan.next_text < plan.sources_end) {
            char* resume = plan.next_text;
            s.dst_failed = 0;
            join_added_sources(plan, list);
            plan.next_text = resume;
          }
          if (s.dst_open == 1) {
            finish_destination(plan.dst_name, s.dst_handle, s.dst_failed);
            if (s.dst_failed != 0) return;
            ++s.files_copied;
          }
          // The next file's own source is read in the mode this file's was.
          list.lay_back_mode();
        }
      }
      search_result = next_file(record);
      if (search_result != 0) return;
    }
  }
}

}  // namespace velta
