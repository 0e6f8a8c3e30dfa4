#include "foundation/ucstring.h"

namespace nlx {

UCString::UCString() { getTerminatedBuffer(); }

UCString::UCString(const char* narrow) : UnicodeString(narrow) { getTerminatedBuffer(); }

UCString::UCString(const std::string& narrow)
    : UnicodeString(narrow.data(), static_cast<int32_t>(narrow.size())) {
  getTerminatedBuffer();
}

UCString::UCString(const char* narrow, int32_t length) : UnicodeString(narrow, length) {
  getTerminatedBuffer();
}

UCString::UCString(const UnicodeString& text) : UnicodeString(text) { getTerminatedBuffer(); }

UCString::~UCString() = default;

}  // namespace nlx
