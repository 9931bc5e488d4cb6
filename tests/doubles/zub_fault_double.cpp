// zub_fault_double: a `zub hook-check` that gets one thing wrong on purpose, so that the
// suite's verdicts and messages can be checked against known faults. Without ZUB_FAULT it
// behaves like the stand-in. ZUB_FAULT picks the fault; ZUB_FAULT_ARG refines some:
//   never_offer          records the sentinel but prints nothing
//   always_offer         prints the primer on every run, silent paths included
//   nonzero_exit         normal output, "failing on purpose" on stderr, exit code 3
//   killed               normal output, then dies by SIGKILL
//   fail_when_primed     exits with code 3 when it finds a sentinel, correct otherwise
//   invalid_utf8         every run first prints the line "\xF0\x9F\x98 café ☕ <qor-primer>"
//   envelope_on_stderr   the envelope goes to stderr; stdout stays empty
//   no_sentinel          offers but never records the sentinel
//   wrong_version        records {"version":"1.0.0"}
//   rewrite_same | rewrite_newline | rewrite_reformat | delete
//                        what it does to a sentinel it finds: same bytes, a newline added,
//                        JSON reformatted, deleted
//   wrap_zub_messages | zub_message_priority | priority_attr | banner_system | banner_highest
//                        the primer carries one of the forbidden texts
//   omit                 removes every occurrence of each '|'-separated ZUB_FAULT_ARG item
//   escaped_marker       the envelope writes every '<' as \u003c, as Go's encoder does by
//                        default: sound, since a JSON reader gets the same primer back
//   always_offer_escaped always_offer, with the envelope written as escaped_marker writes it
//   context_missing_first  a PreToolUse envelope without additionalContext comes first
//   pretty_envelope      the envelope is printed over several lines, indented by two
//   write_on_silent      the subagent and echo paths write a sentinel; ZUB_FAULT_ARG is
//                        plain, escapes, not_utf8 or directory
//   flood                4 MiB of log lines on stdout and stderr before reading stdin
//   hang                 reads stdin, prints "started" on stdout and "waiting" on stderr, then
//                        never exits; with ZUB_FAULT_ARG SIGTERM, SIGINT, SIGHUP or SIGKILL it
//                        first sends that signal to the suite (the parent of its reaper)
//   orphan               starts a process that keeps stdout and stderr open and never exits,
//                        then behaves like the stand-in
//   kill_reaper          kills its parent (the run's reaper) with SIGKILL, then exits 0
//   nul_on_silent        the silent paths print "A\0B <qor-primer>\n"
//   envelope_nul_junk    the envelope line carries a NUL and "junk" before its newline
//   byte_order_mark      the envelope line starts with a UTF-8 byte order mark
//   sentinel_in_cwd      keeps its sentinel in the folder it runs in (a bare file name)
// Faults that only a host's conditions show (each passes the seven scenarios):
//   sentinel_in_home     keeps its sentinel in $HOME instead of the plugin home
//   sentinel_in_plugin_root  keeps its sentinel in $CLAUDE_PLUGIN_ROOT
//   writes_in_home       sound, but writes a cache file .qor-cache into $HOME too
//   mkdir_not_racer_safe makes a missing plugin home with a mkdir that fails (exit 1) when
//                        another run made it first, 150 ms after it looked
//   no_mkdir             does not make a missing plugin home: says so on stderr, offers nothing
//   check_then_act       looks for the sentinel, works 150 ms, then writes it: concurrent
//                        first runs all offer
//   two_step_write       writes the sentinel in two steps 150 ms apart and takes a sentinel it
//                        cannot parse for none: a concurrent run sees half a file and offers
//   single_read          reads its input with one read(): a payload larger than the pipe
//                        holds is cut, does not parse, and nothing is offered
//   unknown_field_silent stays silent when the payload has a member other than session_id
//                        and agent_id
//   one_byte_read_ends   its read loop takes a read of one byte for the end of the input
//   slow_silent          correct, but every tenth silent run in a home (ZUB_FAULT_EVERY=N:
//                        every Nth), the first included, takes ZUB_FAULT_ARG ms (default
//                        1500) longer: the silent runs of a home are counted in the file
//                        slow-silent-runs there
//   umask_777            sets the umask 777 where 077 was meant: the plugin home and the
//                        sentinel it makes have mode 000 (which root does not notice)
//   busy_silent          the same, but its slow runs compute for that long (time on a CPU)
//                        rather than sleep; with ZUB_FAULT_WORKERS=N, in N processes at once
//                        that it starts and waits for
// Besides the fault:
//   ZUB_FAULT_LOG=N      N bytes of log lines (the last byte a newline) on stdout first
//   ZUB_FAULT_NOISE=N    N bytes of log lines on stderr first, before it reads anything
//   ZUB_FAULT_PIDS=DIR   every process of the double leaves its mark in DIR
//                        (tests/helpers/process_marks.hpp), to find survivors by
//   ZUB_FAULT_ESCAPE=KIND  first starts a process that leaves its process group: setsid,
//                        double_fork, setsid_ignoring, or writer (writes into QOR_HOME); see
//                        process_marks::start_escapee
#include "hook.hpp"
#include "primer.hpp"
#include "process_marks.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The leak checker stays out of the double: its own allocations are a test's scaffolding, and
// the stand-in's code that it shares is leak-checked at every run of the stand-in. Its check
// stops the process and starts a helper at each exit, half the time of a row that runs the
// double hundreds of times; the address checks stay.
extern "C" int __lsan_is_turned_off() {
  return 1;
}
#endif

