// launch: runs a program in a process set up the way a test needs it.
//
//   launch [--deny=SYSCALL[,SYSCALL...]:ERRNO]... [--ignore=SIGNAL]... [--default=SIGNAL]...
//          [--fsize=BYTES] [--stdout=closed|broken] [--user=ID] -- PROGRAM [ARG...]
//
// --deny   a seccomp filter makes those system calls fail with ERRNO in PROGRAM and everything
//          it starts; all else runs as usual. SYSCALL: link, linkat, signalfd, signalfd4.
//          ERRNO: EPERM, EOPNOTSUPP, ENOSYS. (A filesystem without hard links; a kernel
//          without signalfd.)
// --ignore  PROGRAM starts with SIGNAL ignored, as exec hands it on.
// --default PROGRAM starts with SIGNAL at its default action, however launch was started
//           (nohup, a background job). SIGNAL: SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT.
// --fsize=BYTES  PROGRAM starts with RLIMIT_FSIZE at BYTES and SIGXFSZ ignored, so that a
//           write past BYTES fails with EFBIG (a full disk, without privileges)
// --stdout=closed  PROGRAM starts with no standard output at all
// --stdout=broken  PROGRAM's standard output is a pipe whose reader is already gone
// --user=ID  PROGRAM runs with user and group id ID and no supplementary groups: a user
//           without privileges, where launch starts as root
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "launch knows no audit arch for this machine"
#endif

namespace {

const std::map<std::string_view, int> kSyscalls = {
#ifdef __NR_link
    {"link", __NR_link},
#endif
    {"linkat", __NR_linkat},
#ifdef __NR_signalfd
    {"signalfd", __NR_signalfd},
#endif
    {"signalfd4", __NR_signalfd4},
};
const std::map<std::string_view, int> kErrnos = {
    {"EPERM", EPERM}, {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOSYS", ENOSYS}};
const std::map<std::string_view, int> kSignals = {{"SIGCHLD", SIGCHLD},
                                                  {"SIGINT", SIGINT},
                                                  {"SIGTERM", SIGTERM},
                                                  {"SIGHUP", SIGHUP},
                                                  {"SIGQUIT", SIGQUIT}};

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr,
               "launch: %s\nusage: launch [--deny=SYSCALL[,SYSCALL...]:ERRNO]... "
               "[--ignore=SIGNAL]... [--default=SIGNAL]... [--fsize=BYTES] "
               "[--stdout=closed|broken] -- "
               "PROGRAM [ARG...]\n",
               problem);
  std::exit(2);
}

int lookup(const std::map<std::string_view, int>& table, std::string_view name) {
  const auto it = table.find(name);
  if (it == table.end()) usage(("unknown name " + std::string(name)).c_str());
  return it->second;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<sock_filter> denials;
  int i = 1;
  for (; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--deny=")) {
      const std::string_view rule = arg.substr(7);
      const size_t colon = rule.rfind(':');
      if (colon == std::string_view::npos) usage("--deny needs :ERRNO");
      const int error = lookup(kErrnos, rule.substr(colon + 1));
      std::string_view names = rule.substr(0, colon);
      while (!names.empty()) {
        const size_t comma = names.find(',');
        const int nr = lookup(kSyscalls, names.substr(0, comma));
        // Equal: fall through to the return below; otherwise skip it.
        denials.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        denials.push_back(
            BPF_STMT(BPF_RET | BPF_K,
                     SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)));
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
      }
    } else if (arg.starts_with("--ignore=")) {
      ::signal(lookup(kSignals, arg.substr(9)), SIG_IGN);
    } else if (arg.starts_with("--fsize=")) {
      const rlim_t bytes = std::strtoull(argv[i] + 8, nullptr, 10);
      const rlimit size = {bytes, bytes};
      if (::setrlimit(RLIMIT_FSIZE, &size) != 0) usage("cannot set RLIMIT_FSIZE");
      ::signal(SIGXFSZ, SIG_IGN);
    } else if (arg == "--stdout=closed") {
      ::close(STDOUT_FILENO);
    } else if (arg == "--stdout=broken") {
      int fds[2];
      if (::pipe(fds) != 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) usage("cannot make a pipe");
      ::close(fds[0]);
      ::close(fds[1]);
    } else if (arg.starts_with("--user=")) {
      const auto id = static_cast<uid_t>(std::strtoul(argv[i] + 7, nullptr, 10));
      if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
        usage("cannot become that user (not root?)");
      }
    } else if (arg.starts_with("--default=")) {
      ::signal(lookup(kSignals, arg.substr(10)), SIG_DFL);
    } else {
      usage("unknown option");
    }
  }
  if (i + 1 >= argc) usage("no program");
  if (!denials.empty()) {
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_AUDIT_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    filter.insert(filter.end(), denials.begin(), denials.end());
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      std::fprintf(stderr, "launch: cannot install the filter: %s\n", std::strerror(errno));
      return 3;
    }
  }
  ::execv(argv[i + 1], argv + i + 1);
  std::fprintf(stderr, "launch: cannot run %s: %s\n", argv[i + 1], std::strerror(errno));
  return 127;
}
