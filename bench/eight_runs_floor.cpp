// The floor of the seven: the same eight runs of `zub hook-check` that they make, by a plain
// program. Each run gets a folder of its own as HOME, QOR_HOME and CLAUDE_PLUGIN_ROOT (one
// with a sentinel already there, one run twice, one as an echo-commune child), its payload on
// a pipe and its stdout read to the end; nothing is checked, and the folders are removed.
//
//   eight_runs_floor ZUB              each run started by this program
//   eight_runs_floor --contained ZUB  each run started by a reaper of the barest kind
//   eight_runs_floor --reaper-each-run ZUB        the same, a new reaper for each run
//   eight_runs_floor --reaper-each-run-ahead ZUB  the same, each reaper started while the
//                                                 run before goes on
//
// The second is the least that keeping a run's processes from outliving a SIGKILL of the
// program costs: a second process, out of the program's session, that makes itself a
// subreaper, starts every run when asked over a socket (the run's descriptors passed), says
// when nothing of the run is left below it, and kills the run when the socket ends. It does
// nothing else: no figures, no strays, no pool, no gate.
#include "reaper/pass_fds.hpp"
#include "seven_payloads.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The environment of a run in `home`.
std::vector<std::string> run_environment(const std::string& home, bool echo) {
  // The suite's table: these set or removed, everything else inherited.
  static const char* const kSetOrRemoved[] = {"HOME=",
                                              "QOR_HOME=",
                                              "CLAUDE_PLUGIN_ROOT=",
                                              "USERPROFILE=",
                                              "QOR_OVERRIDE_PKG_VERSION=",
                                              "QOR_TRAMPOLINE_GUARD=",
                                              "ZUB_ECHO_COMMUNE=",
                                              "ZUB_SESSION_ID=",
                                              "ZUB_HANDOFF_CHILD=",
                                              "ZUB_SKIP_RESUME="};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool kept = true;
    for (const char* name : kSetOrRemoved)
      kept = kept && std::strncmp(*e, name, std::strlen(name)) != 0;
    if (kept) env.emplace_back(*e);
  }
  for (const char* name : {"HOME=", "QOR_HOME=", "CLAUDE_PLUGIN_ROOT=", "USERPROFILE="}) {
    env.push_back(name + home);
  }
  env.push_back("QOR_OVERRIDE_PKG_VERSION=9.9.9");
  env.push_back("QOR_TRAMPOLINE_GUARD=1");
  if (echo) env.push_back("ZUB_ECHO_COMMUNE=1");
  return env;
}

// Starts `zub hook-check` with `in` and `out` as its stdin and stdout (in a process group of
// its own with `own_group`); its pid, or -1.
pid_t spawn_zub(const char* zub, int in, int out, std::vector<std::string>& env,
                bool own_group = false) {
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  if (own_group) {
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  }
  char* argv[] = {const_cast<char*>(zub), const_cast<char*>("hook-check"), nullptr};
  pid_t pid;
  const bool started = ::posix_spawn(&pid, zub, &actions, &attr, argv, envp.data()) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  return started ? pid : -1;
}

// The barest reaper: on its socket (descriptor 3), each request is the run's stdin and stdout
// passed with one byte (1: echo-commune) and the home folder; it starts the run in a process
// group of its own, says so (a byte), and once nothing is left below it, says that (a byte).
// When its socket ends during a run, it kills the run's group and goes. (A whole design also
// kills what left that group; the floor's runs leave nothing behind, so it never comes to it.)
int serve_as_reaper(const char* zub) {
  constexpr int kSocket = 3;
  ::fcntl(kSocket, F_SETFD, FD_CLOEXEC);
  ::setsid();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child_signal, nullptr);
  const int child_events = ::signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK);
  for (;;) {
    char request[4096];
    iovec iov = {request, sizeof request - 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)];
    msghdr message = {};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(kSocket, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0) return 0;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    if (rights == nullptr) return 1;
    int fds[2];
    std::memcpy(fds, CMSG_DATA(rights), sizeof fds);
    request[n] = '\0';
    std::vector<std::string> env = run_environment(request + 1, request[0] == 1);
    const pid_t pid = spawn_zub(zub, fds[0], fds[1], env, true);
    ::close(fds[0]);
    ::close(fds[1]);
    const char started = pid > 0 ? 'S' : 'F';
    (void)!::write(kSocket, &started, 1);
    for (bool left = pid > 0; left;) {
      pollfd ready[2] = {{kSocket, POLLIN, 0}, {child_events, POLLIN, 0}};
      ::poll(ready, 2, -1);
      char byte;
      if (ready[0].revents != 0 && ::recv(kSocket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        ::kill(-pid, SIGKILL);
        while (::waitpid(-1, nullptr, 0) > 0) {
        }
        return 0;
      }
      signalfd_siginfo drained[8];
      while (::read(child_events, drained, sizeof drained) > 0) {
      }
      pid_t reaped;
      while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
      }
      left = !(reaped < 0 && errno == ECHILD);
    }
    const char over = 'O';
    (void)!::write(kSocket, &over, 1);
  }
}

