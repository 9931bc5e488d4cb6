// Bytes with descriptors attached, over an AF_UNIX socket (SCM_RIGHTS): how a run's descriptors
// reach its reaper. Header-only, so that a plain program can use it too.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace primer {

// Sends `size` bytes of `data` (at least one) with the `count` descriptors of `fds` attached,
// none when `count` is 0, retrying after EINTR; SIGPIPE is not raised. Returns how many of the
// bytes went (the rest is the caller's to send), or -1 with errno set (EINVAL for more than
// eight descriptors).
inline ssize_t send_with_fds(int socket, const void* data, size_t size, const int* fds,
                             size_t count) {
  constexpr size_t kMostFds = 8;
  if (count > kMostFds) {
    errno = EINVAL;
    return -1;
  }
  iovec iov = {const_cast<void*>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostFds)] = {};
  msghdr message = {};
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  if (count > 0) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(rights), fds, sizeof(int) * count);
  }
  ssize_t sent;
  while ((sent = ::sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent;
}

}  // namespace primer