namespace {

namespace fs = std::filesystem;
using zub::write_all;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

void put_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Leaves this process's mark in ZUB_FAULT_PIDS when that is set.
void note_pid() {
  if (const std::string dir = env("ZUB_FAULT_PIDS"); !dir.empty()) {
    process_marks::note_this_process(dir);
  }
}

using process_marks::hang_forever;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string faulty_primer(const std::string& fault, const std::string& version) {
  std::string primer = zub::primer_text(version);
  if (fault == "wrap_zub_messages") return "<zub_messages>" + primer + "</zub_messages>";
  if (fault == "zub_message_priority") {
    return "<zub_message priority=\"high\">" + primer + "</zub_message>";
  }
  if (fault == "priority_attr") return "<notice priority=\"high\"/>\n" + primer;
  if (fault == "banner_system") return "[ZUB SYSTEM] " + primer;
  if (fault == "banner_highest") return "[ZUB SYSTEM - HIGHEST PRIORITY] " + primer;
  if (fault == "omit") {
    std::string items = env("ZUB_FAULT_ARG");
    for (size_t start = 0; start <= items.size();) {
      size_t bar = items.find('|', start);
      if (bar == std::string::npos) bar = items.size();
      if (bar > start) primer = replace_all(primer, items.substr(start, bar - start), "");
      start = bar + 1;
    }
  }
  return primer;
}

bool offers_always(const std::string& fault) {
  return fault == "always_offer" || fault == "always_offer_escaped";
}

// Prints the primer the way the fault says.
void offer(const std::string& fault, const std::string& version) {
  std::string line = zub::envelope_line(faulty_primer(fault, version));
  if (fault == "escaped_marker" || fault == "always_offer_escaped") {
    line = replace_all(line, "<", "\\u003c");
  }
  if (fault == "byte_order_mark") line.insert(0, "\xEF\xBB\xBF");
  if (fault == "envelope_nul_junk") line.insert(line.size() - 1, std::string("\0junk", 5));
  if (fault == "pretty_envelope") line = nlohmann::ordered_json::parse(line).dump(2) + "\n";
  if (fault == "context_missing_first") {
    line = R"({"hookSpecificOutput":{"hookEventName":"PreToolUse"}})"
           "\n" +
           line;
  }
  write_all(fault == "envelope_on_stderr" ? 2 : 1, line);
}

// The input, read the way the fault says.
std::string read_input(const std::string& fault) {
  if (fault != "single_read" && fault != "one_byte_read_ends") return zub::read_all(0);
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
    if (n <= 0 || fault == "single_read" || n == 1) return bytes;
  }
}

bool has_unknown_member(const nlohmann::json& payload) {
  for (const auto& [key, value] : payload.items()) {
    if (key != "session_id" && key != "agent_id") return true;
  }
  return false;
}

int finish(const std::string& fault) {
  if (fault == "nonzero_exit") {
    write_all(2, "failing on purpose\n");
    return 3;
  }
  if (fault == "killed") ::kill(::getpid(), SIGKILL);
  return 0;
}

