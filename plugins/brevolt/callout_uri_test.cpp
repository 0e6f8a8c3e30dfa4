/*
 * Checks the hand-written URI matcher against a POSIX extended expression for the same language.
 * Both must agree on each listed case; ports above 65535 are refused by the matcher alone; and a
 * megabyte-long path or host is matched without exhausting the stack.
 */
#include "plugins/brevolt/callout_uri.h"

#include <regex.h>

#include <string>

#include <gtest/gtest.h>

namespace nlx::plugin {
namespace {

// The expression the hand-written matcher stands for, written for the C
// library's extended expressions: "-" last in its bracket, and "." as the
// ECMAScript "." it is in the original, which stops at "\n" and "\r". Not
// std::regex: its templates draw false maybe-uninitialized warnings from an
// optimising compiler.
class AcceptedPattern {
 public:
  AcceptedPattern() {
    // REG_NOSUB is used because only match or no match is asked. A failed compile leaves compiled_
    // false, and each test then stops at its ASSERT.
    compiled_ = regcomp(&pattern_, "^[Hh][Tt][Tt][Pp]://([A-Za-z0-9.][A-Za-z0-9.-]*)(:[0-9][0-9]*)?(/[^\n\r]*)?$",
                        REG_EXTENDED | REG_NOSUB) == 0;
  }
  ~AcceptedPattern() {
    if (compiled_) regfree(&pattern_);
  }
  // Copying is deleted so that regfree runs at most once for each compiled pattern.
  AcceptedPattern(const AcceptedPattern&) = delete;
  AcceptedPattern& operator=(const AcceptedPattern&) = delete;

  bool compiled() const { return compiled_; }
  // regexec is given a C string, so matching stops at the first NUL byte; 0 means a match.
  bool matches(const std::string& text) const { return regexec(&pattern_, text.c_str(), 0, nullptr, 0) == 0; }

 private:
  regex_t pattern_{};
  bool compiled_ = false;
};

TEST(CalloutUri, AcceptsWhatTheExpressionMatches) {
  const struct {
    std::string uri;
    bool accepted;
  } cases[] = {
      {"http://scorer:8080/score", true},
      {"HTTP://Scorer.Example-1.org/", true},
      {"hTtP://127.0.0.1", true},
      {"http://.", true},
      {"http://h:1", true},
      {"http://h/any thing?q=1#f\xC3\xA9", true},
      {"http://h:80/score?timeout=5000&retries=1", true},
      {"https://scorer:8080/score", false},
      {"ftp://scorer/score", false},
      {"http://scorer?timeout=5000", false},
      {"http://scorer:8080?retries=1", false},
      {"http://-scorer/", false},
      {"http://", false},
      {"http:///score", false},
      {"http://scorer:/score", false},
      {"http://scorer:80x/score", false},
      {"http://user@scorer/score", false},
      {"http://scor_er/score", false},
      {"http://sc\xC3\xA9orer/", false},
      {"http://scorer/a\nb", false},
      {"http://scorer/a\rb", false},
      {"http://scorer/ab\n", false},
      {" http://scorer/", false},
      {"http://scorer/ ", true},
      {"htp://scorer/", false},
      {"http:/scorer/", false},
      {"", false},
  };
  const AcceptedPattern pattern;
  ASSERT_TRUE(pattern.compiled());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(isAcceptedCalloutUri(c.uri), c.accepted);
    EXPECT_EQ(pattern.matches(c.uri), c.accepted);
  }
}

// Leading zeros still read as 8080 and pass, while 65536 and the 1000-digit port fail.
TEST(CalloutUri, APortBeyond65535IsRefusedThoughTheExpressionMatches) {
  const struct {
    std::string uri;
    bool accepted;
  } cases[] = {
      {"http://127.0.0.1:65535/score", true},
      {"http://127.0.0.1:0/score", true},
      {"http://127.0.0.1:000000000000000000008080/score", true},
      {"http://127.0.0.1:65536/score", false},
      // 2^32 + 18170, which wraps around to 18170.
      {"http://127.0.0.1:4294985466/wrap", false},
      {"http://127.0.0.1:4294985466", false},
      {"http://h:" + std::string(1000, '9') + "/score", false},
  };
  const AcceptedPattern pattern;
  ASSERT_TRUE(pattern.compiled());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri.substr(0, 60));
    // The expression matches every case, so each refusal here comes from the port check alone.
    EXPECT_TRUE(pattern.matches(c.uri));
    EXPECT_EQ(isAcceptedCalloutUri(c.uri), c.accepted);
  }
}

TEST(CalloutUri, ALongPathIsCheckedInOnePass) {
  // Long enough to exhaust the stack of a recursive pattern engine.
  const std::string path(1 << 20, 'a');
  EXPECT_TRUE(isAcceptedCalloutUri("http://scorer/" + path));
  EXPECT_FALSE(isAcceptedCalloutUri("http://scorer/" + path + "\n"));
  // 2^20 host characters are taken by the host loop, and the port 8080 follows.
  EXPECT_TRUE(isAcceptedCalloutUri("http://" + path + ":8080"));
}

}  // namespace
}  // namespace nlx::plugin
