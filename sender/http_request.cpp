/*
 * Parses one HTTP POST request out of a growing byte buffer, resuming on each call where the last
 * one stopped. parse moves through the request line, then the headers, then the body, and keeps
 * offset_ and searched_ between calls, so each byte is scanned for a line feed only once.
 * takeHeader reads each header's meaning into the length and connection flags. Once a call reaches
 * a result other than Partial, finish stores it and every later call returns it until reset. The
 * body is framed by Content-Length, or else runs to the next line feed or the end of the stream.
 */
#include "sender/http_request.h"

#include <algorithm>
#include <utility>

#include "foundation/text.h"

namespace nlx {

namespace {

// These are compared against the upper-cased start of a line, so header names match in any case;
// the Connection prefix needs exactly one space after the colon.
const char kContentLengthHeader[] = "CONTENT-LENGTH:";
const char kConnectionCloseHeader[] = "CONNECTION: CLOSE";
const char kTransferEncodingHeader[] = "TRANSFER-ENCODING:";

// True when the first bytes of `line`, upper-cased, are `prefix`.
bool startsWithUpper(const std::string& line, const char* prefix) {
  const size_t length = std::char_traits<char>::length(prefix);
  if (line.size() < length) return false;
  std::string head = line.substr(0, length);
  toUpper(head);
  return head == prefix;
}

enum class LengthCheck { Valid, Malformed, TooLarge };

// A Content-Length value: decimal digits only, not above the body limit.
LengthCheck parseContentLength(std::string text, size_t& length) {
  trimString(text);
  if (text.empty()) return LengthCheck::Malformed;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return LengthCheck::Malformed;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Stop before the value can overflow.
    if (value > httplimit::MAX_BODY_BYTES) return LengthCheck::TooLarge;
  }
  length = static_cast<size_t>(value);
  return LengthCheck::Valid;
}

void appendWithoutCarriageReturns(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (const char c : text) {
    if (c != '\r') out.push_back(c);
  }
}

}  // namespace

HttpRequestParser::HttpRequestParser(std::function<void(const std::string&)> trace) : trace_(std::move(trace)) {}

void HttpRequestParser::reset() {
  // Assigning a fresh parser would replace trace_, so the callback is moved out first and handed
  // to the new parser.
  auto trace = std::move(trace_);
  *this = HttpRequestParser(std::move(trace));
}

void HttpRequestParser::note(const std::string& text) const {
  if (trace_) trace_(text);
}

// Storing the outcome is what lets parse return it again on every later call.
HttpRequestParser::Outcome HttpRequestParser::finish(Outcome outcome) { return outcome_ = outcome; }

HttpRequestParser::Outcome HttpRequestParser::refuse(const char* status, std::string reason) {
  refusalStatus_ = status;
  refusalReason_ = std::move(reason);
  return finish(Outcome::Refused);
}

HttpRequestParser::Line HttpRequestParser::findLineEnd(std::string_view data, size_t maxBytes, size_t& end) {
  // Searching from searched_ skips bytes already scanned in earlier calls, and max() keeps the
  // search from starting before the current line.
  const size_t found = data.find('\n', std::max(offset_, searched_));
  if (found == std::string_view::npos) {
    // A long line is refused without waiting for its line feed: with an 8192-byte limit, "POST /"
    // followed by 9000 'a' is refused once 8193 bytes have arrived.
    if (data.size() - offset_ > maxBytes) return Line::TooLong;
    searched_ = data.size();
    return Line::Partial;
  }
  if (found - offset_ > maxBytes) return Line::TooLong;
  end = found;
  return Line::Complete;
}

bool HttpRequestParser::takeHeadLine(std::string_view data, const char* what, std::string& line) {
  size_t end = 0;
  switch (findLineEnd(data, httplimit::MAX_LINE_BYTES, end)) {
    case Line::TooLong:
      refuse("400 Bad Request",
             std::string(what) + " longer than " + std::to_string(httplimit::MAX_LINE_BYTES) + " bytes");
      return false;
    case Line::Partial:
      return false;
    case Line::Complete:
      break;
  }
  line.clear();
  // Carriage returns are dropped anywhere in the line, not only before the line feed.
  appendWithoutCarriageReturns(line, data.substr(offset_, end - offset_));
  offset_ = end + 1;
  searched_ = offset_;
  return true;
}