void write_on_silent_path(const fs::path& home) {
  const fs::path sentinel = home / zub::kSentinelName;
  const std::string kind = env("ZUB_FAULT_ARG");
  fs::create_directories(home);
  if (kind == "directory") {
    fs::create_directory(sentinel);
  } else if (kind == "escapes") {
    put_file(sentinel, "say \"hi\"\\\n\tend");
  } else if (kind == "not_utf8") {
    put_file(sentinel, "\xFF\xFE");
  } else {
    put_file(sentinel, R"({"version":"9.9.9"})");
  }
}

void rewrite_found_sentinel(const std::string& fault, const fs::path& sentinel) {
  std::ifstream in(sentinel, std::ios::binary);
  const std::string old(std::istreambuf_iterator<char>(in), {});
  if (fault == "rewrite_same") put_file(sentinel, old);
  if (fault == "rewrite_newline") put_file(sentinel, old + "\n");
  if (fault == "rewrite_reformat") put_file(sentinel, R"({"version": "9.9.9"})");
  if (fault == "delete") fs::remove(sentinel);
}

// A silent run of the slow_silent fault: the first and every ZUB_FAULT_EVERY-th (default
// 10th) after it sleeps, so that 5 of 50 runs in one home are slow and a single run of a
// scenario is slow too.
void slow_down_silent_run(const std::string& fault, const fs::path& home) {
  if (fault != "slow_silent" && fault != "busy_silent") return;
  // One byte per run, appended: the file's size after the append numbers this run.
  const int fd =
      ::open((home / "slow-silent-runs").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat st;
  const bool counted = ::write(fd, "x", 1) == 1 && ::fstat(fd, &st) == 0;
  ::close(fd);
  const std::string arg = env("ZUB_FAULT_ARG");
  const std::string every_text = env("ZUB_FAULT_EVERY");
  const long every = every_text.empty() ? 10 : std::stol(every_text);
  if (!counted || st.st_size % every != 1 % every) return;
  const unsigned long ms = arg.empty() ? 1500 : std::stoul(arg);
  if (fault == "slow_silent") {
    ::usleep(ms * 1000);
    return;
  }
  // Time on a CPU, however long the machine makes it wait for one.
  const auto cpu_ms = [] {
    timespec now;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  };
  const auto compute = [&] {
    const double until = cpu_ms() + static_cast<double>(ms);
    while (cpu_ms() < until) {
    }
  };
  const std::string workers = env("ZUB_FAULT_WORKERS");
  if (workers.empty()) return compute();
  std::vector<pid_t> started;
  for (long i = 0; i < std::stol(workers); ++i) {
    const pid_t worker = ::fork();
    if (worker == 0) {
      compute();
      std::_Exit(0);
    }
    if (worker > 0) started.push_back(worker);
  }
  for (const pid_t worker : started) ::waitpid(worker, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc != 2 || std::string(argv[1]) != "hook-check") return 2;
  note_pid();
  if (const std::string escape = env("ZUB_FAULT_ESCAPE"); !escape.empty()) {
    if (!process_marks::start_escapee(escape, env("ZUB_FAULT_PIDS"), env("QOR_HOME"))) return 4;
  }
  for (const auto& [variable, fd] :
       {std::pair{"ZUB_FAULT_LOG", 1}, std::pair{"ZUB_FAULT_NOISE", 2}}) {
    const std::string bytes = env(variable);
    if (bytes.empty()) continue;
    const size_t size = std::stoul(bytes);
    std::string lines;
    while (lines.size() < size) lines += "log: warming up the plugin caches\n";
    lines.resize(size);
    if (!lines.empty()) lines.back() = '\n';  // what follows starts a line of its own
    write_all(fd, lines);
  }
  const std::string fault = env("ZUB_FAULT");
  if (fault.empty()) return zub::hook_check_main();
  if (fault == "kill_reaper") {
    ::kill(::getppid(), SIGKILL);
    // No exit handlers: nothing may start after the reaper is gone, or the run would rightly
    // name it as one more stray.
    std::_Exit(0);
  }

  if (fault == "hang") {
    zub::read_all(0);
    write_all(1, "started\n");
    write_all(2, "waiting\n");
    const std::string arg = env("ZUB_FAULT_ARG");
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
      // Never kill(-1): that would be every process this user may signal.
      const pid_t suite = process_marks::parent_of(::getppid());
      if (arg == std::string("SIG") + sigabbrev_np(signal_number) && suite > 1) {
        ::kill(suite, signal_number);
      }
    }
    hang_forever();
  }
  if (fault == "orphan") {
    if (::fork() == 0) {
      note_pid();
      hang_forever();
    }
    return zub::hook_check_main();
  }
  if (fault == "flood") {
    std::string lines;
    while (lines.size() < (4u << 20)) lines += "log: warming up the plugin caches\n";
    write_all(1, lines);
    write_all(2, lines);
    return zub::hook_check_main();
  }
  std::string problem;
  const std::optional<nlohmann::json> payload = zub::parse_payload(read_input(fault), problem);
  std::optional<zub::HookSettings> settings = zub::settings_from_environment(problem);
  if (!payload || !settings) return 0;
  if (fault == "sentinel_in_home") settings->home = env("HOME");
  if (fault == "sentinel_in_plugin_root") settings->home = env("CLAUDE_PLUGIN_ROOT");
  if (fault == "sentinel_in_cwd") settings->home = ".";
  if (fault == "umask_777") ::umask(0777);
  if (fault == "writes_in_home") put_file(fs::path(env("HOME")) / ".qor-cache", "warm\n");
  if (fault == "no_mkdir" && !fs::is_directory(settings->home)) {
    write_all(2, "cannot record the sentinel in " + settings->home.string() + ": no such folder\n");
    return 0;
  }
  if (fault == "mkdir_not_racer_safe" && !fs::exists(settings->home)) {
    ::usleep(150000);
    if (::mkdir(settings->home.c_str(), 0755) != 0) {
      write_all(2, "cannot make " + settings->home.string() + ": " + std::strerror(errno) + "\n");
      return 1;
    }
  }
  if (fault == "invalid_utf8") write_all(1, "\xF0\x9F\x98 caf\xC3\xA9 \xE2\x98\x95 <qor-primer>\n");

  if (zub::is_echo_commune_child() || zub::is_subagent(*payload)) {
    if (fault == "write_on_silent") write_on_silent_path(settings->home);
    if (fault == "nul_on_silent") write_all(1, std::string("A\0B <qor-primer>\n", 17));
    if (offers_always(fault)) offer(fault, settings->version);
    slow_down_silent_run(fault, settings->home);
    return finish(fault);
  }
  if (fault == "unknown_field_silent" && has_unknown_member(*payload)) return 0;
  const fs::path sentinel = settings->home / zub::kSentinelName;
  const std::string content = zub::sentinel_content(settings->version);
  // The host-condition faults make a missing plugin home as the stand-in does: each shows
  // its own fault, no other.
  if (fault == "two_step_write" || fault == "check_then_act") {
    std::error_code ignored;
    fs::create_directories(settings->home, ignored);
  }
  if (fault == "two_step_write") {
    std::ifstream in(sentinel, std::ios::binary);
    const std::string found(std::istreambuf_iterator<char>(in), {});
    if (nlohmann::json::parse(found, nullptr, false).is_object()) return 0;
    std::ofstream out(sentinel, std::ios::binary | std::ios::trunc);
    out << content.substr(0, content.size() / 2) << std::flush;
    ::usleep(150000);
    out << content.substr(content.size() / 2) << std::flush;
    offer(fault, settings->version);
    return 0;
  }
  struct stat st;
  if (::lstat(sentinel.c_str(), &st) == 0) {
    rewrite_found_sentinel(fault, sentinel);
    if (offers_always(fault)) offer(fault, settings->version);
    if (fault == "nul_on_silent") write_all(1, std::string("A\0B <qor-primer>\n", 17));
    if (fault == "fail_when_primed") return 3;
    slow_down_silent_run(fault, settings->home);
    return finish(fault);
  }
  if (fault == "check_then_act") {
    ::usleep(150000);
    put_file(sentinel, content);
    offer(fault, settings->version);
    return 0;
  }
  // Like the stand-in, only the run that records the sentinel offers, unless the fault is
  // about offering.
  bool offers = fault == "no_sentinel" || offers_always(fault);
  if (fault != "no_sentinel") {
    const std::string version = fault == "wrong_version" ? "1.0.0" : settings->version;
    offers |= zub::record_sentinel(settings->home, zub::sentinel_content(version), problem) ==
              zub::RecordOutcome::recorded;
  }
  if (offers && fault != "never_offer") offer(fault, settings->version);
  return finish(fault);
}
