// The usage job's reading of one esxtop batch sample (comma-separated, every
// field in double quotes, the header line first) and the lines it appends to
// the usage file.
#pragma once
#include <string>
#include <vector>

#define USAGE_MAX_CPUS 1024

struct UsageSample {
  // Load averages in hundredths.
  int loadavg1 = 0, loadavg5 = 0, loadavg15 = 0;
  // Megabytes.
  int totalMBytes = 0, freeMBytes = 0, kernelMBytes = 0, nonKernelMBytes = 0, cosMBytes = 0;
  int krsvdMBytes = 0, kursvdMBytes = 0;
  int cpus = 0;   // per-CPU columns found (at most USAGE_MAX_CPUS)
  int cores = 0;  // cpus when the core columns exist, else 0
  // Per-CPU percentages in hundredths, cpus (or cores) entries each.
  std::vector<int> cpuUsed, cpuUtil, coreUtil;
};

UsageSample usage_parse(const std::string& csv);

// A decimal text as hundredths of its value ("12.5" -> 1250, "7" -> 700);
// digits past the second decimal are dropped.
int usage_hundredths(const char* text);

// The block appended to the usage file, each line ending in CR LF.
std::string usage_lines(const UsageSample& s, int cartels, int worlds);
// The memory file's one line.
std::string usage_memory_line(const UsageSample& s);
