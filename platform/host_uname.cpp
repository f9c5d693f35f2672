/*
 * Fills the uname structure from the system, or in simulation from a text file parsed line by
 * line.
 */
#include "platform/host_uname.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host_root.h"

namespace platform {

// The simulator writes one "key=value" line per field.
int host_uname(struct utsname* out) {
  if (!simulated()) return ::uname(out);
  // Fields that the file does not name stay empty strings.
  std::memset(out, 0, sizeof(*out));
  FILE* f = std::fopen((sim_dir() + "/uname").c_str(), "r");
  if (!f) {
    errno = EFAULT;
    return -1;
  }
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    line[std::strcspn(line, "\r\n")] = '\0';
    char* eq = std::strchr(line, '=');
    // Lines without '=' are skipped. Only the first one splits, so a value may itself contain '='.
    if (!eq) continue;
    *eq = '\0';
    const char* v = eq + 1;
    char* dst = nullptr;
    size_t cap = 0;
    if (!std::strcmp(line, "sysname")) dst = out->sysname, cap = sizeof out->sysname;
    else if (!std::strcmp(line, "nodename")) dst = out->nodename, cap = sizeof out->nodename;
    else if (!std::strcmp(line, "release")) dst = out->release, cap = sizeof out->release;
    else if (!std::strcmp(line, "version")) dst = out->version, cap = sizeof out->version;
    else if (!std::strcmp(line, "machine")) dst = out->machine, cap = sizeof out->machine;
    // Unknown keys leave dst null and are ignored. A value too long for its field is cut and still
    // terminated.
    if (dst) std::snprintf(dst, cap, "%s", v);
  }
  std::fclose(f);
  return 0;
}

}  // namespace platform
