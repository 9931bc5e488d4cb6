// no_hardlinks: runs a program as if every filesystem lacked hard links.
//
//   no_hardlinks ERRNO PROGRAM [ARG...]
//
// A seccomp filter makes link() and linkat() fail with ERRNO (EPERM, EOPNOTSUPP or ENOSYS:
// what such filesystems answer) in PROGRAM and everything it starts; all else runs as usual.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_AUDIT_ARCH AUDIT_ARCH_AARCH64
#else
#error "no_hardlinks knows no audit arch for this machine"
#endif

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: no_hardlinks EPERM|EOPNOTSUPP|ENOSYS PROGRAM [ARG...]\n");
    return 2;
  }
  const std::string_view name = argv[1];
  const unsigned error = name == "EPERM"        ? EPERM
                         : name == "EOPNOTSUPP" ? EOPNOTSUPP
                         : name == "ENOSYS"     ? ENOSYS
                                                : 0;
  if (error == 0) {
    std::fprintf(stderr, "no_hardlinks: unknown errno %s\n", argv[1]);
    return 2;
  }
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_AUDIT_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef __NR_link
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 2, 0),
#else
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 2, 0),
#endif
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::fprintf(stderr, "no_hardlinks: cannot install the filter: %s\n", std::strerror(errno));
    return 3;
  }
  ::execv(argv[2], argv + 2);
  std::fprintf(stderr, "no_hardlinks: cannot run %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
