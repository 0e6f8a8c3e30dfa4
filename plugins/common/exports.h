#pragma once
// The three entry points every scoring plug-in exports with C linkage, and
// their pointer types for an engine that finds them by name.
//
// The engine owns every buffer. Documents come as bytes with a length, not
// NUL-terminated. `score` writes one NUL-terminated reply of at most
// `replySize` bytes, NUL included; `initPlugin`'s error text has no size.

#include <cstdint>

#define NLX_PLUGIN_EXPORT __attribute__((visibility("default")))

extern "C" {

// The plug-in's version text, owned by the plug-in and valid while it is loaded.
NLX_PLUGIN_EXPORT const char* getVersion();

// Configures the plug-in from the engine's configuration document. Returns 0,
// or -1 after writing "<ERROR>...</ERROR>" into `errorText`.
NLX_PLUGIN_EXPORT int initPlugin(const char* config, uint32_t configLength, char* errorText);

// Scores the inbound attribute document against the matched one. Returns 0
// after a score reply and -1 after an error reply.
NLX_PLUGIN_EXPORT int score(const char* parameters, uint32_t parametersLength, const char* inbound,
                            uint32_t inboundLength, const char* matched, uint32_t matchedLength,
                            char* reply, uint32_t replySize);

}  // extern "C"

namespace nlx::plugin {

using GetVersionFunction = const char* (*)();
using InitPluginFunction = int (*)(const char*, uint32_t, char*);
using ScoreFunction = int (*)(const char*, uint32_t, const char*, uint32_t, const char*, uint32_t, char*,
                              uint32_t);

}  // namespace nlx::plugin
