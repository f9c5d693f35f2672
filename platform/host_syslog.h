// The host's system log. Production uses syslog(3); in simulation each message
// becomes one JSON line (ident, pid, facility, priority, text) appended to
// "<root>/.sim/syslog.jsonl", which tests read. The text is always data.
#pragma once

namespace platform {

void log_open(const char* ident, int option, int facility);
void log_close();
// priority may carry a facility (LOG_USER | LOG_INFO); the open facility is used otherwise.
void log_text(int priority, const char* text);

}  // namespace platform
