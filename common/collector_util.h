// Small helpers shared by the collector's jobs.
#pragma once

// Runs a host command line made from fmt, in which each "%s" stands for the
// given file (literal host path; the shell layer resolves it).
void collector_command(const char* fmt, const char* file);

// Creates the job's marker after its commands. A failure is reported through
// the SNMP library's log, or with qvs_syslog for the jobs that report that way.
enum class MarkerReport { library, syslog };
void collector_done(const char* marker, MarkerReport report = MarkerReport::library);

// Deletes one host file (literal host path); a missing file is no error.
void collector_remove(const char* host_path);
