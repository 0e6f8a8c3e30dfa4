#pragma once
// The configuration step of the configuring plug-ins' `initPlugin`: the
// frame that turns anything thrown into an error text, and the load of the
// parameters named by the engine's configuration document (DB_CONNECTION,
// CONFIG_FILE, NODE_NAME) from the ini file and the table SYSTEM_PARAM.
//
//   extern "C" int initPlugin(const char* config, uint32_t length, char* errorText) {
//     return nlx::plugin::runInit(errorText, [&](std::string& error) {
//       nlx::plugin::EngineDocument document(config, length);
//       if (!document.parsed()) return nlx::plugin::failInit(error, document.parseError());
//       nlx::CZMBParameterDBStore store;
//       if (nlx::plugin::loadPluginConfiguration(document, kDefinitions, 4, store, error) != 0) return -1;
//       ...
//     });
//   }

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <unicode/unistr.h>

#include "plugins/common/parameter_db_store.h"
#include "plugins/common/score_frame.h"
#include "tools/params/parameter.h"

namespace nlx {
class NLXDB;
}

namespace nlx::plugin {

// The most bytes, NUL included, written into initPlugin's error text; the
// engine gives the buffer without a size.
inline constexpr std::size_t kInitErrorTextLimit = 4096;

// Sets `errorText` to errorElement(message) ("<ERROR>message</ERROR>") and answers -1.
int32_t failInit(std::string& errorText, const UnicodeString& message);

// Writes `text` and a NUL into `errorText`, cut to kInitErrorTextLimit
// bytes (at the start of a character); nothing through a null pointer.
void writeInitErrorText(char* errorText, const std::string& text) noexcept;

// Writes the exception being handled as an error text: the first entry of
// an NLX_Exception, the message of any other (as score replies report them).
void writeCurrentExceptionAsInitError(char* errorText) noexcept;

// initPlugin's frame: runs init(errorText) and turns anything thrown into
// "<ERROR>text</ERROR>" and -1; writes the error text that init set, if
// any, or any text after a failure, and at most kInitErrorTextLimit bytes.
template <class Init>
int32_t runInit(char* errorText, Init&& init) noexcept {
  try {
    std::string text;
    const int32_t result = std::forward<Init>(init)(text);
    if (result != 0 || !text.empty()) writeInitErrorText(errorText, text);
    return result;
  } catch (...) {
    writeCurrentExceptionAsInitError(errorText);
    return -1;
  }
}

// A new session on the database of `uri`, not yet connected.
std::unique_ptr<NLXDB> openDatabase(const UnicodeString& uri);

// Reads DB_CONNECTION, CONFIG_FILE and NODE_NAME of the parsed configuration
// document, opens and connects the database when one is named, fills `store`
// through loadParameters with the `count` definitions, and closes the
// database session afterwards. Returns 0, or -1 with `errorText` set to
// "<ERROR>Unable to open database specified in the following URI [uri]</ERROR>"
// when the database cannot be opened or connected. Exceptions of the load
// propagate to the caller (the session is closed all the same).
int32_t loadPluginConfiguration(const EngineDocument& configuration, const ZMBParameterDefinition* definitions,
                                uint16_t count, CZMBParameterDBStore& store, std::string& errorText);

}  // namespace nlx::plugin
