// A plug-in for the engine stand-in's tests, never shipped: initPlugin
// answers a configuration document with -1 and the document itself as its
// error text, so a test sees exactly what reached it; an empty one gets 0.
// score answers one fixed reply.

#include <algorithm>
#include <cstring>
#include <string>

#include "plugins/common/exports.h"

extern "C" {

const char* getVersion() { return "config echo"; }

int initPlugin(const char* config, uint32_t configLength, char* errorText) {
  if (configLength == 0) return 0;
  // The engine's error text buffer has no size; the stand-in's holds 4096 bytes.
  const std::string text = "<ERROR>" + std::string(config, std::min<uint32_t>(configLength, 1000)) + "</ERROR>";
  std::memcpy(errorText, text.c_str(), text.size() + 1);
  return -1;
}

int score(const char*, uint32_t, const char*, uint32_t, const char*, uint32_t, char* reply, uint32_t replySize) {
  constexpr char kReply[] = "<SCORE_RESULT><ERROR>not a scorer</ERROR></SCORE_RESULT>";
  if (replySize < sizeof kReply) return -1;
  std::memcpy(reply, kReply, sizeof kReply);
  return -1;
}

}  // extern "C"