HttpRequestParser::Outcome HttpRequestParser::parse(std::string_view data, bool atEnd) {
  if (outcome_ != Outcome::Partial) return outcome_;
  std::string line;
  if (phase_ == Phase::RequestLine) {
    if (!takeHeadLine(data, "request line", line)) return outcome_;
    if (line.empty()) return finish(Outcome::EmptyLine);
    note(line);
    // The prefix check is case-sensitive.
    if (line.compare(0, 4, "POST") != 0) return finish(Outcome::NotPost);
    // The version is searched for anywhere in the line, and HTTP/1.0 is tested first.
    if (line.find("HTTP/1.0") != std::string::npos) {
      http10_ = true;
      note("Using HTTP 1.0 Protocol\n");
    } else if (line.find("HTTP/1.1") != std::string::npos) {
      note("Using HTTP 1.1 Protocol\n");
    } else {
      return finish(Outcome::NoVersion);
    }
    phase_ = Phase::Headers;
  }

  while (phase_ == Phase::Headers) {
    // The empty line that ends the headers counts too.
    if (headerLines_ > httplimit::MAX_HEADER_LINES) {
      return refuse("400 Bad Request", "more than " + std::to_string(httplimit::MAX_HEADER_LINES) + " header lines");
    }
    if (!takeHeadLine(data, "header line", line)) return outcome_;
    ++headerLines_;
    note(line);
    if (line.empty()) {
      phase_ = Phase::Body;
      // offset_ now points just past the empty line; the body starts there.
      bodyStart_ = offset_;
    } else if (takeHeader(line) != Outcome::Partial) {
      return outcome_;
    }
  }

  if (hasLength_) {
    // A Content-Length of 0 is an empty body.
    if (data.size() - bodyStart_ < length_) return Outcome::Partial;
    bodyEnd_ = bodyStart_ + length_;
    size_ = bodyEnd_;
    return finish(Outcome::Request);
  }
  // Without a length the body is one line; the end of the stream ends it too.
  size_t end = 0;
  // offset_ still equals bodyStart_ here, so the search covers only the body, resuming from
  // searched_.
  switch (findLineEnd(data, httplimit::MAX_BODY_BYTES, end)) {
    case Line::TooLong:
      return refuse("413 Payload Too Large",
                    "body line longer than " + std::to_string(httplimit::MAX_BODY_BYTES) + " bytes");
    case Line::Partial:
      if (!atEnd) return Outcome::Partial;
      // With no line feed at the end of the stream, everything after the headers is the body.
      bodyEnd_ = size_ = data.size();
      return finish(Outcome::Request);
    case Line::Complete:
      bodyEnd_ = end;
      // size_ includes the line feed so that it is consumed, but the body stops before it.
      size_ = end + 1;
      return finish(Outcome::Request);
  }
  return Outcome::Partial;
}

HttpRequestParser::Outcome HttpRequestParser::takeHeader(const std::string& line) {
  if (startsWithUpper(line, kContentLengthHeader)) {
    const std::string value = line.substr(std::char_traits<char>::length(kContentLengthHeader));
    // parseContentLength writes straight into length_, so the previous value is kept here; "2"
    // followed by "3" is refused, while a repeated "2" is accepted.
    const size_t earlier = length_;
    switch (parseContentLength(value, length_)) {
      case LengthCheck::Valid:
        // Two lengths that disagree leave the end of the body unknown.
        if (hasLength_ && length_ != earlier) {
          return refuse("400 Bad Request", "Content-Length [" + value + "] after [" + std::to_string(earlier) + "]");
        }
        hasLength_ = true;
        break;
      case LengthCheck::Malformed:
        return refuse("400 Bad Request", "Content-Length [" + value + "]");
      case LengthCheck::TooLarge:
        return refuse("413 Payload Too Large", "Content-Length [" + value + "]");
    }
  } else if (startsWithUpper(line, kTransferEncodingHeader)) {
    // No transfer coding is understood, so the end of such a body cannot be found.
    return refuse("501 Not Implemented",
                  "Transfer-Encoding [" + line.substr(std::char_traits<char>::length(kTransferEncodingHeader)) + "]");
  } else if (!http10_ && startsWithUpper(line, kConnectionCloseHeader)) {
    closeRequested_ = true;
    note("HTTP client has requested socket closure at end of current message.\n");
  }
  return Outcome::Partial;
}

std::string HttpRequestParser::body(std::string_view data) const {
  const std::string_view text = data.substr(bodyStart_, bodyEnd_ - bodyStart_);
  // A Content-Length body is returned byte for byte; a one-line body loses its carriage returns,
  // so "<B>x</B>\r" becomes "<B>x</B>".
  if (hasLength_) return std::string(text);
  std::string line;
  appendWithoutCarriageReturns(line, text);
  return line;
}

}  // namespace nlx
