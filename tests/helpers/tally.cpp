// tally: runs a program and counts the work it did, so that a test can hold a path to a count
// where timing it would only measure the machine.
//
//   tally REPORT -- PROGRAM [ARG...]
//
// Writes to the file REPORT, one figure a line:
//   read N    the bytes PROGRAM read with read() and its kin (rchar of /proc/PID/io), those of
//             the processes it reaped included; mapping its own program costs nothing here
//   tasks N   the processes and threads started while it ran, by it and by everything it
//             started, counted in a process-id namespace of its own, with a /proc of its own
//             (so that PROGRAM sees its processes by the ids it knows them by)
// A figure that cannot be had is "unknown": tasks where this process may not make the
// namespaces (it takes CAP_SYS_ADMIN). PROGRAM's standard streams are tally's. Exits with
// PROGRAM's status (128 + N for a signal).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "tally: %s: %s\n", what, std::strerror(errno));
  std::_Exit(125);
}

std::string read_all(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fd);
  return text;
}

// The value of `field` in /proc/PID/io's text, or "unknown".
std::string io_field(const std::string& io, const std::string& field) {
  const size_t at = io.find(field + ": ");
  if (at == std::string::npos) return "unknown";
  return std::to_string(std::atoll(io.c_str() + at + field.size() + 2));
}

int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs PROGRAM (argv) in a child and waits until it has ended, not yet reaped; returns its id.
pid_t start_and_wait(char** argv) {
  const pid_t program = ::fork();
  if (program < 0) die("fork");
  if (program == 0) {
    ::execvp(argv[0], argv);
    die(argv[0]);
  }
  siginfo_t info{};
  while (::waitid(P_PID, program, &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) die("waitid");
  }
  return program;
}

// Runs PROGRAM, writes its figures to `report` once it has ended (`counted`: in namespaces of
// its own, where its tasks can be counted), reaps it, and returns its exit code.
int report_and_reap(char** argv, const char* report, bool counted) {
  const pid_t program = start_and_wait(argv);
  // Ended, not yet reaped: its figures are still there.
  const std::string io = read_all(("/proc/" + std::to_string(program) + "/io").c_str());
  std::string figures = "read " + io_field(io, "rchar") + "\n";
  // Ids are handed out in order from 1: process 1, the program, then whatever it started.
  const std::string last = counted ? read_all("/proc/sys/kernel/ns_last_pid") : "";
  figures +=
      "tasks " + (last.empty() ? "unknown" : std::to_string(std::atol(last.c_str()) - 2)) + "\n";
  const int out = ::open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || ::write(out, figures.data(), figures.size()) < 0) die(report);
  ::close(out);
  int status = 0;
  while (::waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  return exit_code(status);
}

// In a process of its own: makes a mount namespace and a process-id namespace, and in them
// process 1, which mounts a /proc that shows its namespace, says so on `ready`, and runs
// PROGRAM as process 2. Returns what process 1 returned; where a namespace or the /proc
// cannot be had, `ready` stays silent.
int run_counted(char** argv, const char* report, int ready) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::unshare(CLONE_NEWPID) != 0) {
    return 0;
  }
  const pid_t first = ::fork();
  if (first < 0) return 0;
  if (first == 0) {
    if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      std::_Exit(0);
    }
    if (::write(ready, "y", 1) != 1) std::_Exit(0);
    ::close(ready);
    std::_Exit(report_and_reap(argv, report, true));
  }
  int status = 0;
  while (::waitpid(first, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  return exit_code(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: tally REPORT -- PROGRAM [ARG...]\n");
    return 125;
  }
  const char* report = argv[1];
  char** program = argv + 3;
  // The namespaces are made in a child, so that where they cannot be had this process can
  // still start PROGRAM plainly.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) die("pipe2");
  const pid_t counter = ::fork();
  if (counter < 0) die("fork");
  if (counter == 0) {
    ::close(ready[0]);
    std::_Exit(run_counted(program, report, ready[1]));
  }
  ::close(ready[1]);
  int status = 0;
  while (::waitpid(counter, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  char said = 0;
  const bool ran = ::read(ready[0], &said, 1) == 1;
  ::close(ready[0]);
  return ran ? exit_code(status) : report_and_reap(program, report, false);
}
