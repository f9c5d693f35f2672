/*
 * Sends messages to syslog in production and appends them as JSON lines to a file in simulation.
 * log_open keeps the identity and facility that log_text puts into those lines; before it runs,
 * the defaults below apply.
 */
#include "platform/host_syslog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/host_root.h"

namespace platform {
namespace {

std::string g_ident = "qvs";
int g_facility = LOG_USER;

void json_escape(std::string& out, const char* s) {
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

void log_open(const char* ident, int option, int facility) {
  g_ident = ident ? ident : "";
  g_facility = facility;
  if (!simulated()) ::openlog(ident, option, facility);
}

void log_close() {
  if (!simulated()) ::closelog();
}

void log_text(int priority, const char* text) {
  if (!text) text = "";
  if (!simulated()) {
    ::syslog(priority, "%s", text);
    return;
  }
  // LOG_DAEMON | LOG_INFO is 30: masking gives 24, written as facility 3 after the shift, and
  // priority 6.
  int facility = (priority & LOG_FACMASK) ? (priority & LOG_FACMASK) : g_facility;
  std::string line = "{\"ident\": \"";
  json_escape(line, g_ident.c_str());
  line += "\", \"pid\": " + std::to_string(getpid()) +
          ", \"facility\": " + std::to_string(facility >> 3) +
          ", \"priority\": " + std::to_string(priority & LOG_PRIMASK) + ", \"text\": \"";
  json_escape(line, text);
  line += "\"}\n";
  // One append per message keeps lines whole across the daemon's processes.
  int fd = ::open((sim_dir() + "/syslog.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // The message is dropped when the file cannot be opened, and the caller is not told.
  if (fd < 0) return;
  ssize_t w = ::write(fd, line.data(), line.size());
  (void)w;
  ::close(fd);
}

}  // namespace platform
