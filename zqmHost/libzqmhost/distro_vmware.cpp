/*
 * Builds the host identity from the collector's text file and hands out copies of it. getDistro
 * starts from a zeroed record and tries the file on each call with a destination until a read
 * succeeds; from then on distro_init makes it serve the stored record. read_distro_file takes the
 * lines in a fixed order, gathers product, version and build numbers, and composes the description
 * strings from them. The record and flag are globals used without a lock here, so the first
 * successful call must not overlap another.
 */
#include "zqmHost/libzqmhost/distro_vmware.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/collector.h"
#include "common/qvs_utils.h"
#include "platform/host_root.h"

const char* hostDistroFile = QVS_DISTRO_FILE;

distro_id_t g_distro_id;
int distro_init = 0;
char VMware_version[10];
char VMware_Distro_name[30];

namespace {

// Copies src cut to room - 1 characters.
void copy_text(char* dst, size_t room, const char* src) {
  // room must be at least 1, since room - 1 would wrap for 0. The bounded length also means src is
  // not scanned past what can be kept.
  size_t n = strnlen(src, room - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Word n (1-based) of a line split at white space, cut to room - 1 characters;
// "" when the line has fewer words.
void word_of(const char* line, int n, char* out, size_t room) {
  out[0] = '\0';
  const char* p = line;
  for (int w = 1;; ++w) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (!*p) return;
    const char* end = p;
    while (*end && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') ++end;
    if (w == n) {
      // This n is the copy length and hides the word number, which has served its purpose once the
      // word is found.
      size_t n = static_cast<size_t>(end - p) < room - 1 ? static_cast<size_t>(end - p) : room - 1;
      std::memcpy(out, p, n);
      out[n] = '\0';
      return;
    }
    p = end;
  }
}

// A missing or non-numeric second word gives 0, which with_build then leaves out of the text.
int number_of_word2(const char* line) {
  char word[256];
  word_of(line, 2, word, sizeof word);
  int n = 0;
  std::sscanf(word, "%d", &n);
  return n;
}

// "<head> Build-<build>" with " Update <u>" and " Patch <p>" when they are above 0.
void with_build(char* out, size_t room, const char* head, int build, int update, int patch) {
  // snprintf returns the length it wanted, not what fitted, so n must be checked against room
  // before it is used as an offset. Once the text has been cut, the later parts are skipped.
  int n = std::snprintf(out, room, "%s Build-%d", head, build);
  if (update > 0 && n >= 0 && static_cast<size_t>(n) < room)
    n += std::snprintf(out + n, room - n, " Update %d", update);
  if (patch > 0 && n >= 0 && static_cast<size_t>(n) < room) std::snprintf(out + n, room - n, " Patch %d", patch);
}

// Reads the identity file into g_distro_id; true when the record is complete.
bool read_distro_file() {
  std::string path = platform::host_path(hostDistroFile);
  struct stat st;
  // Only a file owned by root is accepted. Leaving here keeps the record untouched, whereas later
  // failures leave Code set.
  if (::stat(path.c_str(), &st) != 0 || st.st_uid != 0) return false;
  copy_text(g_distro_id.Code, sizeof g_distro_id.Code, "Server_3");
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return false;

  char line[256];
  auto next_line = [&]() { return std::fgets(line, sizeof line, f) != nullptr; };

  if (next_line() && !std::strstr(line, "VersionGet")) {
    DEBUGMSGTL(("distro", "Unexpected contents in %s file.  getDistro() Failed.\n", hostDistroFile));
    std::fclose(f);
    return false;
  }
  char product1[20] = "", product2[20] = "";
  // Each next_line call uses up one line whether or not its keyword matches. A line lacking the
  // keyword leaves its field at the default and is not tried for the next one, so the order of
  // lines matters.
  if (next_line() && std::strstr(line, "Product")) {
    word_of(line, 2, product1, sizeof product1);
    word_of(line, 3, product2, sizeof product2);
  }
  VMware_version[0] = '\0';
  if (next_line() && std::strstr(line, "Version")) word_of(line, 2, VMware_version, sizeof VMware_version);
  int build = 0, update = 0, patch = 0;
  if (next_line() && std::strstr(line, "Build")) {
    // The number is taken from behind the first dash, so "Build: Releasebuild-42" gives 42;
    // without a dash it stays 0.
    const char* dash = std::strchr(line, '-');
    if (dash) std::sscanf(dash + 1, "%d", &build);
  }
  if (next_line() && std::strstr(line, "Update")) update = number_of_word2(line);
  if (next_line() && std::strstr(line, "Patch")) patch = number_of_word2(line);
  if (next_line()) {
    size_t n = std::strlen(line);
    if (n > 0) line[n - 1] = '\0';  // the line feed
    copy_text(g_distro_id.SysDescr, sizeof g_distro_id.SysDescr, line);
  }

  char head[256];
  std::snprintf(head, sizeof head, "%s %s %s", product1, product2, VMware_version);
  char description[256];
  with_build(description, sizeof description, head, build, update, patch);
  // An exact fit: two words of up to 19 characters, a space and the terminator make 40. The copy
  // into VMware_Distro_name then keeps at most 29 characters.
  char name[sizeof product1 + sizeof product2];
  std::snprintf(name, sizeof name, "%s %s", product1, product2);
  copy_text(VMware_Distro_name, sizeof VMware_Distro_name, name);
  copy_text(g_distro_id.Vendor, sizeof g_distro_id.Vendor, VMware_Distro_name);
  with_build(g_distro_id.VersionString, sizeof g_distro_id.VersionString, VMware_version, build, update, patch);
  std::fclose(f);

  copy_text(g_distro_id.Description, sizeof g_distro_id.Description, description);
  copy_text(g_distro_id.LongDistro, sizeof g_distro_id.LongDistro, description);
  cleanStr(g_distro_id.Description);
  cleanStr(g_distro_id.LongDistro);
  copy_text(g_distro_id.Role, sizeof g_distro_id.Role, "Server");
  // "6.0.0" gives 6 and 0; the third part is not read. A number that does not parse keeps the 0
  // set by getDistro.
  std::sscanf(VMware_version, "%d.%d", &g_distro_id.Version, &g_distro_id.SubVersion);
  g_distro_id.BuildNumber = build;
  g_distro_id.ServicePack = 0;
  return true;
}

}  // namespace

void getDistro(distro_id_t* out) {
  // Clears whatever a failed read left behind, even when out is null.
  if (!distro_init) std::memset(&g_distro_id, 0, sizeof g_distro_id);
  if (!out) return;
  if (!distro_init && read_distro_file()) distro_init = 1;
  *out = g_distro_id;
}
