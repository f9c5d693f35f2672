// The host identity, read once from the collector's identity file (the output
// of "localcli system version get" followed by "uname -a").
#pragma once

struct distro_id_t {
  char Vendor[128];         // the two product words, "VMware ESXi"
  char LongDistro[128];
  char Description[256];    // "VMware ESXi 6.0.0 Build-42 Update 2"
  char Role[128];           // "Server"
  char Code[32];            // "Server_3"
  char VersionString[128];  // "6.0.0 Build-42 Update 2"
  char SysDescr[256];       // the kernel line
  int Version;
  int SubVersion;
  int BuildNumber;
  int ServicePack;          // always 0
};

extern const char* hostDistroFile;  // "/tmp/qvs-distro.txt"

// The process-wide record and whether it has been read.
extern distro_id_t g_distro_id;
extern int distro_init;
extern char VMware_version[10];
extern char VMware_Distro_name[30];

// Copies the host identity into *out, reading the identity file on the first
// call that finds it root-owned and well-formed; until then *out is zero but
// for Code.
void getDistro(distro_id_t* out);
