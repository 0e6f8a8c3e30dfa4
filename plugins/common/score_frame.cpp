#include "plugins/common/score_frame.h"

#include <dlfcn.h>
#include <unicode/ucnv.h>
#include <unicode/unum.h>
#include <unicode/ustdio.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLException.hpp>

#include "foundation/constants.h"
#include "foundation/exception.h"
#include "foundation/text.h"
#include "foundation/ucstring.h"

namespace nlx::plugin {

namespace {

// ICU keeps caches for the life of the process (converters, number formats)
// and frees them only when the whole process is done with ICU. An engine
// that does not use ICU itself would unload it with the last plug-in and
// orphan those caches on every unload, so a plug-in keeps the ICU libraries
// it uses loaded from its first load on.
void keepLoaded(const void* function) {
  Dl_info info{};
  if (dladdr(function, &info) == 0 || info.dli_fname == nullptr) return;
  // Never closed: the reference marks the library as one not to unload.
  dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

[[maybe_unused]] const bool icuKeptLoaded = [] {
  keepLoaded(reinterpret_cast<const void*>(&u_errorName));
  keepLoaded(reinterpret_cast<const void*>(&unum_open));
  keepLoaded(reinterpret_cast<const void*>(&u_vsnprintf_u));
  return true;
}();

constexpr char kSizeExceeded[] = "return document size exceeds maximum allowed size";
// Written when even building a reply fails; only memory can run out there.
constexpr char kOutOfMemoryReply[] = "<SCORE_RESULT><ERROR>std::bad_alloc</ERROR></SCORE_RESULT>";

// The message as narrow character data: markup characters become
// references, and characters XML cannot hold become U+FFFD.
std::string escapeForXml(const UnicodeString& message) {
  UnicodeString escaped;
  for (int32_t i = 0; i < message.length(); ++i) {
    const char16_t c = message.charAt(i);
    switch (c) {
      case u'&': escaped.append(u"&amp;"); break;
      case u'<': escaped.append(u"&lt;"); break;
      case u'>': escaped.append(u"&gt;"); break;
      default:
        if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF) {
          escaped.append(static_cast<char16_t>(0xFFFD));
        } else {
          escaped.append(c);
        }
    }
  }
  // An unpaired surrogate becomes the converter's substitution character.
  return toStdString(escaped);
}

// Copies `text` and its NUL when they fit.
bool copyIfFits(const char* text, std::size_t length, char* reply, uint32_t replySize) {
  if (reply == nullptr || length >= replySize) return false;
  std::memcpy(reply, text, length + 1);
  return true;
}

std::string errorReply(const UnicodeString& message) {
  return "<SCORE_RESULT>" + errorElement(message) + "</SCORE_RESULT>";
}

int32_t writeSizeError(char* reply, uint32_t replySize) {
  const std::string text = errorReply(UnicodeString(kSizeExceeded));
  if (!copyIfFits(text.c_str(), text.size(), reply, replySize) && reply != nullptr && replySize > 0) {
    reply[0] = '\0';
  }
  return -1;
}

// Room for the longest score reply and its NUL: a score of 11 characters.
constexpr std::size_t kScoreReplyRoom = 128;

// Writes the score reply of `outcome` and a NUL into `text` and answers its
// length; the score in decimal as "%d" writes it, without a formatter.
std::size_t scoreReplyText(const ScoreOutcome& outcome, char (&text)[kScoreReplyRoom]) {
  char* end = text;
  const auto put = [&end](std::string_view part) { end = std::copy(part.begin(), part.end(), end); };
  put("<SCORE_RESULT><MATCH_SCORE>");
  end = std::to_chars(end, text + kScoreReplyRoom, outcome.score).ptr;
  put("</MATCH_SCORE><CONFIRMATION>");
  put(outcome.confirmed ? "TRUE" : "FALSE");
  put("</CONFIRMATION></SCORE_RESULT>");
  *end = '\0';
  return static_cast<std::size_t>(end - text);
}

}  // namespace

std::string errorElement(const UnicodeString& message) { return "<ERROR>" + escapeForXml(message) + "</ERROR>"; }

std::string formatScoreReply(const ScoreOutcome& outcome) {
  if (outcome.relayedReply) return *outcome.relayedReply;
  if (outcome.result != 0) return errorReply(outcome.message);
  char text[kScoreReplyRoom];
  return std::string(text, scoreReplyText(outcome, text));
}

int32_t writeScoreReply(const ScoreOutcome& outcome, char* reply, uint32_t replySize) noexcept {
  try {
    // A score, the usual answer, is written without a string on the heap.
    if (!outcome.relayedReply && outcome.result == 0) {
      char text[kScoreReplyRoom];
      if (copyIfFits(text, scoreReplyText(outcome, text), reply, replySize)) return 0;
      return writeSizeError(reply, replySize);
    }
    const std::string text = formatScoreReply(outcome);
    if (copyIfFits(text.c_str(), text.size(), reply, replySize)) return outcome.result == 0 ? 0 : -1;
    return writeSizeError(reply, replySize);
  } catch (...) {
    if (!copyIfFits(kOutOfMemoryReply, sizeof kOutOfMemoryReply - 1, reply, replySize) && reply != nullptr &&
        replySize > 0) {
      reply[0] = '\0';
    }
    return -1;
  }
}

void failWithCurrentException(ScoreOutcome& outcome) noexcept {
  // Neither building a UnicodeString nor assigning one throws: ICU marks a
  // text it has no memory for as bogus, which the reply writes as empty.
  try {
    throw;
  } catch (const NLX_Exception& e) {
    outcome.fail(e.entries().empty() ? UnicodeString() : e.entries().front().text());
  } catch (const std::exception& e) {
    outcome.fail(UnicodeString(e.what()));
  } catch (const xercesc::XMLException& e) {
    outcome.fail(UnicodeString(e.getMessage()));
  } catch (const xercesc::DOMException& e) {
    outcome.fail(UnicodeString(e.getMessage()));
  } catch (const xercesc::OutOfMemoryException& e) {
    outcome.fail(UnicodeString(e.getMessage()));
  } catch (...) {
    outcome.fail(UnicodeString(u"unknown exception"));
  }
}

// ---- EngineDocument

namespace {

// True when the default code page is UTF-8, tested the way ICU tests it
// before it converts from that code page.
bool defaultCodePageIsUtf8() {
  const char* name = ucnv_getDefaultName();
  if (name == nullptr) return false;
  const bool utf = (name[0] == 'U' && name[1] == 'T' && name[2] == 'F') ||
                   (name[0] == 'u' && name[1] == 't' && name[2] == 'f');
  return utf && (name[3] == '-' ? name[4] == '8' && name[5] == 0 : name[3] == '8' && name[4] == 0);
}

// True when no byte has its high bit set; eight bytes at a time.
bool isAscii(const char* bytes, std::size_t length) {
  uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + sizeof seen <= length; i += sizeof seen) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    seen |= word;
  }
  for (; i < length; ++i) seen |= static_cast<unsigned char>(bytes[i]);
  return (seen & 0x8080808080808080u) == 0;
}

