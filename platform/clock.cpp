/*
 * Derives the daemon clock from the real one by stretching the time elapsed since the first
 * reading, and shrinks waits by the same factor. Outside simulation the factor is 1.
 */
#include "platform/clock.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <time.h>

#include "platform/host_root.h"

namespace platform {
namespace {

double real_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double read_scale() {
  if (!simulated()) return 1.0;
  const char* s = std::getenv("QVS_TIME_SCALE");
  if (!s || !*s) return 1.0;
  double v = std::strtod(s, nullptr);
  // Text that is no number parses as 0 and falls back to 1, as do NaN and infinity.
  return (v >= 1.0 && std::isfinite(v)) ? v : 1.0;
}

}  // namespace

double time_scale() { return read_scale(); }

double now_precise() {
  // Set once, on the first call. At scale 60, two real seconds later the clock reads start + 120.
  static const double start = real_now();
  return start + (real_now() - start) * time_scale();
}

time_t now() { return static_cast<time_t>(now_precise()); }

void sleep_seconds(double seconds) {
  if (seconds <= 0) return;
  double real = seconds / time_scale();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(real);
  ts.tv_nsec = static_cast<long>((real - ts.tv_sec) * 1e9);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void sleep_micros(long micros) { sleep_seconds(micros / 1e6); }

int poll_scaled(struct pollfd* fds, nfds_t n, int timeout_ms) {
  if (timeout_ms > 0) {
    // Rounding up keeps a short wait from becoming 0, which poll takes as no wait.
    timeout_ms = static_cast<int>(std::ceil(timeout_ms / time_scale()));
    if (timeout_ms < 1) timeout_ms = 1;
  }
  return ::poll(fds, n, timeout_ms);
}

int library_seconds(int seconds) {
  if (seconds <= 0) return seconds;
  int v = static_cast<int>(std::lround(seconds / time_scale()));
  return v < 1 ? 1 : v;
}

}  // namespace platform
