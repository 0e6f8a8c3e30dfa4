#include "tools/ozlent/document_framer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace nlx::ozlent {

namespace {

constexpr std::size_t npos = std::string::npos;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A "<" before one of these opens no markup: a blank or a control byte (as
// in "1 < 2" in text between documents), or another "<", where markup would
// begin instead. Before any other byte it opens a start tag, even one whose
// name cannot parse: that document fails in the open rather than vanishing.
bool opensNoMarkup(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' || u == 0x7f || c == '<';
}

// What ends an element name in a start tag. Tabs, carriage returns and line
// feeds never reach the framer.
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
    // A skipped document keeps no start; its offsets are no longer read.
    docStart_ = docStart_ >= shift ? docStart_ - shift : 0;
    if (nameEnd_ != npos) nameEnd_ = nameEnd_ >= shift ? nameEnd_ - shift : 0;
    if (closeAt_ != npos) closeAt_ -= shift;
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
      case Phase::Body: step = scanBody(document); break;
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
  if (phase_ != Phase::Seeking) return true;
  // Seeking waits at a "<!" until the bytes tell a comment from a CDATA
  // section or a declaration; a "<" with nothing after it is text.
  return tag_.empty() && pos_ + 1 < text_.size() && text_[pos_] == '<' && text_[pos_ + 1] == '!';
}

bool DocumentFramer::matchesLowerCase(std::size_t at, std::string_view lower) const {
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (lowerAscii(text_[at + i]) != lower[i]) return false;
  }
  return true;
}

DocumentFramer::Step DocumentFramer::findDocumentStart() {
  for (;;) {
    const std::size_t size = text_.size();
    const std::size_t p = findOpenBracket(text_, pos_);
    if (p == npos) {
      begin_ = pos_ = size;
      return Step::Wait;
    }
    begin_ = pos_ = p;
    if (!tag_.empty()) {
      // "<", the tag and what ends the name.
      if (p + 1 + tag_.size() >= size) return Step::Wait;
      if (matchesLowerCase(p + 1, tag_) && endsName(text_[p + 1 + tag_.size()])) {
        return openDocument(p, p + 1 + tag_.size());
      }
      pos_ = p + 1;
      continue;
    }
    if (p + 1 >= size) return Step::Wait;
    const char c = text_[p + 1];
    if (opensNoMarkup(c)) {
      pos_ = p + 1;
      continue;
    }
    if (c == '?') {
      terminator_ = "?>";
      pos_ = p + 2;
    } else if (c == '/') {
      phase_ = Phase::SkipClosingTag;
      pos_ = p + 2;
      return Step::Continue;
    } else if (c == '!') {
      // "<!--" opens a comment, "<![CDATA[" a CDATA section, anything else a
      // declaration; wait until the bytes tell which.
      static constexpr std::string_view kComment = "<!--";
      static constexpr std::string_view kCData = "<![CDATA[";
      const std::string_view rest(text_.data() + p, std::min(size - p, kCData.size()));
      if (rest.starts_with(kComment)) {
        terminator_ = "-->";
        pos_ = p + kComment.size();
      } else if (rest.starts_with(kCData)) {
        terminator_ = "]]>";
        pos_ = p + kCData.size();
      } else if (rest.size() < kCData.size() && (kCData.starts_with(rest) || kComment.starts_with(rest))) {
        return Step::Wait;
      } else {
        phase_ = Phase::SkipDeclaration;
        bracketDepth_ = 0;
        quote_ = 0;
        pos_ = p + 2;
        return Step::Continue;
      }
    } else {
      return openDocument(p, npos);
    }
    phase_ = Phase::SkipToTerminator;
    return Step::Continue;
  }
}

DocumentFramer::Step DocumentFramer::skipToTerminator() {
  const std::size_t found = text_.find(terminator_, pos_);
  if (found == npos) {
    // Resume where a terminator cut off by the end of the text would begin.
    pos_ = std::max(pos_, text_.size() - std::min(text_.size(), terminator_.size() - 1));
    begin_ = pos_;
    return Step::Wait;
  }
  begin_ = pos_ = found + terminator_.size();
  phase_ = Phase::Seeking;
  return Step::Continue;
}

// A closing tag holds a name and blanks: a "<" before its ">" begins other
// markup, which must not be swallowed with it.
DocumentFramer::Step DocumentFramer::skipClosingTag() {
  const std::size_t found = text_.find_first_of("<>", pos_);
  if (found == npos) {
    begin_ = pos_ = text_.size();
    return Step::Wait;
  }
  phase_ = Phase::Seeking;
  if (text_[found] == '<') {
    begin_ = pos_ = found;
    return Step::Broken;
  }
  begin_ = pos_ = found + 1;
  return Step::Continue;
}

