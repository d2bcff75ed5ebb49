// The host's settings as read from an environment.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "host/print_job.h"
#include "host/settings.h"
#include "linux_host_fixture.h"

namespace velta::testing {
namespace {

using host::ConsoleCharset;
using host::read_settings;
using host::Settings;

// Stands in for the process environment, so these cases don't depend on variables set where the
// tests run. A name missing from the map gives nullopt, while a name set to "" gives an empty
// string; read_settings can tell the two apart. The lookup holds env by reference, so it is good
// only while the map lives.
std::optional<Settings> settings_of(const std::map<std::string, std::string>& env,
                                    std::string& error) {
  return read_settings(
      [&env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      error);
}

TEST(SettingsTest, DefaultsWithNothingSet) {
  std::string error;
  std::optional<Settings> s = settings_of({}, error);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->drive_roots[2], "/");
  // Index 0 is a:, so 2 is c: and 3 is d:. An empty root means the drive is not mapped.
  for (int d = 0; d < host::DRIVE_COUNT; ++d) {
    if (d != 2) {
      EXPECT_EQ(s->drive_roots[d], "");
    }
  }
  EXPECT_EQ(s->switch_char, '/');
  EXPECT_EQ(s->prn_path, "/dev/lp0");
  EXPECT_EQ(s->prn_command, "") << "no PATH, so no lp on it";
  EXPECT_EQ(s->aux_path, "/dev/ttyS0");
  EXPECT_EQ(s->host_version, 0x1460);
  // With no VELTA_MEMORY the host offers at least 0xFFFF paragraphs of 16 bytes, 1,048,560 in all.
  EXPECT_GE(s->memory_bytes, 0xFFFFu * 16);
}

TEST(SettingsTest, ValuesAreReadAndCheckedOneByOne) {
  struct Case {
    const char* name;
    const char* value;
    bool good;
  };
  // A version is one to four hex digits with an optional h of either case, and a 0x prefix is
  // refused. Memory is plain decimal, and the 20 nines are refused because they don't fit in 64
  // bits. Words such as none, raw and strict are taken in either case. A drive root must be an
  // existing directory, but a printer path need not exist.
  const Case cases[] = {
      {"VELTA_HOST_VERSION", "1460", true},
      {"VELTA_HOST_VERSION", "145Fh", true},
      {"VELTA_HOST_VERSION", "1660H", true},
      {"VELTA_HOST_VERSION", "none", true},
      {"VELTA_HOST_VERSION", "NONE", true},
      {"VELTA_HOST_VERSION", "12345", false},
      {"VELTA_HOST_VERSION", "h", false},
      {"VELTA_HOST_VERSION", "14 60", false},
      {"VELTA_HOST_VERSION", "0x1460", false},
      {"VELTA_MEMORY", "77312", true},
      {"VELTA_MEMORY", "0", true},
      {"VELTA_MEMORY", "-1", false},
      {"VELTA_MEMORY", "64k", false},
      {"VELTA_MEMORY", "99999999999999999999", false},
      {"VELTA_SWITCHAR", "-", true},
      {"VELTA_SWITCHAR", "//", false},
      {"VELTA_CONSOLE", "dk", true},
      {"VELTA_CONSOLE", "RAW", true},
      {"VELTA_CONSOLE", "utf8", false},
      {"VELTA_DRIVE_D", "/tmp", true},
      {"VELTA_DRIVE_D", "/no/such/dir", false},
      {"VELTA_DRIVE_D", "/etc/passwd", false},
      {"VELTA_PRN", "relative/printer", true},
      {"VELTA_PRN", "|lp -d kontor", true},
      {"VELTA_PRN", "|", false},
      {"VELTA_PRN", "| \t", false},
      {"VELTA_MEMORY", "", true},
      {"VELTA_STATUS", "strict", true},
      {"VELTA_STATUS", "STRICT", true},
      {"VELTA_STATUS", "0", false},
      {"VELTA_PROGRESS", "off", true},
      {"VELTA_PROGRESS", "On", true},
      {"VELTA_PROGRESS", "no", false},
  };
  for (const Case& c : cases) {
    std::string error;
    // Each case is the only variable set, so a refusal can come from nothing else.
    std::optional<Settings> s = settings_of({{c.name, c.value}}, error);
    EXPECT_EQ(s.has_value(), c.good) << c.name << "=" << c.value;
    if (!c.good) {
      // The message has to begin with the name of the refused variable, since rfind from position
      // 0 matches only there, and it has to fit on one line.
      EXPECT_EQ(error.rfind(c.name, 0), 0u) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos);
    }
  }
  std::string error;
  EXPECT_EQ(settings_of({{"VELTA_HOST_VERSION", "145Fh"}}, error)->host_version, 0x145F);
  // The word none becomes -1, which no four hex digits can give.
  EXPECT_EQ(settings_of({{"VELTA_HOST_VERSION", "none"}}, error)->host_version, -1);
  EXPECT_EQ(settings_of({{"VELTA_MEMORY", "77312"}}, error)->memory_bytes, 77312u);
  EXPECT_EQ(settings_of({{"VELTA_CONSOLE", "dk"}}, error)->console, ConsoleCharset::Danish);
  EXPECT_TRUE(settings_of({{"VELTA_STATUS", "strict"}}, error)->strict_status);
  EXPECT_FALSE(settings_of({{"VELTA_STATUS", ""}}, error)->strict_status);
  EXPECT_FALSE(settings_of({{"VELTA_PROGRESS", "off"}}, error)->progress);
  EXPECT_TRUE(settings_of({}, error)->progress);
  // A relative printer path is made absolute. Only the first character is checked, because the
  // rest depends on the working directory.
  EXPECT_EQ(settings_of({{"VELTA_PRN", "printer"}}, error)->prn_path.front(), '/');
  // The root is stored normalized: /tmp/../tmp becomes /tmp.
  std::optional<Settings> mapped = settings_of({{"VELTA_DRIVE_D", "/tmp/../tmp"}}, error);
  EXPECT_EQ(mapped->drive_roots[3], "/tmp");
  EXPECT_EQ(mapped->drive_roots[2], "") << "c: is / only when no drive is set";
}

TEST(SettingsTest, ThePrinterIsAPathACommandOrLpWhenThereIsOne) {
  TempDrive bin("velta-bin");
  const std::string dir = bin.root();
  // Writes a small script and then sets its mode with chmod, which, unlike the mode of a new file,
  // is not cut down by the umask.
  auto make = [&dir](const char* name, mode_t mode) {
    std::string file = dir + "/" + name;
    std::ofstream(file) << "#!/bin/sh\n";
    ::chmod(file.c_str(), mode);
  };
  std::filesystem::create_directory(dir + "/sub");
  make("sub/lp", 0755);
  make("lp-not-runnable", 0644);
  // Two traps for the search: a directory named lp, which has execute bits but is no program, and
  // a plain lp without execute bits. Neither may be taken as the command.
  std::filesystem::create_directory(dir + "/dironly");
  std::filesystem::create_directory(dir + "/dironly/lp");
  std::filesystem::create_directory(dir + "/plain");
  make("plain/lp", 0644);
  struct Case {
    std::map<std::string, std::string> env;
    const char* command;
    const char* path;
  };
  const std::string sub = dir + "/sub";
  // The path keeps its default even when a command is found. A path in VELTA_PRN leaves the
  // command empty although lp is on PATH, and an empty VELTA_PRN counts as not set. After a bar
  // only the bar itself is removed, so "| lpr -P x | y" gives " lpr -P x | y" with its leading
  // blank.
  const Case cases[] = {
      {{{"PATH", "/nowhere:" + sub}}, "lp", "/dev/lp0"},
      {{{"PATH", sub + "/"}}, "lp", "/dev/lp0"},
      {{{"PATH", "/nowhere"}}, "", "/dev/lp0"},
      {{{"PATH", dir + "/dironly:" + dir + "/plain"}}, "", "/dev/lp0"},
      {{{"PATH", ""}}, "", "/dev/lp0"},
      {{{"PATH", sub}, {"VELTA_PRN", "/dev/usb/lp1"}}, "", "/dev/usb/lp1"},
      {{{"PATH", sub}, {"VELTA_PRN", ""}}, "lp", "/dev/lp0"},
      {{{"VELTA_PRN", "|lp -d kontor"}}, "lp -d kontor", "/dev/lp0"},
      {{{"VELTA_PRN", "| lpr -P x | y"}}, " lpr -P x | y", "/dev/lp0"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<Settings> s = settings_of(c.env, error);
    ASSERT_TRUE(s) << error;
    // Some cases have no PATH, and at() throws for a missing key, so count() is asked first.
    std::string where = c.env.count("PATH") ? c.env.at("PATH") : "";
    EXPECT_EQ(s->prn_command, c.command) << where;
    EXPECT_EQ(s->prn_path, c.path) << where;
  }
}

TEST(PrintCommandTest, NameIsTheFirstWordAfterAssignments) {
  // Leading blanks and NAME=value words are passed over, and the name ends at a blank or a
  // semicolon: "TOKEN=secret LANG=C lpr -P x" gives lpr. An assignment with nothing after it is
  // itself the name. "=x" and "1A=x" are no assignments, as a variable name can't be empty or
  // begin with a digit.
  const std::pair<const char*, const char*> cases[] = {
      {"lp -d kontor", "lp"},
      {"  /usr/bin/lp", "/usr/bin/lp"},
      {"TOKEN=secret LANG=C lpr -P x", "lpr"},
      {"lp;echo", "lp"},
      {"a=1", "a=1"},
      {"=x lp", "=x"},
      {"1A=x lp", "1A=x"},
  };
  for (const auto& [command, name] : cases) {
    EXPECT_EQ(host::print_command_name(command), name) << command;
  }
}

TEST(SettingsTest, ConsoleDefaultsToRawWhenOutputIsNoTerminal) {
  // LANG names a Danish locale, yet the charset must be Raw; that holds only while output goes to
  // a file or pipe, so a run on a terminal is skipped.
  if (::isatty(STDOUT_FILENO) == 1) GTEST_SKIP() << "standard output is a terminal";
  std::string error;
  EXPECT_EQ(settings_of({{"LANG", "da_DK.UTF-8"}}, error)->console, ConsoleCharset::Raw);
}

TEST(SettingsTest, HostsCanBeMadeMoreThanOnceAndRefuseBadSettings) {
  clear_host_environment();
  ::setenv("VELTA_DRIVE_D", "/tmp", 1);
  // The working directory lies on drive D:.
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  // Once d: is set, c: no longer gets / as its root, so only /tmp and what lies below it belong to
  // a drive.
  std::filesystem::current_path("/tmp");
  std::string error;
  // Each host is destroyed at the end of its round, before the next is made, so the rounds show
  // that a host leaves nothing behind that stops another.
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<Host> host = create_linux_host(error);
    ASSERT_TRUE(host) << error;
    EXPECT_EQ(host->attributes("d:\\", 0, 0) & ATTR_DIRECTORY, ATTR_DIRECTORY);
  }
  ::setenv("VELTA_SWITCHAR", "ab", 1);
  EXPECT_EQ(create_linux_host(error), nullptr);
  EXPECT_EQ(error.rfind("VELTA_SWITCHAR", 0), 0u);
  // The environment and the working directory belong to the whole process, so both are put back
  // for the tests that follow.
  clear_host_environment();
  std::filesystem::current_path(old_cwd);
}

}  // namespace
}  // namespace velta::testing
