#include "sender/http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nlx {
namespace {

using Outcome = HttpRequestParser::Outcome;

// However the bytes of a request are split as they arrive, the parser that
// is given them a piece at a time comes to the outcome of one given them
// whole, as soon as the bytes that decide it are in, and not before.
TEST(HttpRequestParserTest, PiecesGiveTheOutcomeOfTheWhole) {
  std::string manyHeaders = "POST / HTTP/1.1\r\n";
  for (int i = 0; i < 101; ++i) manyHeaders += "X-" + std::to_string(i) + ": y\r\n";
  struct Case {
    std::string data;
    Outcome outcome;
    // The bytes needed to decide: the request's size when it is one.
    size_t decidedAt;
    std::string body;
  };
  const std::string withLength = "POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n<A>\nab\n</A>\n";
  const std::string oneLine = "POST / HTTP/1.0\r\nHost: h\r\n\r\n<B>x</B>\r\n";
  const std::string closing = "POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  const Case cases[] = {
      {withLength + "POST next", Outcome::Request, withLength.size(), "<A>\nab\n</A>\n"},
      {oneLine + "more", Outcome::Request, oneLine.size(), "<B>x</B>"},
      {closing, Outcome::Request, closing.size(), ""},
      {"\r\nPOST", Outcome::EmptyLine, 2, ""},
      {"GET / HTTP/1.1\r\n\r\n", Outcome::NotPost, 16, ""},
      {"POST /\r\n\r\n", Outcome::NoVersion, 8, ""},
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 3\r\n\r\nabc", Outcome::Refused, 55, ""},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Outcome::Refused, 45, ""},
      {"POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n", Outcome::Refused, 43, ""},
      // Refused as soon as the limit is passed, before any line feed.
      {"POST /" + std::string(9000, 'a'), Outcome::Refused, 8193, ""},
      {"POST / HTTP/1.1\r\nX: " + std::string(9000, 'a'), Outcome::Refused, 17 + 8193, ""},
      {manyHeaders + "\r\n", Outcome::Refused, manyHeaders.size(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 60));
    HttpRequestParser whole;
    ASSERT_EQ(whole.parse(c.data, false), c.outcome);
    if (c.outcome == Outcome::Request) {
      EXPECT_EQ(whole.size(), c.decidedAt);
      EXPECT_EQ(whole.body(c.data), c.body);
    }
    // A byte at a time, and in pieces of 7 bytes.
    for (const size_t step : {size_t{1}, size_t{7}}) {
      HttpRequestParser pieces;
      size_t given = 0;
      Outcome outcome = Outcome::Partial;
      while (outcome == Outcome::Partial && given < c.data.size()) {
        given = std::min(c.data.size(), given + step);
        outcome = pieces.parse(std::string_view(c.data).substr(0, given), false);
      }
      EXPECT_EQ(outcome, c.outcome) << step;
      EXPECT_GE(given, c.decidedAt) << step;
      EXPECT_LT(given, c.decidedAt + step) << step;
      EXPECT_EQ(pieces.http10(), whole.http10());
      EXPECT_EQ(pieces.closeRequested(), whole.closeRequested());
      EXPECT_STREQ(pieces.refusalStatus(), whole.refusalStatus());
      EXPECT_EQ(pieces.refusalReason(), whole.refusalReason());
      if (c.outcome == Outcome::Request) {
        EXPECT_EQ(pieces.size(), whole.size());
        EXPECT_EQ(pieces.body(c.data), c.body);
      }
    }
  }
}

// At the end of the stream a request cut short stays unfinished, where it
// stopped, except a body of one line, which the end ends.
TEST(HttpRequestParserTest, EndOfTheStream) {
  struct Case {
    std::string data;
    Outcome outcome;
    HttpRequestParser::Phase phase;
  };
  const Case cases[] = {
      {"", Outcome::Partial, HttpRequestParser::Phase::RequestLine},
      {"POST / HT", Outcome::Partial, HttpRequestParser::Phase::RequestLine},
      {"POST / HTTP/1.1\r\nHost", Outcome::Partial, HttpRequestParser::Phase::Headers},
      {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", Outcome::Partial, HttpRequestParser::Phase::Body},
      {"POST / HTTP/1.1\r\n\r\n<A/>\r", Outcome::Request, HttpRequestParser::Phase::Body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    HttpRequestParser parser;
    EXPECT_EQ(parser.parse(c.data, true), c.outcome);
    EXPECT_EQ(parser.phase(), c.phase);
  }
  HttpRequestParser cut;
  const std::string body = "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc";
  cut.parse(body, true);
  EXPECT_EQ(cut.bodyBytes(body), 3u);
  EXPECT_EQ(cut.announcedLength(), 10u);
  HttpRequestParser line;
  const std::string unended = "POST / HTTP/1.1\r\n\r\n<A/>\r";
  line.parse(unended, true);
  EXPECT_EQ(line.body(unended), "<A/>");
  EXPECT_EQ(line.size(), unended.size());
}

}  // namespace
}  // namespace nlx
