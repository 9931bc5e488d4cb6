// child_probe: a tiny program that the runner's tests start in place of `zub`. What it does
// is chosen by PROBE_MODE (variables outside the runner's table reach it unchanged):
//   echo (default)  stdout: the exact stdin bytes; stderr: NUL-terminated records "ARG x",
//                   "ENV n=v", "CWD d", "SIGPIPE default|ignored", "UMASK ooo" (octal),
//                   "NOFILE n" (soft RLIMIT_NOFILE) and "FD n target" for each open descriptor
//   flood           writes PROBE_BYTES (default 8 MiB) of a fixed pattern to stdout and to
//                   stderr, interleaved, before reading stdin; then "read=N" on stderr
//   log_then_envelope  writes PROBE_BYTES (default 8 MiB) of log lines to stdout, then one
//                   PreToolUse envelope line whose additionalContext is "ctx"; reads nothing
//   first_read      sleeps PROBE_SLEEP_MS (default 0), then waits for its stdin the way
//                   PROBE_WAIT says, makes one read() of it and writes what that gave to
//                   stdout. PROBE_WAIT: read (default: blocks in read), readv, preadv2
//                   (offset -1), thread (a second thread reads while the main one joins it),
//                   poll, ppoll, select, pselect, epoll (waits until stdin is readable), decoy
//                   (first reads a byte that comes after 300 ms from another pipe moved onto
//                   descriptor 0, as a shell reads a redirection, then reads stdin), wrapper
//                   (a child process does the reading while this one waits for it), launcher
//                   (the same, but this one waits in poll until the child's end closes a pipe)
//                   With PROBE_BURN_MS it first computes for that long (time on a CPU).
//   burn            computes for PROBE_BURN_MS (time on a CPU), itself or, with
//                   PROBE_BURN_IN=child, in a process it starts and waits for; then reads stdin
//                   and exits with code 0
//   exit_now        exits at once with code PROBE_CODE (default 0), reading nothing
//   kill_self       reads stdin, then dies by SIGKILL
//   bad_utf8        stdout: "a\xFFb\xF0\x9F\x98"; stderr: "\xC0\xAF"
//   hang            writes "partial" to stdout, then never exits (reads nothing)
//   close_and_hang  closes stdout and stderr, then never exits
//   orphan          starts a process that keeps stdout and stderr open and never exits, then
//                   exits with code 0
//   daemon          starts a process that lets go of stdout and stderr and never exits, then
//                   exits with code 0
//   group_then_hang starts a process that stays in its process group and never exits, then
//                   never exits itself
//   stdin_holder    starts a process that keeps stdin open (its stdout and stderr on
//                   /dev/null) and never exits, then exits with code 0, reading nothing
//   kill_reaper     kills its parent (the run's reaper) with SIGKILL, then exits with code 0;
//                   with PROBE_ESCAPE, it first starts a process that leaves its process group
//                   that way (process_marks::start_escapee, marked in PROBE_PID_DIR)
//   escape          starts a process that leaves its process group the way PROBE_ESCAPE says
//                   (process_marks::start_escapee; a writer writes into the folder that holds
//                   PROBE_PID_DIR), then exits with code 0
// With PROBE_PID_DIR set, every process of the probe leaves its mark there (process_marks.hpp).
// With PROBE_CPU=N it first binds itself to CPU N: a test can make it wait for a CPU that
// something else keeps busy.
#include "process_marks.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::_Exit(90);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string read_stdin() {
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(0, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

void note_pid() {
  if (const char* dir = std::getenv("PROBE_PID_DIR")) process_marks::note_this_process(dir);
}

using process_marks::hang_forever;

long env_number(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value == nullptr ? fallback : std::strtol(value, nullptr, 10);
}

// Waits until standard input is readable the way `how` says; read and thread leave it to the
// read itself. False for an unknown way.
bool wait_until_stdin_readable(std::string_view how) {
  if (how == "read" || how == "readv" || how == "preadv2" || how == "thread") return true;
  if (how == "poll" || how == "ppoll") {
    // A descriptor of no interest first: the set is looked at whole.
    pollfd fds[2] = {{-1, POLLIN, 0}, {0, POLLIN, 0}};
    return (how == "poll" ? ::poll(fds, 2, -1) : ::ppoll(fds, 2, nullptr, nullptr)) == 1;
  }
  if (how == "select" || how == "pselect") {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(0, &readable);
    return (how == "select" ? ::select(1, &readable, nullptr, nullptr, nullptr)
                            : ::pselect(1, &readable, nullptr, nullptr, nullptr, nullptr)) == 1;
  }
  if (how == "epoll") {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event = {};
    event.events = EPOLLIN;
    if (epoll < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, 0, &event) != 0) return false;
    return ::epoll_wait(epoll, &event, 1, -1) == 1;
  }
  if (how == "decoy") {
    const int saved = ::dup(0);
    int decoy[2];
    if (saved < 0 || ::pipe(decoy) != 0 || ::dup2(decoy[0], 0) != 0) return false;
    std::thread later([out = decoy[1]] {
      ::usleep(300000);
      write_all(out, "!");
    });
    char byte;
    const bool got = ::read(0, &byte, 1) == 1;
    later.join();
    return got && ::dup2(saved, 0) == 0;
  }
  return false;
}

