#pragma once
// Reading vornel's standard output in end-to-end tests: its log lines
// ("%m/%d %H:%M:%S [module:tid] LEVEL: text") apart from the messages, and
// the statistics block a source writes at the end.

#include <string>
#include <vector>

namespace nlx::testing {

// Standard output split into log lines ("LEVEL: text", time and module
// removed) and the other lines, each in order.
struct VornelOutput {
  std::vector<std::string> log;
  std::vector<std::string> messages;
};

VornelOutput splitVornelOutput(const std::string& out);

// "LEVEL: text" of a log line; false for any other line.
bool logText(const std::string& line, std::string& text);

struct StatisticsCounts {
  int processed = 0;
  int info = 0;
  int unhandled = 0;
  int empty = 0;
  int bad = 0;
  int retries = 0;
  int carried = 0;  // records of earlier runs, in the total only
};

// The nine NOTE lines of a source's statistics, as split by splitVornelOutput.
std::vector<std::string> finishedStatistics(const std::string& uri, const StatisticsCounts& counts);
std::vector<std::string> stoppingStatistics(const std::string& uri, const StatisticsCounts& counts);

}  // namespace nlx::testing
