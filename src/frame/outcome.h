// What the exit code tells: the command's own codes, or, when a script asks
// for it (VELTA_STATUS=strict), whether every command did its job.
#pragma once

#include <cstdint>

namespace velta {

enum class StatusRule { Own, Strict };

// The exit code of a session with a failed command under the strict rule.
constexpr int EXIT_FAILED = 2;

void set_status_rule(StatusRule rule);
// A new run: no command has failed yet.
void clear_outcome();

// A command failed when it copied nothing or showed a report (any text but
// the file names, the question and the count line). reports_before is
// reports_shown() as it stood before the command.
bool command_failed(std::uint32_t reports_before);
// Notes the outcome of one command of the session.
void note_command(bool failed);
// The code of a session that ends normally: EXIT_OK, or EXIT_FAILED under
// the strict rule when one of its commands failed.
int session_exit_code();

}  // namespace velta
