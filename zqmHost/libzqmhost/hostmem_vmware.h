// The host's memory figures (megabytes), refreshed from the collector's memory
// file under the lock file that keeps the collector from rewriting it meanwhile.
#pragma once

extern const char* zqmhomemstr;  // "/tmp/zqmhomem", the lock file
extern const char* hostMemFile;  // "/tmp/qvs-mem.txt"

// 0 until the first memory file is read; unchanged between reads.
extern int TotalPhysMemSz;
extern int FreePhysMemSz;
extern int TotalPagingMemSz;  // kernel-reserved memory
extern int FreePagingMemSz;   // kernel-unreserved memory

// Reads and deletes a root-owned memory file while holding the lock file.
void update_mem_info();
