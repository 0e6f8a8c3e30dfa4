#pragma once
// mirtaq -i: sends the lines of standard input in turn to the queues named
// QOut0, QOut1, ... in one section of the utility's ini file, keeping each
// below a depth limit, skipping leading lines when asked and pausing while
// every queue is full.

#include <cstdint>
#include <cstdio>
#include <string>

namespace nlx::mirtaq {

// Reads `in` and writes its reports to `errors`; answers the exit status (0;
// 255 when the section names no queue, in which case no input is read).
// Failures of the ini file and the queues are thrown.
int sendFromSection(const std::string& section, int32_t count, int32_t pause, int32_t priority, int32_t expire,
                    std::FILE* in, std::FILE* errors);

}  // namespace nlx::mirtaq