// Computes for `ms` of this thread's time on a CPU, however long it waits for one.
void burn_cpu(long ms) {
  const auto cpu_ms = [] {
    timespec now;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  };
  const double until = cpu_ms() + static_cast<double>(ms);
  while (cpu_ms() < until) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  note_pid();
  if (const char* cpu = std::getenv("PROBE_CPU")) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(std::atoi(cpu), &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) return 89;
  }
  const char* mode_env = std::getenv("PROBE_MODE");
  const std::string_view mode = mode_env == nullptr ? "echo" : mode_env;
  if (mode == "hang") {
    write_all(1, "partial");
    hang_forever();
  }
  if (mode == "close_and_hang") {
    ::close(1);
    ::close(2);
    hang_forever();
  }
  if (mode == "kill_reaper") {
    const char* kind = std::getenv("PROBE_ESCAPE");
    const char* dir = std::getenv("PROBE_PID_DIR");
    if (kind != nullptr && (dir == nullptr || !process_marks::start_escapee(kind, dir, dir))) {
      return 96;
    }
    ::kill(::getppid(), SIGKILL);
    // Ends at once, with no exit handlers: in a sanitizer build the leak check at exit starts
    // a helper process of its own, which the run would rightly name as one more stray.
    std::_Exit(0);
  }
  if (mode == "orphan" || mode == "daemon" || mode == "group_then_hang" || mode == "stdin_holder") {
    int ready[2];
    if (::pipe(ready) != 0) return 98;
    if (::fork() == 0) {
      if (mode == "daemon" || mode == "stdin_holder") {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      note_pid();
      write_all(ready[1], "!");
      hang_forever();
    }
    // Exit only once the process it started is set up and noted.
    char byte;
    if (::read(ready[0], &byte, 1) != 1) return 97;
    if (mode == "group_then_hang") hang_forever();
    return 0;
  }
  if (mode == "escape") {
    const char* kind = std::getenv("PROBE_ESCAPE");
    const char* dir = std::getenv("PROBE_PID_DIR");
    if (kind == nullptr || dir == nullptr) return 96;
    return process_marks::start_escapee(kind, dir, std::filesystem::path(dir).parent_path()) ? 0
                                                                                             : 95;
  }
  if (mode == "echo") {
    std::string report;
    auto record = [&report](const std::string& text) { report.append(text).push_back('\0'); };
    for (int i = 0; i < argc; ++i) record(std::string("ARG ") + argv[i]);
    for (char** e = environ; *e != nullptr; ++e) record(std::string("ENV ") + *e);
    char cwd[4096];
    record(std::string("CWD ") + (::getcwd(cwd, sizeof cwd) ? cwd : "?"));
    struct sigaction action;
    ::sigaction(SIGPIPE, nullptr, &action);
    record(action.sa_handler == SIG_IGN ? "SIGPIPE ignored" : "SIGPIPE default");
    const mode_t mask = ::umask(0);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mask));
    record(std::string("UMASK ") + octal);
    rlimit files;
    ::getrlimit(RLIMIT_NOFILE, &files);
    record("NOFILE " + std::to_string(files.rlim_cur));
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      record("FD " + fd.path().filename().string() + " " +
             std::filesystem::read_symlink(fd.path(), ec).string());
    }
    write_all(2, report);
    write_all(1, read_stdin());
    return 0;
  }
  if (mode == "flood") {
    const long total = env_number("PROBE_BYTES", 8 << 20);
    std::string chunk(65536, 'x');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
    for (long written = 0; written < total;) {
      const long n = std::min<long>(static_cast<long>(chunk.size()), total - written);
      write_all(1, std::string_view(chunk).substr(0, static_cast<size_t>(n)));
      write_all(2, std::string_view(chunk).substr(0, static_cast<size_t>(n)));
      written += n;
    }
    const std::string input = read_stdin();
    write_all(2, "read=" + std::to_string(input.size()));
    return 0;
  }
  if (mode == "log_then_envelope") {
    const long total = env_number("PROBE_BYTES", 8 << 20);
    std::string chunk;
    while (chunk.size() < 65536) chunk += "log: warming up the plugin caches\n";
    for (long written = 0; written < total;) {
      const long n = std::min<long>(static_cast<long>(chunk.size()), total - written);
      write_all(1, std::string_view(chunk).substr(0, static_cast<size_t>(n)));
      written += n;
    }
    write_all(1,
              "\n{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\","
              "\"additionalContext\":\"ctx\"}}\n");
    return 0;
  }
  if (mode == "burn") {
    const long ms = env_number("PROBE_BURN_MS", 0);
    const char* in = std::getenv("PROBE_BURN_IN");
    if (in != nullptr && std::string_view(in) == "child") {
      const pid_t worker = ::fork();
      if (worker == 0) {
        burn_cpu(ms);
        std::_Exit(0);
      }
      int status = 0;
      if (worker < 0 || ::waitpid(worker, &status, 0) != worker) return 87;
    } else {
      burn_cpu(ms);
    }
    read_stdin();
    return 0;
  }
  if (mode == "first_read") {
    ::usleep(static_cast<useconds_t>(env_number("PROBE_SLEEP_MS", 0) * 1000));
    burn_cpu(env_number("PROBE_BURN_MS", 0));
    const char* wait_env = std::getenv("PROBE_WAIT");
    const std::string_view wait = wait_env == nullptr ? "read" : wait_env;
    if (wait == "wrapper" || wait == "launcher") {
      int ended[2];
      if (::pipe(ended) != 0) return 91;
      const pid_t reader = ::fork();
      if (reader == 0) {
        ::close(ended[0]);
        ::unsetenv("PROBE_WAIT");
        ::unsetenv("PROBE_SLEEP_MS");
        ::execv("/proc/self/exe", argv);
        std::_Exit(94);
      }
      ::close(ended[1]);
      if (wait == "launcher") {
        // As an event loop waits for a child: its end, not wait4.
        pollfd end = {ended[0], POLLIN, 0};
        ::poll(&end, 1, -1);
      }
      int status = 0;
      ::waitpid(reader, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 93;
    }
    if (!wait_until_stdin_readable(wait)) return 92;
    std::string first;
    const auto read_once = [&first] {
      char buffer[65536];
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n > 0) first.assign(buffer, static_cast<size_t>(n));
    };
    if (wait == "thread") {
      std::thread(read_once).join();
    } else if (wait == "readv" || wait == "preadv2") {
      char buffer[65536];
      iovec into = {buffer, sizeof buffer};
      const ssize_t n = wait == "readv" ? ::readv(0, &into, 1) : ::preadv2(0, &into, 1, -1, 0);
      if (n > 0) first.assign(buffer, static_cast<size_t>(n));
    } else {
      read_once();
    }
    write_all(1, first);
    return 0;
  }
  if (mode == "exit_now") return static_cast<int>(env_number("PROBE_CODE", 0));
  if (mode == "kill_self") {
    read_stdin();
    ::kill(::getpid(), SIGKILL);
  }
  if (mode == "bad_utf8") {
    write_all(1,
              "a\xFF"
              "b\xF0\x9F\x98");
    write_all(2, "\xC0\xAF");
    return 0;
  }
  write_all(2, "child_probe: unknown PROBE_MODE\n");
  return 99;
}
