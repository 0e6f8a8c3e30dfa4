#pragma once
// Reading one HTTP request out of the bytes a client has sent. The same
// parser judges, while the bytes still arrive, whether a request is whole
// (or refused already), and reads it out once it is: it goes on from where
// it stopped each time more bytes come, so that every byte is looked at
// once however slowly they trickle in.
//
// Requests come from outside and are not trusted: lines, header count and
// body length are bounded, and nothing is reserved by a length a client
// announces. A body is framed by its Content-Length, or is one line without
// one; a request with a Transfer-Encoding is refused with 501, one with
// lengths that disagree with 400.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sender/record_limit.h"

namespace nlx {

// What a client may send; a request beyond these is refused.
namespace httplimit {
// A request line or header line, carriage returns included.
inline constexpr size_t MAX_LINE_BYTES = 8 * 1024;
inline constexpr size_t MAX_HEADER_LINES = 100;
inline constexpr size_t MAX_BODY_BYTES = recordlimit::MAX_RECORD_BYTES;
// The part of a record that a reply echoes, in UTF-8; the rest is cut off
// and "...[truncated]" put in its place.
inline constexpr size_t MAX_ECHOED_RECORD_BYTES = 64 * 1024;
// The longest a connection may stay idle between requests (or before its
// first); shorter when the time limit for a request is shorter.
inline constexpr uint32_t MAX_IDLE_MS = 5000;
// What the listener holds of requests still arriving, all connections
// together, before it stops reading those that hold more than the
// allowance each, and what those allowances may add past it (see
// ConnectionPool).
inline constexpr size_t MAX_ARRIVING_BYTES = 64 * 1024 * 1024;
inline constexpr size_t ARRIVING_ALLOWANCE_BYTES = 64 * 1024;
inline constexpr size_t ARRIVING_RESERVE_BYTES = 16 * 1024 * 1024;
// After a reply that ends its connection, how long the listener reads and
// throws away what the client still sends, at most, and how much of it,
// before it closes the connection (see ConnectionPool).
inline constexpr uint32_t MAX_LINGER_MS = 2000;
inline constexpr size_t MAX_LINGER_BYTES = 1024 * 1024;
}  // namespace httplimit

class HttpRequestParser {
 public:
  enum class Outcome {
    Partial,    // more bytes are needed; phase() tells where they stopped
    Request,    // a whole POST request: size() and body()
    Refused,    // to be answered with refusalStatus() and dropped
    NotPost,    // a request line not beginning with "POST"
    NoVersion,  // a POST naming no HTTP version: dropped without a word
    EmptyLine,  // an empty line where a request should begin: the client is done
  };
  enum class Phase { RequestLine, Headers, Body };

  // `trace`, when given, is told in order each line taken and what was
  // learnt from it, as the texts that a log of the request shows.
  explicit HttpRequestParser(std::function<void(const std::string&)> trace = nullptr);

  // Parses on over `data`: the request's bytes from its first on, those
  // given before and perhaps more after them; `atEnd` when no more will
  // come. An outcome other than Partial is answered again by every later
  // call, until reset().
  Outcome parse(std::string_view data, bool atEnd);
  // Forgets the request, for the next one.
  void reset();

  Phase phase() const { return phase_; }
  bool http10() const { return http10_; }
  // An HTTP/1.1 request asked for the connection to be closed after it.
  bool closeRequested() const { return closeRequested_; }
  // Request: the bytes it takes from the front of the data.
  size_t size() const { return size_; }
  // Request: its body out of `data`, the data parsed.
  std::string body(std::string_view data) const;
  // Refused: the status line's text ("400 Bad Request") and why.
  const char* refusalStatus() const { return refusalStatus_; }
  const std::string& refusalReason() const { return refusalReason_; }
  // Partial in the body: the length announced and the bytes of it parsed.
  size_t announcedLength() const { return length_; }
  size_t bodyBytes(std::string_view data) const { return data.size() - bodyStart_; }

 private:
  enum class Line { Complete, Partial, TooLong };
  // Finds the end of the line that begins at offset_, looking at no more
  // than `maxBytes` before its line feed.
  Line findLineEnd(std::string_view data, size_t maxBytes, size_t& end);
  // Takes the request or header line (`what`) at offset_ into `line`,
  // without carriage returns, and moves past it: false when it is not
  // whole yet, or too long (then refused).
  bool takeHeadLine(std::string_view data, const char* what, std::string& line);
  Outcome finish(Outcome outcome);
  Outcome refuse(const char* status, std::string reason);
  // Takes one header line's meaning: Partial, or Refused.
  Outcome takeHeader(const std::string& line);
  void note(const std::string& text) const;

  std::function<void(const std::string&)> trace_;
  Outcome outcome_ = Outcome::Partial;
  Phase phase_ = Phase::RequestLine;
  // Where the next line (or the body) begins, and how far a line feed was
  // looked for in it.
  size_t offset_ = 0;
  size_t searched_ = 0;
  size_t headerLines_ = 0;
  bool http10_ = false;
  bool closeRequested_ = false;
  bool hasLength_ = false;
  size_t length_ = 0;
  size_t bodyStart_ = 0;
  size_t bodyEnd_ = 0;
  size_t size_ = 0;
  const char* refusalStatus_ = "";
  std::string refusalReason_;
};

}  // namespace nlx
