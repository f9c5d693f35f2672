// The entity-MIB extension file: tells the host's own SNMP agent where the
// management controller's SNMP agent is, so that it lists it in its ENTITY-MIB
// logical table. Rewritten from the agent's main loop at most every 30 minutes.
#pragma once
#include <ctime>
#include <string>

#define ENT_MIB_DIR "/etc/config/ent_mib"
#define ENT_MIB_FILE ENT_MIB_DIR "/qvs.xml"
// The read community of the controller's agent comes from this environment
// variable; without it the controller's default is used.
#define ENT_MIB_COMMUNITY_ENV "QVS_ENT_COMMUNITY"
#define ENT_MIB_DEFAULT_COMMUNITY "tavern"
#define ENT_MIB_UPDATE_PERIOD 1800

// Next time the file is due (platform clock); 0 at start.
extern time_t timeToUpdateKVRIP;

// 0 when not due, when written, or when there is no address to write; 1 when
// the IPv4 query failed or the file could not be created.
int update_ent_mib_xml();

// The community the file publishes.
std::string ent_mib_community();

// The file's text for one controller address (an IPv6 text is published with
// the IPv6 transport domain).
std::string ent_mib_xml_text(const std::string& address, bool ipv6, const std::string& community);
