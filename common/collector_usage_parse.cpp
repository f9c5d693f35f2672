/*
 * Turns one esxtop sample into numbers in a single walk over the text, then formats them for the
 * two output files. While the header line is read, note_header records in UsageColumns the field
 * number of each wanted column. The first line feed sizes the per-CPU vectors, and from there on
 * data fields are matched by those same numbers, so both lines must count their fields alike. A
 * column missing from the header leaves its value at zero.
 */
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/collector_usage.h"

namespace {

// Columns of interest, by field number (from 1; 0 = not found).
struct UsageColumns {
  int load1 = 0, load5 = 0, load15 = 0;
  int total = 0, free = 0, kernel = 0, nonKernel = 0, cos = 0, krsvd = 0, kursvd = 0;
  int processor = 0, util = 0, coreUtil = 0;  // first per-CPU column of each kind
};

bool has(const std::string& field, const char* label) { return field.find(label) != std::string::npos; }

void note_header(UsageColumns& c, int col, const std::string& field) {
  // For the scalars the last matching column counts; for the per-CPU ranges the first.
  if (has(field, "Cpu Load (1 Minute Avg)")) c.load1 = col;
  if (has(field, "Cpu Load (5 Minute Avg)")) c.load5 = col;
  if (has(field, "Cpu Load (15 Minute Avg)")) c.load15 = col;
  if (has(field, "Machine MBytes")) c.total = col;
  if (has(field, "\\Memory\\Free MBytes")) c.free = col;
  // The backslash keeps the "NonKernel MBytes" column from matching here.
  if (has(field, "\\Kernel MBytes")) c.kernel = col;
  if (has(field, "NonKernel MBytes")) c.nonKernel = col;
  if (has(field, "Console MBytes")) c.cos = col;
  if (has(field, "Kernel Reserved MBytes")) c.krsvd = col;
  if (has(field, "Kernel Unreserved MBytes")) c.kursvd = col;
  // Only the first match is kept, because store_cpu needs the start of a range and takes the
  // columns after it as the following CPUs.
  if (!c.processor && has(field, "% Processor Time")) c.processor = col;
  if (!c.util && has(field, "% Util Time")) c.util = col;
  if (!c.coreUtil && has(field, "% Core Util Time")) c.coreUtil = col;
}

int clamp_int(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }

// Blanks, a sign and digits, as "%d" reads them; p is left after the digits.
// The value saturates far outside the int range.
long long whole_number(const char*& p, bool* negative) {
  while (*p == ' ' || *p == '\t') ++p;
  *negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  long long v = 0;
  // The loop goes on after v stops growing, so p still ends behind the last digit and a decimal
  // point is found. The limit keeps v small enough for usage_hundredths to multiply it by 100 and
  // add the decimals without overflow.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (v < LLONG_MAX / 1000) v = v * 10 + (*p - '0');
  return v;
}

// Leading integer of a text ("%d"); 0 when there is none.
int leading_int(const char* p) {
  bool neg;
  long long v = whole_number(p, &neg);
  return clamp_int(neg ? -v : v);
}

// Stores a per-CPU value when col lies in the range [first, first + count).
void store_cpu(std::vector<int>& values, int first, int count, int col, const char* text) {
  // A first of 0 means the header had no such column. With first 10 and count 4, columns 10 to 13
  // go to entries 0 to 3.
  if (!first || col < first || col >= first + count) return;
  int idx = col - first;
  // count may exceed USAGE_MAX_CPUS while the vector was cut to it; the surplus CPUs are dropped
  // here.
  if (idx < static_cast<int>(values.size())) values[idx] = usage_hundredths(text);
}

}  // namespace

int usage_hundredths(const char* p) {
  bool neg;
  // The sign is held back until the end so that decimals add to the magnitude: "-0.5" gives 0,
  // then 50, then -50.
  long long v = whole_number(p, &neg) * 100;
  if (*p == '.') {
    ++p;
    if (*p >= '0' && *p <= '9') v += 10 * (*p++ - '0');
    if (*p >= '0' && *p <= '9') v += *p - '0';
  }
  return clamp_int(neg ? -v : v);
}

