// Small services shared by every program: syslog helpers, the host shell
// runner, time and uptime helpers and two in-place string cleaners.
#pragma once

// Syslog identities of this program. The defaults are qvshelper's; the other
// programs ("qvsd", "qvsd-vtl") assign theirs before their first message.
extern const char* qvs_syslog_ident;
extern const char* vtl_syslog_ident;

// printf-style; the formatted text (at most 511 characters) goes to the host
// log as one LOG_INFO message of facility user, identity qvs_syslog_ident.
void qvs_syslog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same under the health-log identity (vtl_syslog_ident).
void vtl_syslog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Runs a host command line through the shell; returns system(3)'s status.
int qvs_systemCmd(const char* cmd);

// Local time as "YYYY-MM-DD HH:MM:SS:<microseconds>" in a static buffer that
// each call overwrites.
char* _getTime();

// Seconds since boot; 0 when unknown.
int _get_kern_uptime();

// Ends the text at the first of its first len characters that is not a
// letter or digit.
void getStr(char* str, int len);

// Cuts trailing characters outside '!'..'}' in place; the first character stays.
void cleanStr(char* str);
