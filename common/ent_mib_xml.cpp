/*
 * Keeps the extension file pointed at the controller's current address. update_ent_mib_xml can be
 * called often: it returns at once until timeToUpdateKVRIP is reached, then asks for both
 * addresses, prefers IPv4 and turns to IPv6 only when there is no IPv4 address. The text is built
 * in memory before the old file is truncated.
 */
#include "common/ent_mib_xml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/kvr_channel.h"
#include "common/qvs_utils.h"
#include "platform/clock.h"
#include "platform/host_root.h"

time_t timeToUpdateKVRIP = 0;

namespace {

const char kDomainIPv4[] = "1.3.6.1.2.1.100.1.1";
const char kDomainIPv6[] = "1.3.6.1.2.1.100.1.2";

// The community is an operator's setting placed into XML text.
std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Each character is looked at once, so the ampersands of the entities added here are not
    // escaped again.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes the whole file, readable by its owner only (it carries a community).
bool write_owner_only(const std::string& path, const std::string& text) {
  // The mode given to open applies only to a newly created file; the fchmod after it also narrows
  // one that already existed with wider permissions.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The descriptor is closed even after a short write, and either failure makes the result false.
  return ::close(fd) == 0 && ok;
}

}  // namespace

std::string ent_mib_community() {
  const char* c = std::getenv(ENT_MIB_COMMUNITY_ENV);
  // A variable that is set but empty counts as unset.
  return c && *c ? c : ENT_MIB_DEFAULT_COMMUNITY;
}

std::string ent_mib_xml_text(const std::string& address, bool ipv6, const std::string& community) {
  return std::string("<vmw_ent_mib version=\"1.0\">\n") +
         "<logical>\n"
         "<Descr>BMC SNMP Management Agent</Descr>\n"
         "<Type>1.3.6.1.2.1</Type>\n"
         "<Community>" + xml_escaped(community) + "</Community>\n"
         "<TAddress>" + address + "</TAddress>\n"
         "<TDomain>" + (ipv6 ? kDomainIPv6 : kDomainIPv4) + "</TDomain>\n"
         "<ContextEngineID>None</ContextEngineID>\n"
         "<ContextName>None</ContextName>\n"
         "</logical>\n"
         "</vmw_ent_mib>\n";
}

int update_ent_mib_xml() {
  time_t now = platform::now();
  // A run at 10000 moves the next one to 11800; calls in between return 0 without a query.
  if (now < timeToUpdateKVRIP) return 0;
  // Set before the queries, so a failed attempt also waits a full period.
  timeToUpdateKVRIP = now + ENT_MIB_UPDATE_PERIOD;

  char ipv6[128] = "";
  int ipv6_enabled = 0, ipv4_enabled = 0;
  int ipv6_result = get_KVR_IPv6(ipv6, &ipv6_enabled, &ipv4_enabled);
  char ipv4[128] = "0.0.0.0";
  // A failed IPv4 query ends the attempt even when the IPv6 query worked, and the existing file
  // stays as it is.
  if (get_KVR_IPv4(ipv4) != 0) return 1;

  std::string address = ipv4;
  bool is_ipv6 = false;
  // "0.0.0.0" is the controller without an IPv4 address.
  if (std::strcmp(ipv4, "0.0.0.0") == 0) {
    if (ipv6_result != 0) return 0;
    address = ipv6;
    is_ipv6 = !address.empty();
  }
  if (!write_owner_only(platform::host_path(ENT_MIB_FILE), ent_mib_xml_text(address, is_ipv6, ent_mib_community()))) {
    qvs_syslog("Failed to create file %s\n", ENT_MIB_FILE);
    return 1;
  }
  return 0;
}
