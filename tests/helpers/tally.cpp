// tally: runs a program and counts the work it did, so that a test can hold a path to a count
// where timing it would only measure the machine.
//
//   tally REPORT -- PROGRAM [ARG...]
//
// Writes to the file REPORT, one figure a line:
//   read N    the bytes PROGRAM read with read() and its kin (rchar of /proc/PID/io), those of
//             the processes it reaped included; mapping its own program costs nothing here
//   tasks N   the processes and threads started while it ran, by it and by everything it
//             started (counted in a process-id namespace of its own); "tasks unknown" where
//             this process may not make one (it takes CAP_SYS_ADMIN)
// PROGRAM's standard streams are tally's. Exits with PROGRAM's status (128 + N for a signal).
#include <fcntl.h>
#include <sched.h>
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

// The value of `field` in /proc/PID/io's text, or -1.
long long io_field(const std::string& io, const std::string& field) {
  const size_t at = io.find(field + ": ");
  return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + field.size() + 2);
}

int exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: tally REPORT -- PROGRAM [ARG...]\n");
    return 125;
  }
  const char* report = argv[1];
  // The first process started after this is process 1 of the new namespace: it only waits.
  const bool counted = ::unshare(CLONE_NEWPID) == 0;
  const pid_t first = ::fork();
  if (first < 0) die("fork");
  if (first > 0) {
    int status = 0;
    while (::waitpid(first, &status, 0) < 0) {
      if (errno != EINTR) die("waitpid");
    }
    return exit_code(status);
  }

  // Process 1 of the namespace (or a plain child where there is none).
  int pid_pipe[2];
  if (::pipe2(pid_pipe, O_CLOEXEC) != 0) die("pipe2");
  const pid_t program = ::fork();
  if (program < 0) die("fork");
  if (program == 0) {
    // Its id as /proc shows it (the namespace of the mount, not this one), for its figures.
    char self[64] = {};
    if (::readlink("/proc/self", self, sizeof self - 1) < 0) die("readlink /proc/self");
    if (::write(pid_pipe[1], self, std::strlen(self)) < 0) die("write");
    ::execvp(argv[3], argv + 3);
    die(argv[3]);
  }
  ::close(pid_pipe[1]);
  char seen_as[64] = {};
  if (::read(pid_pipe[0], seen_as, sizeof seen_as - 1) <= 0) die("read the program's id");
  siginfo_t info{};
  while (::waitid(P_PID, program, &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) die("waitid");
  }
  // Ended, not yet reaped: its figures are still there.
  const std::string io = read_all(("/proc/" + std::string(seen_as) + "/io").c_str());
  std::string figures = "read " + std::to_string(io_field(io, "rchar")) + "\n";
  if (counted) {
    // Ids are handed out in order from 1: this process, the program, then whatever started.
    const long last = std::atol(read_all("/proc/sys/kernel/ns_last_pid").c_str());
    figures += "tasks " + std::to_string(last - 2) + "\n";
  } else {
    figures += "tasks unknown\n";
  }
  const int out = ::open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || ::write(out, figures.data(), figures.size()) < 0) die(report);
  ::close(out);
  int status = 0;
  ::waitpid(program, &status, 0);
  return exit_code(status);
}
