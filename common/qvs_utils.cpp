/*
 * Gives the programs formatted host logging, shell execution, time stamps and in-place string
 * trimming. The two log functions differ only in the identity they hand to log_formatted.
 */
#include "common/qvs_utils.h"

#include <sys/sysinfo.h>
#include <sys/time.h>
#include <syslog.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/host_shell.h"
#include "platform/host_syslog.h"

const char* qvs_syslog_ident = "qvshelper";
const char* vtl_syslog_ident = "qvs-vtl";

namespace {

void log_formatted(const char* ident, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  // Opened and closed around each message, so the two identities can alternate within one process.
  platform::log_open(ident, LOG_PID, LOG_USER);
  platform::log_text(LOG_INFO, text);
  platform::log_close();
}

}  // namespace

void qvs_syslog(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_formatted(qvs_syslog_ident, fmt, ap);
  va_end(ap);
}

void vtl_syslog(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  log_formatted(vtl_syslog_ident, fmt, ap);
  va_end(ap);
}

int qvs_systemCmd(const char* cmd) { return platform::shell(cmd ? cmd : ""); }

char* _getTime() {
  static char buf[128];
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%F %T", &tm);
  // The microseconds are not zero-padded: 42 of them print as ":42".
  std::snprintf(buf, sizeof buf, "%s:%d", stamp, static_cast<int>(tv.tv_usec));
  return buf;
}

int _get_kern_uptime() {
  struct sysinfo si;
  if (sysinfo(&si) != 0) return 0;
  return static_cast<int>(si.uptime);
}

void getStr(char* str, int len) {
  if (!str) return;
  for (int i = 0; i < len; ++i) {
    // A NUL also fails this test, so the loop stops at the end of the text when len is larger.
    if (!std::isalnum(static_cast<unsigned char>(str[i]))) {
      str[i] = '\0';
      return;
    }
  }
}

void cleanStr(char* str) {
  if (!str) return;
  size_t n = std::strlen(str);
  // Only the tail is cut: "AB 1" followed by two spaces becomes "AB 1", with its inner space kept.
  while (n > 1) {
    unsigned char c = static_cast<unsigned char>(str[n - 1]);
    if (c >= '!' && c <= '}') break;
    str[--n] = '\0';
  }
}
