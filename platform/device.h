// Character devices of the host (controller channel, and later the disk,
// SAS-management and NVMe nodes). Production opens the real node; in
// simulation the node under the root is a Unix socket served by the simulator:
//
//  * open: connect (SOCK_SEQPACKET); the simulator answers "OK" with one
//    descriptor attached (the data socket: packets it queues for this holder,
//    pollable) or "BUSY" (another holder has the instance: EBUSY).
//  * write: "W" + bytes on the connection; the answer is a 4-byte little-endian
//    errno (0 = all written). Answers to the write are queued on the data socket
//    before that answer, so they are there as soon as write returns.
//  * fetch: one message from the data socket without waiting: "P" + packet, or
//    "R" (controller reset: this and every later call fails with ENODEV).
//  * request: "I" + 4-byte little-endian code + bytes; the answer is a 4-byte
//    errno followed by the reply bytes (ioctl-like exchanges of later devices).
// The descriptor handed out is the data socket, so poll/select work on it.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// open(2) with the given flags; -1 and errno on failure (EBUSY when held).
int dev_open(const std::string& host_path, int flags);
ssize_t dev_write(int fd, const void* buf, size_t len);
// Fetch one queued packet into buf (at most cap bytes copied); returns its
// length, or -1 with EAGAIN (none queued) or ENODEV (controller reset).
// Production: ioctl(fd, code, buf).
int dev_fetch(int fd, unsigned long code, void* buf, size_t cap);
// An ioctl-style exchange: in simulation the request bytes travel to the
// simulator and its reply replaces them (at most cap bytes). Production: ioctl(fd, code, buf).
int dev_ioctl(int fd, unsigned long code, void* buf, size_t len, size_t cap);
int dev_close(int fd);

}  // namespace platform
