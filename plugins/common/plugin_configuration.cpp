#include "plugins/common/plugin_configuration.h"

#include <cstring>

#include "access/db/nlxdb.h"
#include "foundation/port/database.h"
#include "foundation/exception.h"
#include "foundation/text.h"
#include "foundation/uri.h"

namespace nlx::plugin {

namespace {

// Written when not even the error text could be built; only memory can run out there.
constexpr char kOutOfMemoryText[] = "<ERROR>std::bad_alloc</ERROR>";

// A plug-in's copy of the database layer goes when the plug-in is unloaded,
// and the access modules it loaded must go with it. Made when the plug-in is
// loaded, this is destroyed after everything made later, when no database
// of the plug-in is left.
struct DatabaseLayerRelease {
  ~DatabaseLayerRelease() { DatabaseManager::release(); }
} databaseLayerRelease;

}  // namespace

int32_t failInit(std::string& errorText, const UnicodeString& message) {
  errorText = errorElement(message);
  return -1;
}

void writeInitErrorText(char* errorText, const std::string& text) noexcept {
  if (errorText == nullptr) return;
  std::size_t length = text.size();
  if (length >= kInitErrorTextLimit) {
    length = kInitErrorTextLimit - 1;
    // Back to the first byte of the character that does not fit whole.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(errorText, text.data(), length);
  errorText[length] = '\0';
}

void writeCurrentExceptionAsInitError(char* errorText) noexcept {
  try {
    ScoreOutcome outcome;
    failWithCurrentException(outcome);
    writeInitErrorText(errorText, errorElement(outcome.message));
  } catch (...) {
    writeInitErrorText(errorText, kOutOfMemoryText);
  }
}

std::unique_ptr<NLXDB> openDatabase(const UnicodeString& uri) { return std::make_unique<NLXDB>(uri); }

int32_t loadPluginConfiguration(const EngineDocument& configuration, const ZMBParameterDefinition* definitions,
                                uint16_t count, CZMBParameterDBStore& store, std::string& errorText) {
  const UnicodeString uri = configuration.elementText(UnicodeString(u"DB_CONNECTION"));
  const UnicodeString configFile = configuration.elementText(UnicodeString(u"CONFIG_FILE"));
  const UnicodeString nodeName = configuration.elementText(UnicodeString(u"NODE_NAME"));

  std::unique_ptr<NLXDB> database;
  if (!uri.isEmpty()) {
    try {
      database = openDatabase(uri);
      // A failure the session handled without raising leaves it unconnected,
      // which is no more use for loading than one that raised.
      if (database->connect() != 0) database.reset();
    } catch (const NLX_Exception&) {
      database.reset();
    }
    if (database == nullptr) {
      UnicodeString message;
      formatUString(message, u"Unable to open database specified in the following URI [%S]",
                    terminatedText(Uri(uri).loggedText()));
      return failInit(errorText, message);
    }
  }
  store.loadParameters(database.get(), toStdString(configFile), nodeName, definitions, count);
  // The session served the load only; the destructor closes it, also when the load throws.
  database.reset();
  return 0;
}

}  // namespace nlx::plugin