// The program's end of a reaper's socket, or -1 for runs started by this program.
int reaper = -1;

// One run of `zub hook-check` in `home` with `payload`; false when it could not be started.
bool run(const char* zub, const std::string& home, const std::string& payload, bool echo) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
  pid_t pid = -1;
  bool started;
  if (reaper < 0) {
    std::vector<std::string> env = run_environment(home, echo);
    pid = spawn_zub(zub, in[0], out[1], env);
    started = pid > 0;
  } else {
    const std::string request = std::string(1, echo ? 1 : 0) + home;
    const int fds[2] = {in[0], out[1]};
    // The payload goes at once, as the suite's runs do; the reaper's answers are read after.
    started = primer::send_with_fds(reaper, request.data(), request.size(), fds, 2) ==
              static_cast<ssize_t>(request.size());
  }
  ::close(in[0]);
  ::close(out[1]);
  if (started) {
    (void)!::write(in[1], payload.data(), payload.size());
  }
  ::close(in[1]);
  char buffer[65536];
  while (::read(out[0], buffer, sizeof buffer) > 0) {
  }
  ::close(out[0]);
  int status;
  if (pid > 0) ::waitpid(pid, &status, 0);
  char answers[2] = {};
  if (reaper >= 0) {
    // 'S' and 'O', or 'F' alone.
    if (::read(reaper, answers, 1) != 1 || answers[0] != 'S') return false;
    if (::read(reaper, answers + 1, 1) != 1) return false;
  }
  return started;
}

// Starts this program again as the reaper of every run; the program's end of its socket.
int start_reaper(const char* self, const char* zub) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return -1;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, sockets[1], 3);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--reaper"), const_cast<char*>(zub),
                  nullptr};
  pid_t pid;
  const int err = ::posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(sockets[1]);
  return err == 0 ? sockets[0] : -1;
}

// Which reaper starts each run: none (this program does), one for all of them, a new one for
// each (it serves that run alone), or a new one for each, started while the run before goes on.
enum class Reapers { none, one, each, ahead };

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--reaper") == 0) return serve_as_reaper(argv[2]);
  Reapers reapers = Reapers::none;
  if (argc == 3) {
    const std::string mode = argv[1];
    if (mode == "--contained")
      reapers = Reapers::one;
    else if (mode == "--reaper-each-run")
      reapers = Reapers::each;
    else if (mode == "--reaper-each-run-ahead")
      reapers = Reapers::ahead;
    else
      return 2;
  } else if (argc != 2) {
    return 2;
  }
  const char* zub = argv[argc - 1];
  // A zub that stops reading its input must not end this program.
  std::signal(SIGPIPE, SIG_IGN);
  int next = reapers == Reapers::none ? -1 : start_reaper("/proc/self/exe", zub);
  if (reapers != Reapers::none && next < 0) return 1;
  // Takes the reaper of the next run, and lets the one before go (it sees its socket end).
  const auto next_run = [&] {
    if (reapers == Reapers::none || (reapers == Reapers::one && reaper >= 0)) return true;
    if (reaper >= 0) ::close(reaper);
    reaper = next >= 0 ? next : start_reaper("/proc/self/exe", zub);
    next = reapers == Reapers::ahead ? start_reaper("/proc/self/exe", zub) : -1;
    return reaper >= 0;
  };
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/eight_runs_floor.XXXXXX";
  const auto& payloads = primer_bench::kSevenPayloads;
  bool ok = true;
  for (int i = 0; i < 7; ++i) {
    std::string dir = base;
    if (::mkdtemp(dir.data()) == nullptr) return 1;
    const std::string sentinel = dir + "/last-seen-version.json";
    if (i == 1) {
      const int fd = ::open(sentinel.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      (void)!::write(fd, "{\"version\":\"9.9.9\"}", 19);
      ::close(fd);
    }
    ok = next_run() && run(zub, dir, payloads[i], i == 3) && ok;
    if (i == 2) ok = next_run() && run(zub, dir, payloads[i], false) && ok;
    ::unlink(sentinel.c_str());
    ::rmdir(dir.c_str());
  }
  // The reapers see their sockets end, and go.
  for (const int socket : {reaper, next}) {
    if (socket >= 0) ::close(socket);
  }
  while (::wait(nullptr) > 0) {
  }
  return ok ? 0 : 1;
}
