#include "plugins/grathune/name.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugins/grathune/token_set.h"

namespace nlx::plugin {

namespace {

const UnicodeString& emptyText() {
  static const UnicodeString empty;
  return empty;
}

UnicodeString trimmed(const UnicodeString& text) {
  UnicodeString copy(text);
  copy.trim();
  return copy;
}

// Appends to `bytes` the text in UTF-8 with its ASCII letters upper-cased.
// An unpaired surrogate becomes U+FFFD rather than an error.
void appendUpperUtf8(const UnicodeString& text, std::string& bytes) {
  const std::size_t start = bytes.size();
  const char16_t* units = text.getBuffer();
  const int32_t length = text.length();
  bool ascii = units != nullptr;
  for (int32_t i = 0; ascii && i < length; ++i) ascii = units[i] < 0x80;
  if (ascii) {
    bytes.append(units, units + length);
  } else {
    text.toUTF8String(bytes);
  }
  for (std::size_t i = start; i < bytes.size(); ++i) {
    char& c = bytes[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// Appends the tokens of `part` split at any of `separators` (runs count
// once, no empty tokens), in UTF-8 with ASCII letters upper-cased, until the
// list holds kComparedTokens: tokenSetScore reads no further, and a part of
// millions of tokens must not cost a string each.
void appendTokens(const UnicodeString& part, std::string_view separators, std::vector<std::string>& tokens) {
  if (tokens.size() >= kComparedTokens) return;
  std::string bytes;
  appendUpperUtf8(part, bytes);
  std::size_t start = bytes.find_first_not_of(separators);
  // Most parts hold no separator and are one token (or none when empty).
  if (start == 0 && bytes.find_first_of(separators) == std::string::npos) {
    tokens.push_back(std::move(bytes));
    return;
  }
  while (start != std::string::npos && tokens.size() < kComparedTokens) {
    const std::size_t end = bytes.find_first_of(separators, start);
    tokens.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? end : bytes.find_first_not_of(separators, end);
  }
}

// The tokens of the given name, the middle name and the surname, each
// trimmed: comparisonTokens of the name they make.
void appendComparisonTokens(const UnicodeString& given, const UnicodeString& middle, const UnicodeString& surname,
                            std::vector<std::string>& tokens) {
  tokens.reserve(4);
  appendTokens(given, " \t", tokens);
  appendTokens(middle, " ", tokens);
  appendTokens(surname, " ", tokens);
}

// Calls `take(start, end)` for each run of units of units[begin, end) that
// holds no separator, in order, while it answers true. Runs of separators
// count as one, and no empty run is taken. The name model splits in place
// this way and copies only the runs it keeps: a name may hold millions of
// words or parts.
template <class IsSeparator, class Take>
void forEachRun(const char16_t* units, int32_t begin, int32_t end, IsSeparator isSeparator, Take take) {
  int32_t i = begin;
  for (;;) {
    while (i < end && isSeparator(units[i])) ++i;
    if (i == end) return;
    const int32_t start = i;
    while (i < end && !isSeparator(units[i])) ++i;
    if (!take(start, i)) return;
  }
}

// The most words parseName reads: three parts, each one word.
constexpr std::size_t kReadWords = 3;

// The words parseName reads into parts 1, 2 and 3; null for a part it leaves
// empty.
using PartWords = std::array<const UnicodeString*, 3>;
PartWords partWords(const std::vector<UnicodeString>& words, int order) {
  const bool leftToRight = order == 0;
  switch (words.size()) {
    case 0:
      return PartWords{nullptr, nullptr, nullptr};
    case 1:
      return leftToRight ? PartWords{&words[0], nullptr, nullptr} : PartWords{nullptr, nullptr, &words[0]};
    case 2:
      return leftToRight ? PartWords{&words[0], nullptr, &words[1]} : PartWords{&words[1], nullptr, &words[0]};
    default:
      return leftToRight ? PartWords{&words[0], &words[1], &words[2]} : PartWords{&words[2], &words[1], &words[0]};
  }
}

// `part` trimmed as NLXNameBody trims its parts, or empty when null. A
// word that begins and ends with a printable ASCII character is returned
// as it is, without a copy: no white space can be trimmed from it.
const UnicodeString& trimmedPart(const UnicodeString* part, UnicodeString& copy) {
  if (part == nullptr) return emptyText();
  const auto printable = [](char16_t c) { return c > 0x20 && c < 0x7F; };
  if (part->isEmpty() || (printable(part->charAt(0)) && printable(part->charAt(part->length() - 1)))) return *part;
  copy = *part;
  copy.trim();
  return copy;
}

// The text upper-cased in place as toUpper() upper-cases it in the default
// locale. A text of ASCII characters without an "i" is upper-cased letter by
// letter instead: locales differ in the upper case of "i" alone among them
// (Turkish and Azeri make it U+0130), so no locale would write it otherwise.
void upperCase(UnicodeString& text) {
  const int32_t length = text.length();
  const char16_t* units = text.getBuffer();
  if (units == nullptr) return;
  for (int32_t i = 0; i < length; ++i) {
    if (units[i] >= 0x80 || units[i] == u'i') {
      text.toUpper();
      return;
    }
  }
  char16_t* letters = text.getBuffer(length);
  for (int32_t i = 0; i < length; ++i) {
    if (letters[i] >= u'a' && letters[i] <= u'z') letters[i] = static_cast<char16_t>(letters[i] - u'a' + u'A');
  }
  text.releaseBuffer(length);
}

}  // namespace

NLXNameBody::NLXNameBody(const UnicodeString& part1, const UnicodeString& part2, const UnicodeString& part3,
                         const UnicodeString& extraPart)
    : extraPart_(trimmed(extraPart)), part1_(trimmed(part1)), part2_(trimmed(part2)), part3_(trimmed(part3)) {}

const UnicodeString& NLXNameBody::givenNameFor(int order) const {
  switch (order) {
    case 0: return part1_;
    case 1: return part2_;
    default: return part3_;
  }
}

const UnicodeString& NLXNameBody::middleNameFor(int order) const {
  switch (order) {
    case 0: return part2_;
    case 1: return part1_;
    case 2: return part2_;
    case 3: return part1_;
    default: return part3_;
  }
}

const UnicodeString& NLXNameBody::surnameFor(int order) const {
  switch (order) {
    case 2: return part1_;
    case 3: return part2_;
    default: return part3_;
  }
}

const UnicodeString& NLXNameBody::pairKey(int index) const {
  return index >= 0 && index < 4 ? pairKeys_[index] : emptyText();
}

const UnicodeString& NLXNameBody::pairValue(int index) const {
  return index >= 0 && index < 4 ? pairValues_[index] : emptyText();
}

int32_t NLXNameBody::compareNames(const NLXNameBody& inbound) const {
  return compareNameTokens(comparisonTokens(inbound), comparisonTokens(*this));
}

std::vector<std::string> comparisonTokens(const NLXNameBody& name) {
  std::vector<std::string> tokens;
  appendComparisonTokens(name.givenNameFor(0), name.middleNameFor(0), name.surnameFor(0), tokens);
  return tokens;
}

std::vector<std::string> comparisonTokens(const std::vector<UnicodeString>& words, int order) {
  const auto parts = partWords(words, order);
  UnicodeString given, middle, surname;
  std::vector<std::string> tokens;
  appendComparisonTokens(trimmedPart(parts[0], given), trimmedPart(parts[1], middle), trimmedPart(parts[2], surname),
                         tokens);
  return tokens;
}

int32_t compareNameTokens(const std::vector<std::string>& inbound, const std::vector<std::string>& matched) {
  const int w = tokenSetScore(inbound, matched);
  return w % 10 < 5 ? w * 100 / 1000 : (w + 5) * 100 / 1000;
}

void normalizeName(UnicodeString& name) {
  name.trim();
  upperCase(name);
  if (name.indexOf(u',') < 0) return;

  const char16_t* units = name.getBuffer();
  if (units == nullptr) return;
  const int32_t length = name.length();
  // The parts between commas: the first one is kept aside, the others are
  // joined with a blank each as they are found.
  int32_t parts = 0, firstStart = 0, firstEnd = 0;
  UnicodeString others;
  forEachRun(
      units, 0, length, [](char16_t c) { return c == u','; },
      [&](int32_t start, int32_t end) {
        if (parts == 0) {
          firstStart = start;
          firstEnd = end;
        } else {
          // The joined parts are never longer than the name: room for them at once.
          if (parts == 1) others = UnicodeString(length, 0, 0);
          if (parts > 1) others.append(u' ');
          others.append(units, start, end - start);
        }
        ++parts;
        return true;
      });
  if (parts == 0) {
    name.remove();
    return;
  }
  if (parts >= 2) {
    others.append(u' ').append(units, firstStart, firstEnd - firstStart);
    name = std::move(others);
    return;
  }
  // One part: its first two words, split at blanks, tabs and no-break
  // spaces; without any word the name stays as it is.
  int32_t words = 0;
  UnicodeString firstWords;
  forEachRun(
      units, firstStart, firstEnd, [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\u00A0'; },
      [&](int32_t start, int32_t end) {
        if (words++ > 0) firstWords.append(u' ');
        firstWords.append(units, start, end - start);
        return words < 2;
      });
  if (words > 0) name = std::move(firstWords);
}

std::vector<UnicodeString> nameWords(const UnicodeString& name) {
  std::vector<UnicodeString> words;
  words.reserve(kReadWords);
  const char16_t* units = name.getBuffer();
  if (units == nullptr) return words;
  forEachRun(
      units, 0, name.length(), [](char16_t c) { return c == u' '; },
      [&](int32_t start, int32_t end) {
        words.emplace_back(units + start, end - start);
        return words.size() < kReadWords;
      });
  return words;
}

std::unique_ptr<NLXNameBody> parseName(const UnicodeString& name, int order) {
  return parseName(nameWords(name), order);
}

std::unique_ptr<NLXNameBody> parseName(const std::vector<UnicodeString>& tokens, int order) {
  const auto parts = partWords(tokens, order);
  const auto text = [](const UnicodeString* part) -> const UnicodeString& {
    return part != nullptr ? *part : emptyText();
  };
  return std::make_unique<NLXNameBody>(text(parts[0]), text(parts[1]), text(parts[2]), emptyText());
}

}  // namespace nlx::plugin
