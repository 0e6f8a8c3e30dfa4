#pragma once
// Documents and plug-in paths shared by the plug-in tests.

#include <string>

namespace nlx::plugin::testing {

inline constexpr const char* kBrevolt = BREVOLT_PATH;
inline constexpr const char* kSembrik = SEMBRIK_PATH;
inline constexpr const char* kTolvarn = TOLVARN_PATH;
inline constexpr const char* kGrathune = GRATHUNE_PATH;
inline constexpr const char* kHolmvere = HOLMVERE_PATH;
inline constexpr const char* kPelvorat = PELVORAT_PATH;

// Every plug-in, with a value that it scores 100 "TRUE" against itself.
struct PluginUnderTest {
  const char* path;
  const char* identicalValue;
};
inline constexpr PluginUnderTest kEveryPlugin[] = {
    {kSembrik, "JOHN SMITH"}, {kTolvarn, "JOHN SMITH"}, {kGrathune, "JOHN SMITH"}, {kHolmvere, "1980-05-12"}};

// An attribute document as the engine sends it.
inline std::string attribute(const std::string& typeId, const std::string& value) {
  return "<ATTRIBUTE><ATTR_TYPE_ID>" + typeId + "</ATTR_TYPE_ID><ATTR_VALUE>" + value +
         "</ATTR_VALUE></ATTRIBUTE>";
}

inline std::string scoreReply(int score, bool confirmed) {
  return "<SCORE_RESULT><MATCH_SCORE>" + std::to_string(score) + "</MATCH_SCORE><CONFIRMATION>" +
         (confirmed ? "TRUE" : "FALSE") + "</CONFIRMATION></SCORE_RESULT>";
}

inline std::string errorReply(const std::string& message) {
  return "<SCORE_RESULT><ERROR>" + message + "</ERROR></SCORE_RESULT>";
}

// A configuration document for initPlugin naming the ini file `configFile`,
// the database `dbConnection` (none when empty) and the node `nodeName`.
inline std::string pluginConfiguration(const std::string& configFile, const std::string& dbConnection = "",
                                       const std::string& nodeName = "MM") {
  return "<CONFIG><DB_CONNECTION>" + dbConnection + "</DB_CONNECTION><CONFIG_FILE>" + configFile +
         "</CONFIG_FILE><NODE_NAME>" + nodeName + "</NODE_NAME></CONFIG>";
}

inline constexpr char kParseFailedReply[] = "<SCORE_RESULT><ERROR>XML Parse failed: ";

}  // namespace nlx::plugin::testing
