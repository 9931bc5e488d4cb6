// The floor of the seven: the same eight runs of `zub hook-check` that they make, by a plain
// program. Each run gets a folder of its own as HOME, QOR_HOME and CLAUDE_PLUGIN_ROOT (one
// with a sentinel already there, one run twice, one as an echo-commune child), its payload on
// a pipe and its stdout read to the end; nothing is checked, and the folders are removed.
//
//   eight_runs_floor ZUB
#include "seven_payloads.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// One run of `zub hook-check` in `home` with `payload`; false when it could not be started.
bool run(const char* zub, const std::string& home, const std::string& payload, bool echo) {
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
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char* argv[] = {const_cast<char*>(zub), const_cast<char*>("hook-check"), nullptr};
  pid_t pid;
  const bool started = ::posix_spawn(&pid, zub, &actions, nullptr, argv, envp.data()) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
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
  if (started) ::waitpid(pid, &status, 0);
  return started;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // A zub that stops reading its input must not end this program.
  std::signal(SIGPIPE, SIG_IGN);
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
    ok = run(argv[1], dir, payloads[i], i == 3) && ok;
    if (i == 2) ok = run(argv[1], dir, payloads[i], false) && ok;
    ::unlink(sentinel.c_str());
    ::rmdir(dir.c_str());
  }
  return ok ? 0 : 1;
}
