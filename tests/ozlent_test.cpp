// End-to-end runs of the built ozlent program in a temporary directory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/process.h"

namespace nlx::testing {
namespace {

const std::string kOzlent = OZLENT_PATH;
const std::string kGoldenDir = OZLENT_GOLDEN_DIR;

ProcessResult ozlent(const std::vector<std::string>& arguments, const std::string& input, double seconds = 60) {
  TempDir dir;
  return runProcess(kOzlent, arguments, dir.path(), input, seconds);
}

const char kUsage[] =
    "\n"
    "  ozlent -o[wide|tall] [-t tag]\n"
    "\n"
    "    wide    All the XML for one doc is on one line.\n"
    "    tall    The XML for one doc is on many lines.\n"
    "    tag     The specific tag that frames each document.\n"
    "            Only documents frammed with this tag will be output.\n"
    "\n"
    "    This utility will format XML input into one\n"
    "    of two output formats.\n"
    "    Input may be delimited or streamed XML.\n"
    "    The output of this utility can be used as\n"
    "    the input to Mirtaq with the following syntax\n"
    "\n"
    "    ozlent -owide < file.xml |Mirtaq -fqname\n"
    "    Default mode is wide.\n";

// The usage text after its two banner lines, the second naming the program.
void expectUsage(const ProcessResult& run, const std::string& what) {
  EXPECT_EQ(run.exitCode, 255) << what;
  EXPECT_EQ(run.out, "") << what;
  const size_t firstEnd = run.err.find('\n');
  const size_t secondEnd = run.err.find('\n', firstEnd + 1);
  ASSERT_NE(secondEnd, std::string::npos) << what << ": " << run.err;
  EXPECT_NE(run.err.substr(firstEnd + 1, secondEnd - firstEnd).find("ozlent"), std::string::npos) << what;
  EXPECT_EQ(run.err.substr(secondEnd + 1), kUsage) << what;
}

TEST(OzlentTest, UsageForBadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"-h"}, {"-x"}, {"-"}, {"-ox"}, {"-o", "x"}, {"-owide", "-h"}, {"-o", ""}, {"-o", "-t"},
      // An option whose value would be the next argument, as the last one.
      {"-o"}, {"-owide", "-t"}, {"-t", "doc", "-o"},
  };
  for (const auto& arguments : cases) {
    std::string what;
    for (const std::string& a : arguments) what += "[" + a + "]";
    expectUsage(ozlent(arguments, "<a>x</a>"), what);
  }
}

// Whatever stops the run on the way is reported, never passed off as success:
// here standard output that takes no more bytes.
TEST(OzlentTest, FailureToWriteIsAnError) {
  TempDir dir;
  writeFile(dir.file("in.xml"), "<a>1</a>");
  for (const char* mode : {"-owide", "-otall"}) {
    const ProcessResult run = runProcess(
        "/bin/sh", {"-c", "exec '" + kOzlent + "' " + mode + " < in.xml > /dev/full"}, dir.path(), "");
    EXPECT_EQ(run.exitCode, 255) << mode;
    EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u) << mode << ": " << run.err;
  }
}

TEST(OzlentTest, ModeIsTheFirstLetterOfTheLastOption) {
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  };
  const std::string wide = "<b>bee</b>\n<a>x</a>\n";
  const std::string tall = "\n<B>bee</B>\n\n<A>x</A>\n";
  const Case cases[] = {
      {{"-owide"}, wide},        {{"-o", "w"}, wide},       {{"-oTALL"}, tall},
      {{"-o", "tiny"}, tall},    {{"-otall", "-ow"}, wide}, {{"ignored", "-ot"}, tall},
      {{"plain"}, wide},         {{"-tB", "-otall"}, "\n<B>bee</B>\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult run = ozlent(c.arguments, "<b>bee</b><a>x</a>");
    std::string what;
    for (const std::string& a : c.arguments) what += "[" + a + "]";
    EXPECT_EQ(run.exitCode, 0) << what << run.err;
    EXPECT_EQ(run.out, c.out) << what;
  }
}

TEST(OzlentTest, FramesDocumentsWhereverTheyStand) {
  struct Case {
    const char* name;
    std::string input;
    std::string out;
  };
  const Case cases[] = {
      {"two on a line, text around them", "before <a>1</a> between <b>2</b> after\n",
       "<a>1</a>\n<b>2</b>\n"},
      {"one over many lines with CR LF and tabs",
       "<doc>\r\n\t<name>\r\n\t\tjo\thn\r\n\t</name>\r\n\t<age>42</age>\r\n</doc>\r\n",
       "<doc><name>john</name><age>42</age></doc>\n"},
      {"closing tag in another case", "<Doc><x>y</x></DOC>", "<Doc><x>y</x></DOC>\n"},
      {"documents split across reads", std::string(150000, ' ') + "<a>" + std::string(150000, 'x') + "</a><b/>",
       "<a>" + std::string(150000, 'x') + "</a>\n"},
      {"no document", "just text\n", ""},
      {"empty input", "", ""},
  };
  for (const Case& c : cases) {
    const ProcessResult run = ozlent({"-owide"}, c.input);
    EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
}

TEST(OzlentTest, TagSelectsTheDocumentsItFrames) {
  const std::string input = "<x><doc>1</doc></x>\n<DOC>2</DOC><other>3</other><Doc><doc2/></Doc>";
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"-tdoc"}, {"-t", "DOC"}, {"-owide", "-tDoc"}}) {
    const ProcessResult run = ozlent(arguments, input);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "<doc>1</doc>\n<DOC>2</DOC>\n<Doc><doc2/></Doc>\n") << arguments.back();
  }
}

TEST(OzlentTest, FirstDocumentThatDoesNotParseEndsTheRun) {
  struct Case {
    const char* name;
    std::string input;
    std::string out;
  };
  const Case cases[] = {
      {"bad markup", "<a>1</a><b><c></b><d>never</d>", "<a>1</a>\n"},
      // The document ends at the first closing tag of its name.
      {"nested element of the root's name", "<a>1</a><a><a>2</a></a>", "<a>1</a>\n"},
      {"undeclared entity", "<a>&nope;</a>", ""},
  };
  for (const char* mode : {"-owide", "-otall"}) {
    for (const Case& c : cases) {
      const ProcessResult run = ozlent({mode}, c.input);
      EXPECT_EQ(run.exitCode, 255) << c.name;
      EXPECT_EQ(run.err, "Invalid XML\n") << c.name;
      if (std::string(mode) == "-owide") {
        EXPECT_EQ(run.out, c.out) << c.name;
      }
    }
  }
}

TEST(OzlentTest, TallOutputMatchesTheGoldenFile) {
  const std::string input = readFile(kGoldenDir + "/tall_input.xml");
  const std::string expected = readFile(kGoldenDir + "/tall_expected.txt");
  ASSERT_FALSE(input.empty());
  ASSERT_FALSE(expected.empty());
  const ProcessResult run = ozlent({"-otall"}, input);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, expected);
  // Wide output of the same documents keeps the input's case.
  const ProcessResult wide = ozlent({"-owide"}, input);
  EXPECT_EQ(wide.exitCode, 0) << wide.err;
  EXPECT_EQ(wide.out, readFile(kGoldenDir + "/wide_expected.txt"));
}

}  // namespace
}  // namespace nlx::testing
