#include "tools/ozlent/document_framer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "foundation/xml_parser.h"

namespace nlx::ozlent {

namespace {

constexpr std::size_t npos = std::string::npos;

// Element names are compared for as deep as the parser accepts elements:
// deeper, a document cannot be written anyway, and its nesting is only
// counted, so that memory stays bounded however deep a skipped one goes.
constexpr std::size_t kComparedDepth = kNestingLimit;

// Names are compared by a hash of their bytes, which needs no bytes kept,
// also of a name longer than the limit: each byte is xored into the hash
// turned by 7 bits, as cheap as a byte can be taken in on every tag. Two
// different names seldom share a hash, and when they do, an end tag of the
// wrong name goes unseen by the framer only: the parser refuses it.
constexpr std::uint64_t kNameHashStart = 0x9e3779b97f4a7c15ull;

constexpr std::string_view kCommentStart = "<!--";
constexpr std::string_view kCDataStart = "<![CDATA[";
// In any case: the parser reads it after the markup is upper-cased.
constexpr std::string_view kDocumentTypeStart = "<!doctype";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A "<" before one of these opens no markup: a blank or a control byte (as
// in "1 < 2" in text between documents), or another "<", where markup would
// begin instead. Before any other byte it opens a start tag, even one whose
// name cannot parse: that document fails in the open rather than vanishing.
bool opensNoMarkup(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' || u == 0x7f || c == '<';
}

// What ends an element name in a tag. Tabs, carriage returns and line feeds
// never reach the framer.
bool endsName(char c) { return c == ' ' || c == '/' || c == '>'; }

bool isDropped(char c) { return c == '\n' || c == '\r' || c == '\t'; }

// The position of the first "<" at or after `from`; npos when there is none.
std::size_t findOpenBracket(const std::string& text, std::size_t from) {
  const void* found = std::memchr(text.data() + from, '<', text.size() - from);
  return found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : npos;
}

}  // namespace

DocumentFramer::DocumentFramer(std::string tag, std::size_t maxDocumentBytes)
    : tag_(std::move(tag)), maxDocumentBytes_(maxDocumentBytes) {}

void DocumentFramer::append(const char* bytes, std::size_t size) {
  // Drop what is no longer needed once it is at least half of what is held,
  // so that every byte is moved a bounded number of times.
  if (begin_ > 0 && begin_ >= text_.size() / 2) {
    const std::size_t shift = begin_;
    text_.erase(0, shift);
    begin_ = 0;
    pos_ -= shift;
    // A skipped document keeps no start; its offset is no longer read.
    docStart_ = docStart_ >= shift ? docStart_ - shift : 0;
  }
  const char* const end = bytes + size;
  const char* run = bytes;
  for (const char* p = bytes; p != end; ++p) {
    if (!isDropped(*p)) continue;
    text_.append(run, p);
    run = p + 1;
  }
  text_.append(run, end);
}

DocumentFramer::Result DocumentFramer::next(std::string_view& document) {
  for (;;) {
    Step step = Step::Wait;
    switch (phase_) {
      case Phase::Seeking: step = findDocumentStart(); break;
      case Phase::SkipToTerminator: step = skipToTerminator(); break;
      case Phase::SkipClosingTag: step = skipClosingTag(); break;
      case Phase::SkipDeclaration: step = skipDeclaration(); break;
      case Phase::StartTag: step = scanStartTag(document); break;
      case Phase::EndTag: step = scanEndTag(document); break;
      case Phase::Body: step = scanBody(); break;
    }
    switch (step) {
      case Step::Continue: continue;
      case Step::Wait: return Result::NeedInput;
      case Step::Document: return Result::Document;
      case Step::TooLarge: return Result::TooLarge;
      case Step::Broken: return Result::Broken;
    }
  }
}

bool DocumentFramer::unfinished() const {
  // Seeking inside a document is seeking the root after its document type.
  if (phase_ != Phase::Seeking || inDocument_) return true;
  // Seeking waits at a "<" only until the bytes after it tell what it opens:
  // a "<!" that may open a comment or a CDATA section, or a start tag whose
  // name so far begins the tag. A "<" with nothing after it is text.
  return pos_ + 1 < text_.size() && text_[pos_] == '<';
}

bool DocumentFramer::matchesLowerCase(std::size_t at, std::string_view lower) const {
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (lowerAscii(text_[at + i]) != lower[i]) return false;
  }
  return true;
}

DocumentFramer::Markup DocumentFramer::classify(std::size_t at) const {
  const std::size_t size = text_.size();
  if (at + 1 >= size) return Markup::Unknown;
  const char c = text_[at + 1];
  if (opensNoMarkup(c)) return Markup::Text;
  if (c == '?') return Markup::Instruction;
  if (c == '/') return Markup::ClosingTag;
  if (c != '!') return Markup::StartTag;
  // "<!--" opens a comment, "<![CDATA[" a CDATA section, "<!DOCTYPE" a
  // document type declaration, anything else another declaration; until the
  // bytes tell which, it is unknown.
  const std::string_view rest(text_.data() + at, std::min(size - at, kCDataStart.size()));
  if (rest.starts_with(kCommentStart)) return Markup::Comment;
  if (rest.starts_with(kCDataStart)) return Markup::CData;
  const std::size_t typePresent = std::min(rest.size(), kDocumentTypeStart.size());
  const bool mayBeDocumentType = matchesLowerCase(at, kDocumentTypeStart.substr(0, typePresent));
  if (mayBeDocumentType && typePresent == kDocumentTypeStart.size()) return Markup::DocumentType;
  if (rest.size() < kCDataStart.size() &&
      (kCDataStart.starts_with(rest) || kCommentStart.starts_with(rest) || mayBeDocumentType)) {
    return Markup::Unknown;
  }
  return Markup::Declaration;
}

DocumentFramer::Step DocumentFramer::skipMarkup(Markup markup, std::size_t at, Phase resume) {
  switch (markup) {
    case Markup::Comment:
      terminator_ = "-->";
      pos_ = at + kCommentStart.size();
      break;
    case Markup::CData:
      terminator_ = "]]>";
      pos_ = at + kCDataStart.size();
      break;
    default:
      terminator_ = "?>";
      pos_ = at + 2;
      break;
  }
  resume_ = resume;
  phase_ = Phase::SkipToTerminator;
  return Step::Continue;
}

DocumentFramer::Step DocumentFramer::findDocumentStart() {
  for (;;) {
    const std::size_t p = findOpenBracket(text_, pos_);
    if (p == npos) {
      passOver(text_.size());
      return waitForInput();
    }
    passOver(p);
    const Markup markup = classify(p);
    switch (markup) {
      case Markup::Unknown:
        return waitForInput();
      case Markup::Text:
        pos_ = p + 1;
        continue;
      case Markup::ClosingTag:
        // Framed by a tag, documents stand inside other elements, whose
        // closing tags are passed over like their start tags.
        if (!tag_.empty()) {
          pos_ = p + 1;
          continue;
        }
        phase_ = Phase::SkipClosingTag;
        pos_ = p + 2;
        return Step::Continue;
      case Markup::DocumentType:
        // It begins the document of the root after it, unless one has begun
        // already: then the parser judges the two.
        if (!inDocument_) {
          inDocument_ = true;
          docStart_ = p;
        }
        [[fallthrough]];
      case Markup::Declaration:
        phase_ = Phase::SkipDeclaration;
        bracketDepth_ = 0;
        quote_ = 0;
        pos_ = p + 2;
        return Step::Continue;
      case Markup::StartTag:
        if (!tag_.empty()) {
          // "<", the tag and what ends the name; while bytes are missing,
          // wait only if those there begin the tag.
          const std::size_t size = text_.size();
          const std::size_t present = std::min(size - p - 1, tag_.size());
          const bool mayBeTag = matchesLowerCase(p + 1, std::string_view(tag_).substr(0, present));
          if (mayBeTag && p + 1 + tag_.size() >= size) return waitForInput();
          if (!mayBeTag || !endsName(text_[p + 1 + tag_.size()])) {
            // An element of another name: a document type before it is its
            // own, not that of a document framed inside it.
            abandonDocument();
            passOver(p + 1);
            continue;
          }
        }
        return openDocument(p);
      case Markup::Comment:
      case Markup::CData:
      case Markup::Instruction:
        return skipMarkup(markup, p, Phase::Seeking);
    }
  }
}

DocumentFramer::Step DocumentFramer::skipToTerminator() {
  const std::size_t found = text_.find(terminator_, pos_);
  if (found == npos) {
    // Resume where a terminator cut off by the end of the text would begin.
    pos_ = std::max(pos_, text_.size() - std::min(text_.size(), terminator_.size() - 1));
    return waitForInput();
  }
  pos_ = found + terminator_.size();
  phase_ = resume_;
  return Step::Continue;
}

// A closing tag holds a name and blanks: a "<" before its ">" begins other
// markup, which must not be swallowed with it.
DocumentFramer::Step DocumentFramer::skipClosingTag() {
  const std::size_t found = text_.find_first_of("<>", pos_);
  if (found == npos) {
    passOver(text_.size());
    return waitForInput();
  }
  phase_ = Phase::Seeking;
  if (text_[found] == '<') return breakOff(found);
  passOver(found + 1);
  return Step::Continue;
}

// A declaration holds names, quoted literals, which may hold any byte, and
// "[...]" sections (a document type's internal subset). Outside "[...]" a "<"
// outside quotes begins other markup. Inside, the subset's own declarations
// begin with "<" and hold quoted literals too, while its comments and
// processing instructions hold text in which quotes and brackets mean nothing.
DocumentFramer::Step DocumentFramer::skipDeclaration() {
  for (; pos_ < text_.size(); ++pos_) {
    const char c = text_[pos_];
    if (quote_ != 0) {
      if (c == quote_) quote_ = 0;
    } else if (c == '"' || c == '\'') {
      quote_ = c;
    } else if (c == '[') {
      ++bracketDepth_;
    } else if (c == ']') {
      if (bracketDepth_ > 0) --bracketDepth_;
    } else if (bracketDepth_ == 0) {
      if (c == '>') {
        passOver(pos_ + 1);
        phase_ = Phase::Seeking;
        return Step::Continue;
      }
      if (c == '<') {
        phase_ = Phase::Seeking;
        return breakOff(pos_);
      }
    } else if (c == '<') {
      const Markup markup = classify(pos_);
      if (markup == Markup::Unknown) break;
      if (markup == Markup::Comment || markup == Markup::Instruction) {
        return skipMarkup(markup, pos_, Phase::SkipDeclaration);
      }
    }
  }
  return waitForInput();
}

DocumentFramer::Step DocumentFramer::openDocument(std::size_t start) {
  // After its document type, the document has begun already.
  if (!inDocument_) {
    inDocument_ = true;
    docStart_ = start;
  }
  depth_ = 0;
  openNames_.clear();
  return openStartTag(start);
}

DocumentFramer::Step DocumentFramer::openStartTag(std::size_t start) {
  phase_ = Phase::StartTag;
  nameHash_ = kNameHashStart;
  inName_ = true;
  quote_ = 0;
  slashBefore_ = false;
  pos_ = start + 1;
  return Step::Continue;
}

void DocumentFramer::scanName() {
  const std::size_t size = text_.size();
  std::uint64_t hash = nameHash_;
  std::size_t at = pos_;
  for (; at < size && !endsName(text_[at]); ++at) {
    // Setting the 0x20 bit makes ASCII letters lower case (and merges some
    // other bytes, as a shared hash would).
    hash = std::rotl(hash, 7) ^ (static_cast<unsigned char>(text_[at]) | 0x20u);
  }
  nameHash_ = hash;
  pos_ = at;
  inName_ = at == size;
}

DocumentFramer::Step DocumentFramer::scanStartTag(std::string_view& document) {
  if (inName_) scanName();
  const std::size_t size = text_.size();
  for (; pos_ < size; ++pos_) {
    const char c = text_[pos_];
    if (quote_ != 0) {
      if (c == quote_) quote_ = 0;
      slashBefore_ = false;
      continue;
    }
    if (c == '>') {
      if (slashBefore_) {
        if (depth_ == 0) return finishDocument(pos_, document);
      } else {
        if (depth_ < kComparedDepth) openNames_.push_back(nameHash_);
        ++depth_;
      }
      phase_ = Phase::Body;
      ++pos_;
      return Step::Continue;
    }
    if (c == '"' || c == '\'') quote_ = c;
    slashBefore_ = c == '/';
  }
  return waitForInput();
}

// An end tag runs to its ">": its name, blanks, and whatever else a broken
// one holds, which the parser refuses.
DocumentFramer::Step DocumentFramer::scanEndTag(std::string_view& document) {
  if (inName_) scanName();
  const std::size_t size = text_.size();
  for (; pos_ < size; ++pos_) {
    if (text_[pos_] != '>') continue;
    const bool compared = depth_ <= kComparedDepth;
    const bool closesOpenElement = !compared || openNames_.back() == nameHash_;
    if (compared) openNames_.pop_back();
    --depth_;
    if (depth_ == 0 || !closesOpenElement) return finishDocument(pos_, document);
    phase_ = Phase::Body;
    ++pos_;
    return Step::Continue;
  }
  return waitForInput();
}

DocumentFramer::Step DocumentFramer::scanBody() {
  for (;;) {
    const std::size_t p = findOpenBracket(text_, pos_);
    if (p == npos) {
      pos_ = text_.size();
      return waitForInput();
    }
    pos_ = p;
    const Markup markup = classify(p);
    switch (markup) {
      case Markup::Unknown:
        return waitForInput();
      case Markup::Text:
      case Markup::Declaration:
      case Markup::DocumentType:
        // A declaration cannot stand inside an element: the parser refuses
        // it, and framing takes it for text.
        pos_ = p + 1;
        continue;
      case Markup::ClosingTag:
        phase_ = Phase::EndTag;
        nameHash_ = kNameHashStart;
        inName_ = true;
        pos_ = p + 2;
        return Step::Continue;
      case Markup::StartTag:
        return openStartTag(p);
      case Markup::Comment:
      case Markup::CData:
      case Markup::Instruction:
        return skipMarkup(markup, p, Phase::Body);
    }
  }
}

DocumentFramer::Step DocumentFramer::finishDocument(std::size_t last, std::string_view& document) {
  const bool skipped = dropping_;
  phase_ = Phase::Seeking;
  inDocument_ = false;
  dropping_ = false;
  begin_ = pos_ = last + 1;
  if (skipped) return Step::Continue;
  const std::size_t length = last + 1 - docStart_;
  if (length > maxDocumentBytes_) return Step::TooLarge;
  document = std::string_view(text_.data() + docStart_, length);
  return Step::Document;
}

void DocumentFramer::passOver(std::size_t at) {
  pos_ = at;
  if (!inDocument_ || dropping_) begin_ = at;
}

void DocumentFramer::abandonDocument() {
  inDocument_ = false;
  dropping_ = false;
}

DocumentFramer::Step DocumentFramer::breakOff(std::size_t at) {
  abandonDocument();
  begin_ = pos_ = at;
  return Step::Broken;
}

DocumentFramer::Step DocumentFramer::waitForInput() {
  if (inDocument_ && !dropping_) {
    if (text_.size() - docStart_ <= maxDocumentBytes_) {
      begin_ = docStart_;
      return Step::Wait;
    }
    // From here on only the bytes the scan still needs are kept.
    dropping_ = true;
    begin_ = pos_;
    return Step::TooLarge;
  }
  begin_ = pos_;
  return Step::Wait;
}

}  // namespace nlx::ozlent
