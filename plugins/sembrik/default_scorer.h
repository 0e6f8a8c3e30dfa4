#pragma once
// The default attribute scorer: two attributes are identical when one element
// of theirs holds the same text in both, and unrelated otherwise. `sembrik`
// compares ATTR_VALUE and `tolvarn` ATTR_LARGE_DATA; nothing else differs.

#include <cstdint>

#include <unicode/unistr.h>

namespace nlx::plugin {

// The `score` export of a default scorer comparing the elements named
// `element` (upper case): score 100 and "TRUE" when their texts are the same
// code units (no trimming, no case folding; absent and empty are the same),
// else 0 and "FALSE". Attribute type ids that differ as texts answer the
// error "mismatched attribute types" instead.
int32_t scoreByEquality(const icu::UnicodeString& element, const char* inbound, uint32_t inboundLength,
                        const char* matched, uint32_t matchedLength, char* reply, uint32_t replySize) noexcept;

}  // namespace nlx::plugin
