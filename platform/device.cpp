/*
 * Gives callers file-like calls on a device node, passing them straight to the system in
 * production and turning them into socket messages in simulation. A simulated device has two
 * sockets: the data socket, whose descriptor the caller holds and dev_fetch reads, and a control
 * connection, found through g_devs, that carries writes and requests with their answers. dev_open
 * makes the pair and dev_close ends both.
 */
#include "platform/device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/host_root.h"

namespace platform {
namespace {

struct SimDev {
  int ctl = -1;
  bool reset = false;
};

// Guards g_devs. Callers copy the control descriptor out and release the lock before any exchange,
// so a slow answer on one device does not hold up the others.
std::mutex g_mu;
std::map<int, SimDev> g_devs;  // keyed by the data descriptor handed out

uint32_t get_le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int sim_open(const std::string& path) {
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The path and its terminating NUL must both fit, so a length equal to the array size is refused
  // too.
  if (path.size() >= sizeof sa.sun_path) {
    ::close(s);
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    int e = errno;
    ::close(s);
    // A socket file without a listener refuses the connection, and that is reported like a missing
    // node. The code is saved first because close may change errno.
    errno = (e == ECONNREFUSED || e == ENOENT) ? ENOENT : e;
    return -1;
  }
  char tag[8] = {};
  char cbuf[CMSG_SPACE(sizeof(int))] = {};
  iovec iov{tag, sizeof tag};
  msghdr mh{};
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = cbuf;
  mh.msg_controllen = sizeof cbuf;
  ssize_t n;
  do {
    // The attached descriptor arrives close-on-exec, so programs started later do not inherit it.
    n = ::recvmsg(s, &mh, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  int data = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&data, CMSG_DATA(c), sizeof data);
  // Success needs both the tag and a descriptor. Any other answer, or a hang-up, closes what was
  // received and reports EBUSY.
  if (n == 2 && std::memcmp(tag, "OK", 2) == 0 && data >= 0) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_devs[data] = SimDev{s, false};
    return data;
  }
  if (data >= 0) ::close(data);
  ::close(s);
  errno = EBUSY;
  return -1;
}

// Sends one message on the connection and reads the 4-byte errno answer and
// any reply bytes. Returns the simulator's errno (0 = done), or -1 when the
// simulator is gone.
int sim_exchange(int ctl, const void* msg, size_t len, void* reply, size_t cap, size_t* got) {
  ssize_t w;
  do {
    // MSG_NOSIGNAL makes a vanished simulator an error return instead of a SIGPIPE that could end
    // the process.
    w = ::send(ctl, msg, len, MSG_NOSIGNAL);
  } while (w < 0 && errno == EINTR);
  if (w != static_cast<ssize_t>(len)) return -1;
  unsigned char buf[65536 + 4];
  ssize_t n;
  do {
    n = ::recv(ctl, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 4) return -1;
  size_t body = static_cast<size_t>(n) - 4;
  // Reports the full reply length even when the copy below is cut to cap.
  if (got) *got = body;
  if (reply && cap) std::memcpy(reply, buf + 4, body < cap ? body : cap);
  return static_cast<int>(get_le32(buf));
}

}  // namespace

int dev_open(const std::string& path, int flags) {
  std::string p = host_path(path);
  if (!simulated()) return ::open(p.c_str(), flags);
  return sim_open(p);
}

ssize_t dev_write(int fd, const void* buf, size_t len) {
  if (!simulated()) return ::write(fd, buf, len);
  int ctl;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_devs.find(fd);
    if (it == g_devs.end()) {
      errno = EBADF;
      return -1;
    }
    if (it->second.reset) {
      errno = ENODEV;
      return -1;
    }
    ctl = it->second.ctl;
  }
  std::string msg(1, 'W');
  msg.append(static_cast<const char*>(buf), len);
  int e = sim_exchange(ctl, msg.data(), msg.size(), nullptr, 0, nullptr);
  if (e == 0) return static_cast<ssize_t>(len);
  errno = e < 0 ? ENODEV : e;
  return -1;
}

int dev_fetch(int fd, unsigned long code, void* buf, size_t cap) {
  if (!simulated()) return ::ioctl(fd, code, buf);
  {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_devs.find(fd);
    if (it == g_devs.end()) {
      errno = EBADF;
      return -1;
    }
    if (it->second.reset) {
      errno = ENODEV;
      return -1;
    }
  }
  unsigned char msg[65536 + 1];
  ssize_t n;
  do {
    n = ::recv(fd, msg, sizeof msg, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;  // EAGAIN: nothing queued
  // A length of 0 means that the simulator closed the data socket, which counts as a reset. The
  // mark stays until dev_close, so later fetches and writes fail without touching the sockets.
  if (n == 0 || msg[0] == 'R') {
    std::lock_guard<std::mutex> lk(g_mu);
    g_devs[fd].reset = true;
    errno = ENODEV;
    return -1;
  }
  // The leading type byte is not counted: a 21-byte message returns 20, even if cap allowed fewer
  // bytes to be copied.
  size_t len = static_cast<size_t>(n) - 1;
  std::memcpy(buf, msg + 1, len < cap ? len : cap);
  return static_cast<int>(len);
}

int dev_ioctl(int fd, unsigned long code, void* buf, size_t len, size_t cap) {
  if (!simulated()) return ::ioctl(fd, code, buf);
  int ctl;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_devs.find(fd);
    if (it == g_devs.end()) {
      errno = EBADF;
      return -1;
    }
    ctl = it->second.ctl;
  }
  std::string msg(1, 'I');
  uint32_t c = static_cast<uint32_t>(code);
  // Low byte first: code 0x1234 travels as 34 12 00 00.
  for (int i = 0; i < 4; ++i) msg += static_cast<char>((c >> (8 * i)) & 0xff);
  msg.append(static_cast<const char*>(buf), len);
  size_t got = 0;
  int e = sim_exchange(ctl, msg.data(), msg.size(), buf, cap, &got);
  if (e == 0) return 0;
  errno = e < 0 ? ENODEV : e;
  return -1;
}

int dev_close(int fd) {
  if (!simulated()) return ::close(fd);
  int ctl = -1;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_devs.find(fd);
    if (it != g_devs.end()) {
      ctl = it->second.ctl;
      // The entry goes before the descriptor is closed. Once closed, its number can be handed out
      // again by a dev_open on another thread, whose new entry must not be erased.
      g_devs.erase(it);
    }
  }
  if (ctl >= 0) ::close(ctl);
  return ::close(fd);
}

}  // namespace platform
