#pragma once
// The system's text type: ICU's UTF-16 string, constructed so that its buffer
// always holds a terminating NUL and can be handed to "%S" without a copy.

#include <string>

#include <unicode/unistr.h>

namespace nlx {

using icu::UnicodeString;

class UCString : public UnicodeString {
 public:
  // Empty text.
  UCString();
  // Narrow text in the default code page.
  UCString(const char* narrow);
  UCString(const std::string& narrow);
  // `length` bytes of narrow text in the default code page.
  UCString(const char* narrow, int32_t length);
  UCString(const UnicodeString& text);
  ~UCString() override;
};

}  // namespace nlx