// The text ends at its first NUL. When the bytes before it are ASCII and the
// code page is UTF-8, as they nearly always are, each of them is its own code
// unit and only they are read: this answers their number. Otherwise it
// answers none, and the bytes go through ICU's conversion of the default code
// page, whole.
std::optional<std::size_t> asciiLength(const char* bytes, uint32_t length) {
  if (!defaultCodePageIsUtf8()) return std::nullopt;
  const void* nul = std::memchr(bytes, 0, length);
  const std::size_t units = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : length;
  if (!isAscii(bytes, units)) return std::nullopt;
  return units;
}

// The bytes in UTF-16 as `asciiUnits`, what asciiLength answered for them,
// says: that many ASCII bytes one unit each, or all of them converted.
UnicodeString widenedText(const char* bytes, uint32_t length, std::optional<std::size_t> asciiUnits) {
  if (asciiUnits) {
    UnicodeString text;
    char16_t* buffer = text.getBuffer(static_cast<int32_t>(*asciiUnits));
    if (buffer != nullptr) {
      std::copy(bytes, bytes + *asciiUnits, buffer);
      text.releaseBuffer(static_cast<int32_t>(*asciiUnits));
      return text;
    }
  }
  return UCString(bytes, static_cast<int32_t>(length));
}

// The bytes in UTF-16, as asciiLength says; empty when there are none.
UnicodeString engineText(const char* bytes, uint32_t length, bool tooLong) {
  if (bytes == nullptr || tooLong) return UCString();
  return widenedText(bytes, length, asciiLength(bytes, length));
}

// Parses `length` ASCII bytes into `document` as CXMLDocument::parseUtf16
// parses their UTF-16 text with the markup upper-cased, converting and
// upper-casing in one pass. A document of the usual size is converted on the
// stack, a larger one on the heap; false, with nothing parsed, when there is
// no memory for it.
bool parseAscii(CXMLDocument& document, const char* bytes, std::size_t length) {
  constexpr std::size_t kStackUnits = 2048;
  char16_t stackUnits[kStackUnits];
  std::unique_ptr<char16_t[]> heapUnits;
  char16_t* units = stackUnits;
  if (length > kStackUnits) {
    heapUnits.reset(new (std::nothrow) char16_t[length]);
    if (heapUnits == nullptr) return false;
    units = heapUnits.get();
  }
  document.parseAscii(bytes, length, units);
  return true;
}

UnicodeString replaced(UnicodeString text, const UnicodeString& from, const UnicodeString& to) {
  text.findAndReplace(from, to);
  return text;
}

}  // namespace

EngineDocument::EngineDocument(const char* bytes, uint32_t length)
    : tooLong_(length > static_cast<uint32_t>(INT32_MAX)) {
  UnicodeString text;
  if (bytes != nullptr && !tooLong_) {
    // Counted once: bytes beyond ASCII are converted without a second look.
    const auto units = asciiLength(bytes, length);
    if (units && parseAscii(document_, bytes, *units)) return;
    text = widenedText(bytes, length, units);
  }
  document_.parseUtf16(text, true);
}

EngineDocument::EngineDocument(const char* bytes, uint32_t length, const UnicodeString& from, const UnicodeString& to)
    : tooLong_(length > static_cast<uint32_t>(INT32_MAX)) {
  UnicodeString text = replaced(engineText(bytes, length, tooLong_), from, to);
  document_.parseUtf16(text, true);
}

UnicodeString EngineDocument::parseError() const {
  if (tooLong_) return UnicodeString(u"XML Parse failed: document too long");
  const auto& entries = document_.errors().entries();
  return entries.empty() ? UnicodeString() : entries.front().text();
}

UnicodeString EngineDocument::elementText(const UnicodeString& tag) const {
  return document_.childText(document_.getRoot(), tag, UnicodeString(), true);
}

void checkAttributeTypeIds(const EngineDocument& inbound, const EngineDocument& matched, ScoreOutcome& outcome) {
  const SharedConstants& c = sharedConstants();
  const UnicodeString inboundType = inbound.elementText(c.attrTypeId);
  const UnicodeString matchedType = matched.elementText(c.attrTypeId);
  if (inboundType == matchedType) return;
  UnicodeString message;
  formatUString(message, u"mismatched attribute types. inbound[%d] matched[%d]", parseInt(inboundType),
                parseInt(matchedType));
  outcome.fail(message);
}

}  // namespace nlx::plugin