// Outside its "[...]" a declaration holds names and quoted literals only, so
// a "<" there outside quotes begins other markup; inside it, the internal
// subset's own declarations begin with "<".
DocumentFramer::Step DocumentFramer::skipDeclaration() {
  for (; pos_ < text_.size(); ++pos_) {
    const char c = text_[pos_];
    if (quote_ != 0) {
      if (c == quote_) quote_ = 0;
    } else if (c == '[') {
      ++bracketDepth_;
    } else if (c == ']' && bracketDepth_ > 0) {
      --bracketDepth_;
    } else if (bracketDepth_ == 0) {
      if (c == '>') {
        begin_ = ++pos_;
        phase_ = Phase::Seeking;
        return Step::Continue;
      }
      if (c == '<') {
        begin_ = pos_;
        phase_ = Phase::Seeking;
        return Step::Broken;
      }
      if (c == '"' || c == '\'') quote_ = c;
    }
  }
  begin_ = pos_;
  return Step::Wait;
}

DocumentFramer::Step DocumentFramer::openDocument(std::size_t start, std::size_t nameEnd) {
  phase_ = Phase::StartTag;
  docStart_ = start;
  nameEnd_ = nameEnd;
  if (nameEnd != npos) closing_ = "</" + tag_;
  quote_ = 0;
  slashBefore_ = false;
  closeAt_ = npos;
  pos_ = nameEnd != npos ? nameEnd : start + 1;
  return Step::Continue;
}

DocumentFramer::Step DocumentFramer::scanStartTag(std::string_view& document) {
  const std::size_t size = text_.size();
  for (; pos_ < size; ++pos_) {
    const char c = text_[pos_];
    if (quote_ != 0) {
      if (c == quote_) quote_ = 0;
      slashBefore_ = false;
      continue;
    }
    if (nameEnd_ == npos) {
      if (!endsName(c)) continue;
      nameEnd_ = pos_;
      closing_ = "</";
      for (std::size_t i = docStart_ + 1; i < nameEnd_; ++i) closing_.push_back(lowerAscii(text_[i]));
    }
    if (c == '>') {
      if (slashBefore_) return finishDocument(pos_, document);
      phase_ = Phase::Body;
      ++pos_;
      return Step::Continue;
    }
    if (c == '"' || c == '\'') quote_ = c;
    slashBefore_ = c == '/';
  }
  return waitForInput();
}

DocumentFramer::Step DocumentFramer::scanBody(std::string_view& document) {
  const std::size_t size = text_.size();
  for (;;) {
    if (closeAt_ != npos) {
      // After "</name": blanks, then the ">" that closes the document.
      while (pos_ < size && text_[pos_] == ' ') ++pos_;
      if (pos_ == size) return waitForInput();
      if (text_[pos_] == '>') return finishDocument(pos_, document);
      pos_ = closeAt_ + 1;
      closeAt_ = npos;
    }
    const std::size_t p = findOpenBracket(text_, pos_);
    if (p == npos) {
      pos_ = size;
      return waitForInput();
    }
    if (p + closing_.size() > size) {
      pos_ = p;
      return waitForInput();
    }
    if (matchesLowerCase(p, closing_)) {
      closeAt_ = p;
      pos_ = p + closing_.size();
    } else {
      pos_ = p + 1;
    }
  }
}

DocumentFramer::Step DocumentFramer::finishDocument(std::size_t last, std::string_view& document) {
  const bool skipped = dropping_;
  phase_ = Phase::Seeking;
  dropping_ = false;
  begin_ = pos_ = last + 1;
  if (skipped) return Step::Continue;
  const std::size_t length = last + 1 - docStart_;
  if (length > maxDocumentBytes_) return Step::TooLarge;
  document = std::string_view(text_.data() + docStart_, length);
  return Step::Document;
}

DocumentFramer::Step DocumentFramer::waitForInput() {
  if (!dropping_) {
    if (text_.size() - docStart_ <= maxDocumentBytes_) {
      begin_ = docStart_;
      return Step::Wait;
    }
    if (nameEnd_ == npos) {
      // Not even the name has ended: there is no closing tag to look for.
      phase_ = Phase::Seeking;
      begin_ = pos_;
      return Step::TooLarge;
    }
    dropping_ = true;
    begin_ = closeAt_ != npos ? closeAt_ : pos_;
    return Step::TooLarge;
  }
  // Only the bytes the search still needs: a closing tag begun.
  begin_ = closeAt_ != npos ? closeAt_ : pos_;
  return Step::Wait;
}

}  // namespace nlx::ozlent