UsageSample usage_parse(const std::string& csv) {
  UsageColumns c;
  UsageSample s;
  // Text without a line feed never leaves the header state, so the sample comes back all zero with
  // no CPUs.
  bool in_header = true;
  int col = 0;
  int ncpu = 0;
  size_t pos = 0;
  while (pos < csv.size()) {
    size_t comma = csv.find(',', pos);
    size_t end = comma == std::string::npos ? csv.size() : comma;
    std::string field = csv.substr(pos, end - pos);
    pos = comma == std::string::npos ? csv.size() : comma + 1;

    if (in_header) {
      size_t lf = field.find('\n');
      if (lf == std::string::npos) {
        note_header(c, ++col, field);
        continue;
      }
      // The line feed ends the header; what follows it is the data line's first
      // field (the time stamp), which is not read.
      if (lf > 0) note_header(c, ++col, field.substr(0, lf));
      in_header = false;
      // The last column before the first util column is left out of the count: with processor 10
      // and util 15, columns 10 to 14 lie between, but ncpu is 4.
      ncpu = c.util ? c.util - 1 - c.processor : 0;
      if (ncpu < 0) ncpu = 0;
      s.cpus = ncpu < USAGE_MAX_CPUS ? ncpu : USAGE_MAX_CPUS;
      s.cores = c.coreUtil ? s.cpus : 0;
      s.cpuUsed.assign(s.cpus, 0);
      s.cpuUtil.assign(s.cpus, 0);
      s.coreUtil.assign(s.cores, 0);
      // The time stamp was field 1, so the next field becomes 2, the number its header label had.
      col = 1;
      continue;
    }

    ++col;
    const char* text = field.c_str();
    // An empty or unquoted field is skipped and leaves the default; in a quoted one the closing
    // quote ends the number.
    if (*text != '"') continue;
    ++text;
    if (col == c.load1) s.loadavg1 = usage_hundredths(text);
    if (col == c.load5) s.loadavg5 = usage_hundredths(text);
    if (col == c.load15) s.loadavg15 = usage_hundredths(text);
    if (col == c.total) s.totalMBytes = leading_int(text);
    if (col == c.free) s.freeMBytes = leading_int(text);
    if (col == c.kernel) s.kernelMBytes = leading_int(text);
    if (col == c.nonKernel) s.nonKernelMBytes = leading_int(text);
    if (col == c.cos) s.cosMBytes = leading_int(text);
    if (col == c.krsvd) s.krsvdMBytes = leading_int(text);
    if (col == c.kursvd) s.kursvdMBytes = leading_int(text);
    store_cpu(s.cpuUsed, c.processor, ncpu, col, text);
    store_cpu(s.cpuUtil, c.util, ncpu, col, text);
    if (c.coreUtil) store_cpu(s.coreUtil, c.coreUtil, ncpu, col, text);
  }
  return s;
}

namespace {

void add_line(std::string& out, const char* fmt, int a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a);
  out += buf;
  out += "\r\n";
}

// Entries are numbered from 0 directly after the label, as in "cpuUsed0 1250" for 12.5 percent.
void add_indexed(std::string& out, const char* label, const std::vector<int>& values) {
  char buf[64];
  for (size_t i = 0; i < values.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s%zu %d\r\n", label, i, values[i]);
    out += buf;
  }
}

}  // namespace

std::string usage_lines(const UsageSample& s, int cartels, int worlds) {
  std::string out;
  add_line(out, "cartels %d", cartels);
  add_line(out, "worlds %d", worlds);
  add_line(out, "loadavg1 %d", s.loadavg1);
  add_line(out, "loadavg5 %d", s.loadavg5);
  add_line(out, "loadavg15 %d", s.loadavg15);
  add_line(out, "totalMBytes %d", s.totalMBytes);
  add_line(out, "freeMBytes %d", s.freeMBytes);
  add_line(out, "kernelMBytes %d", s.kernelMBytes);
  add_line(out, "nonKernelMBytes %d", s.nonKernelMBytes);
  add_line(out, "cosMBytes %d", s.cosMBytes);
  add_line(out, "krsvdMBytes %d", s.krsvdMBytes);
  add_line(out, "kursvdMBytes %d", s.kursvdMBytes);
  add_line(out, "cpus %d", s.cpus);
  add_indexed(out, "cpuUsed", s.cpuUsed);
  add_line(out, "cpus %d", s.cpus);
  add_indexed(out, "cpuUtil", s.cpuUtil);
  add_line(out, "cores %d", s.cores);
  add_indexed(out, "coreUtil", s.coreUtil);
  return out;
}

std::string usage_memory_line(const UsageSample& s) {
  char buf[128];
  // The four numbers carry no labels, so a reader can tell them apart only by this order.
  std::snprintf(buf, sizeof buf, "%d %d %d %d\r\n", s.totalMBytes, s.freeMBytes, s.krsvdMBytes, s.kursvdMBytes);
  return buf;
}
