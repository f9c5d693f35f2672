// The one time source of the daemons' periods, pauses and polls. In simulation
// QVS_TIME_SCALE (> 1) makes time pass that many times faster, so that periods of
// 30 s to 1800 s can be tested in seconds. Wall-clock texts shown to users use the
// real clock and do not come from here.
#pragma once
#include <poll.h>
#include <ctime>

namespace platform {

double time_scale();

// Seconds on the (scaled) daemon clock; starts at the real time of the first call.
time_t now();
// The same, with sub-second resolution.
double now_precise();

void sleep_seconds(double seconds);
void sleep_micros(long micros);

// poll(2) whose timeout (milliseconds, -1 for none) is on the scaled clock.
int poll_scaled(struct pollfd* fds, nfds_t n, int timeout_ms);

// A period handed to the SNMP library, which keeps its own real-time clock.
int library_seconds(int seconds);

}  // namespace platform
