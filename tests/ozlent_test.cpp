// End-to-end runs of the built ozlent program in a temporary directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "foundation/testing/utf16_bytes.h"
#include "tests/process.h"

namespace nlx::testing {
namespace {

using namespace std::string_literals;

const std::string kOzlent = OZLENT_PATH;
const std::string kGoldenDir = OZLENT_GOLDEN_DIR;

ProcessResult ozlent(const std::vector<std::string>& arguments, const std::string& input, double seconds = 60) {
  TempDir dir;
  return runProcess(kOzlent, arguments, dir.path(), input, seconds);
}

// A run of ozlent with `arguments` on `input`, and what it must write.
struct RunCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string input;
  std::string out;
};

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
// here standard output that takes no more bytes, or input that cannot be read.
TEST(OzlentTest, FailureToReadOrWriteIsAnError) {
  TempDir dir;
  writeFile(dir.file("in.xml"), "<a>1</a>");
  for (const char* mode : {"-owide", "-otall"}) {
    const ProcessResult run = runProcess(
        "/bin/sh", {"-c", "exec '" + kOzlent + "' " + mode + " < in.xml > /dev/full"}, dir.path(), "");
    EXPECT_EQ(run.exitCode, 255) << mode;
    EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u) << mode << ": " << run.err;
  }
  // Standard input that cannot be read: a directory.
  const ProcessResult run = runProcess("/bin/sh", {"-c", "exec '" + kOzlent + "' -owide < ."}, dir.path(), "");
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.err.rfind("ERROR: cannot read the input: ", 0), 0u) << run.err;
}

// A closed standard input reads as an empty one, not as an input that
// cannot be read, with standard output and error open or closed.
TEST(OzlentTest, AClosedInputIsAnEmptyInput) {
  const ProcessResult empty = ozlent({"-owide"}, "");
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  for (const ClosedStreams closed : {ClosedStreams{.input = true}, ClosedStreams{true, true, true}}) {
    SCOPED_TRACE(closed.output ? "all closed" : "input closed");
    TempDir dir;
    Process process(kOzlent, {"-owide"}, dir.path(), closed);
    const ProcessResult run = process.wait(20);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, empty.exitCode);
    EXPECT_EQ(run.out, empty.out);
    EXPECT_EQ(run.err, empty.err);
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
       "<a>" + std::string(150000, 'x') + "</a>\n<b/>\n"},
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
  // Taking a default of 100 kB, they grow their document past 8 MiB.
  std::string hundredElements;
  for (int i = 0; i < 100; ++i) hundredElements += "<e/>";
  struct Case {
    const char* name;
    std::string input;
    std::string out;
  };
  const Case cases[] = {
      {"bad markup", "<a>1</a><b><c></b><d>never</d>", "<a>1</a>\n"},
      // The document ends at the end tag that closes no open element.
      {"end tag of another name", "<a>1</a><a></b><c>3</c>", "<a>1</a>\n"},
      {"undeclared entity", "<a>&nope;</a>", ""},
      // A "<" before a byte that no name begins with opens a start tag all the same.
      {"root name beginning with .", "<a>1</a><.b>2</.b><c>3</c>", "<a>1</a>\n"},
      {"root name beginning with -", "<a>1</a><-b/><c>3</c>", "<a>1</a>\n"},
      {"root name beginning with a digit", "x <3 y='1'>2</3><c>3</c>", ""},
      // A document type is read with its document, within the parser's bounds.
      {"external document type", "<a>1</a><!DOCTYPE b SYSTEM 'x<y>z'><b/><c>3</c>", "<a>1</a>\n"},
      {"external entity", "<!DOCTYPE b [<!ENTITY e SYSTEM '/etc/hostname'>]><b>&e;</b><c>3</c>", ""},
      {"too many entity expansions",
       "<!DOCTYPE b [<!ENTITY a 'x'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
       "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>]><b>&c;</b><c>3</c>",
       ""},
      {"text between a document type and its root", "<!DOCTYPE b>text<b/><c>3</c>", ""},
      {"a document that grows past its bound",
       "<a>1</a><!DOCTYPE b [<!ATTLIST e x CDATA '" + std::string(100000, 'v') + "'>]><b>" + hundredElements +
           "</b><c>3</c>",
       "<a>1</a>\n"},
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

// End tags of the root's name inside the document, and "]" quoted in a
// document type declaration before it, end nothing.
TEST(OzlentTest, WellFormedDocumentsAreWrittenWhole) {
  const RunCase cases[] = {
      {"element nested in one of its name", {"-owide"}, "<order><id>1</id><order>2</order></order>\n<b>2</b>\n",
       "<order><id>1</id><order>2</order></order>\n<b>2</b>\n"},
      {"the same, framed by its tag", {"-torder"}, "<order><id>1</id><order>2</order></order>\n<b>2</b>\n",
       "<order><id>1</id><order>2</order></order>\n"},
      {"root's end tag in a comment", {"-owide"}, "<a><!-- </a> --></a><b>2</b>", "<a><!-- </a> --></a>\n<b>2</b>\n"},
      {"root's end tag in CDATA", {"-owide"}, "<a><![CDATA[</a>]]></a><b>2</b>", "<a><![CDATA[</a>]]></a>\n<b>2</b>\n"},
      {"] in an entity value", {"-owide"}, "<!DOCTYPE a [<!ENTITY x \"]\">]>\n<a>He said \"hi></a>\n<b>2</b>\n",
       "<!DOCTYPE a [<!ENTITY x \"]\">]><a>He said \"hi></a>\n<b>2</b>\n"},
      {"] in an entity value, quoted attributes after", {"-owide"},
       "<!DOCTYPE a [<!ENTITY rsqb \"]\">]>\n<a k=\"1\">x</a>\n<b k=\"2\">y</b>\n",
       "<!DOCTYPE a [<!ENTITY rsqb \"]\">]><a k=\"1\">x</a>\n<b k=\"2\">y</b>\n"},
  };
  for (const RunCase& c : cases) {
    const ProcessResult wide = ozlent(c.arguments, c.input);
    EXPECT_EQ(wide.exitCode, 0) << c.name << ": " << wide.err;
    EXPECT_EQ(wide.err, "") << c.name;
    EXPECT_EQ(wide.out, c.out) << c.name;
    std::vector<std::string> tallArguments = c.arguments;
    tallArguments.push_back("-otall");
    const ProcessResult tall = ozlent(tallArguments, c.input);
    EXPECT_EQ(tall.exitCode, 0) << c.name << ": " << tall.err;
    EXPECT_EQ(tall.err, "") << c.name;
    // Each root starts a line of its own; its children are indented.
    size_t roots = 0;
    for (const std::string& line : splitLines(tall.out)) roots += line.starts_with('<') && !line.starts_with("</");
    EXPECT_EQ(roots, splitLines(c.out).size()) << c.name << ": " << tall.out;
  }
}

// A document of very many different names is refused as one nested too
// deep is, whether it is only checked (wide) or also written out (tall).
TEST(OzlentTest, DocumentOfTooManyNamesIsInvalid) {
  // One element "a" with attributes "a0" up to "a<count - 1>": count + 1 names.
  const auto attributes = [](std::size_t count) {
    std::string text = "<a";
    for (std::size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "='x'";
    return text + "/>";
  };
  for (const char* mode : {"-owide", "-otall"}) {
    for (const std::size_t count : {10000, 200000}) {
      const ProcessResult run = ozlent({mode}, "<b/>" + attributes(count) + "<c/>");
      EXPECT_EQ(run.exitCode, 255) << mode << " " << count;
      EXPECT_EQ(run.err, "Invalid XML\n") << mode << " " << count;
    }
    const ProcessResult atLimit = ozlent({mode}, attributes(9999));
    EXPECT_EQ(atLimit.exitCode, 0) << mode << ": " << atLimit.err;
    EXPECT_EQ(std::count(atLimit.out.begin(), atLimit.out.end(), '='), 9999) << mode;
  }
}

// UTF-16 input, told by its byte-order mark or by the NUL bytes of its first
// character, is read; the output is UTF-8.
TEST(OzlentTest, Utf16InputIsRead) {
  // Two documents over lines, an XML declaration, a character outside the
  // Basic Multilingual Plane.
  const std::u16string text =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<a x='\u00e9'>\r\n\t<b>\u20ac \U0001F600</b>\r\n</a>\r\n<c/>\r\n";
  const std::string wide = "<a x='\xc3\xa9'><b>\xe2\x82\xac \xf0\x9f\x98\x80</b></a>\n<c/>\n";
  const std::string tall = "\n<A X=\"\xc3\xa9\">\n\n  <B>\xe2\x82\xac \xf0\x9f\x98\x80</B>\n\n</A>\n\n<C/>\n";
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"little-endian with its mark", "\xff\xfe" + utf16Bytes(text, true)},
      {"big-endian with its mark", "\xfe\xff" + utf16Bytes(text, false)},
      {"little-endian without it", utf16Bytes(text, true)},
      {"big-endian without it", utf16Bytes(text, false)},
  };
  for (const Case& c : cases) {
    const ProcessResult wideRun = ozlent({"-owide"}, c.input);
    EXPECT_EQ(wideRun.exitCode, 0) << c.name << ": " << wideRun.err;
    EXPECT_EQ(wideRun.out, wide) << c.name;
    const ProcessResult tallRun = ozlent({"-otall"}, c.input);
    EXPECT_EQ(tallRun.exitCode, 0) << c.name << ": " << tallRun.err;
    EXPECT_EQ(tallRun.out, tall) << c.name;
  }
  // A lone half of a surrogate pair cannot be read: the document holding it
  // is refused, not written changed.
  const ProcessResult lone = ozlent({"-owide"}, utf16Bytes(u"<a>1</a><b>"s + char16_t(0xd800) + u"</b><c/>", true));
  EXPECT_EQ(lone.exitCode, 255);
  EXPECT_EQ(lone.out, "<a>1</a>\n");
  EXPECT_EQ(lone.err, "Invalid XML\n");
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

// A document type declaration belongs to the document after it, which is
// parsed with its entities and default attributes: wide output writes it with
// the document, tall output the root as read with it.
TEST(OzlentTest, DocumentTypeIsReadWithItsDocument) {
  const std::string order =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE order [\n"
      "  <!ENTITY % decls \"<!ENTITY who 'olga'>\">\n"
      "  %decls;\n"
      "  <!ATTLIST order state CDATA \"new\">\n"
      "]>\n"
      "<order>\n"
      "\t<customer>&who; &amp; co</customer>\n"
      "</order>\n";
  const std::string orderWide =
      "<!DOCTYPE order [  <!ENTITY % decls \"<!ENTITY who 'olga'>\">  %decls;  <!ATTLIST order state CDATA \"new\">]>"
      "<order><customer>&who; &amp; co</customer></order>\n";
  const std::string orderTall = "\n<ORDER STATE=\"NEW\">\n\n  <CUSTOMER>OLGA &amp; co</CUSTOMER>\n\n</ORDER>\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string wide;
    std::string tall;
  };
  const Case cases[] = {
      {"entity", {}, "<!DOCTYPE a [<!ENTITY e \"hello\">]><a>&e;</a><b/>\n",
       "<!DOCTYPE a [<!ENTITY e \"hello\">]><a>&e;</a>\n<b/>\n", "\n<A>HELLO</A>\n\n<B/>\n"},
      {"default attribute", {}, "<!DOCTYPE a [<!ATTLIST a x CDATA \"dflt\">]><a/>",
       "<!DOCTYPE a [<!ATTLIST a x CDATA \"dflt\">]><a/>\n", "\n<A X=\"DFLT\"/>\n"},
      {"over lines, with declarations from a parameter entity", {}, order + "<other/>", orderWide + "<other/>\n",
       orderTall + "\n<OTHER/>\n"},
      {"framed by its tag", {"-torder"}, "<other/>" + order + "<other/>", orderWide, orderTall},
      // The markup in an entity value ends the upper-casing of nothing after it.
      {"markup in an entity value before a parameter entity", {},
       "<!DOCTYPE r [<!ENTITY e \"<b>x</b>\"><!ENTITY % pe \"<!ENTITY f 'FF'>\"> %pe; ]><r>&e;&f;</r><b/>",
       "<!DOCTYPE r [<!ENTITY e \"<b>x</b>\"><!ENTITY % pe \"<!ENTITY f 'FF'>\"> %pe; ]><r>&e;&f;</r>\n<b/>\n",
       "\n<R>\n\n  <B>x</B>FF\n\n</R>\n\n<B/>\n"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"-owide", "-otall"}) {
      std::vector<std::string> arguments = c.arguments;
      arguments.push_back(mode);
      const ProcessResult run = ozlent(arguments, c.input);
      EXPECT_EQ(run.exitCode, 0) << c.name << " " << mode << ": " << run.err;
      EXPECT_EQ(run.err, "") << c.name << " " << mode;
      EXPECT_EQ(run.out, std::string(mode) == "-owide" ? c.wide : c.tall) << c.name << " " << mode;
    }
  }
}

// Framed by a tag, a record inside a comment, a CDATA section, a processing
// instruction or an entity value is no record.
TEST(OzlentTest, TagFindsNoRecordInsideOtherMarkup) {
  const std::string after = "<order>2</order></r>\n";
  const std::string inputs[] = {
      "<r><!-- <order>1</order> -->" + after,
      "<r><![CDATA[<order>1</order>]]>" + after,
      "<r><?pi <order>1</order> ?>" + after,
      "<!DOCTYPE r [<!ENTITY x \"<order>1</order>\">]><r>&x;" + after,
  };
  for (const std::string& input : inputs) {
    const ProcessResult wide = ozlent({"-owide", "-t", "order"}, input);
    EXPECT_EQ(wide.exitCode, 0) << input << ": " << wide.err;
    EXPECT_EQ(wide.out, "<order>2</order>\n") << input;
    const ProcessResult tall = ozlent({"-otall", "-t", "order"}, input);
    EXPECT_EQ(tall.exitCode, 0) << input << ": " << tall.err;
    EXPECT_EQ(tall.out, "\n<ORDER>2</ORDER>\n") << input;
  }
}

TEST(OzlentTest, RootStartTagsOfEveryFormAreFramed) {
  struct Case {
    const char* name;
    std::string input;
    std::string out;
  };
  const Case cases[] = {
      {"root with attributes", "<a x='1' y=\"2\">t</a><b>u</b>", "<a x='1' y=\"2\">t</a>\n<b>u</b>\n"},
      {"self-closing roots", "<a/> <b /><c x='1'/>", "<a/>\n<b />\n<c x='1'/>\n"},
      {"quoted > and /> in the start tag", "<a x='>' y=\"/>\">t</a>", "<a x='>' y=\"/>\">t</a>\n"},
      {"declaration before the root", "<?xml version='1.0' encoding='UTF-8'?>\r\n<a>1</a>", "<a>1</a>\n"},
      {"comment before the root", "<!-- <b>no root</b> --><a>1</a>", "<a>1</a>\n"},
      {"processing instruction before the root", "<?pi <b> ?><a>1</a>", "<a>1</a>\n"},
      {"document type before the root", "<!DOCTYPE a [<!ELEMENT a ANY>]><a>1</a>",
       "<!DOCTYPE a [<!ELEMENT a ANY>]><a>1</a>\n"},
      {"CDATA before the root", "<![CDATA[<b>]]><a>1</a>", "<a>1</a>\n"},
      {"quoted < and > in a declaration", "<!x SYSTEM 'x<y>z'><a>1</a>", "<a>1</a>\n"},
      {"stray closing tag before the root", "</x><a>1</a>", "<a>1</a>\n"},
      {"a < in text between documents", "1 < 2 <a>1</a>", "<a>1</a>\n"},
      {"closing tag with blanks", "<a>t</a  ><b>u</b>", "<a>t</a  >\n<b>u</b>\n"},
      {"child whose name starts with the root's", "<a><ab>x</ab></a>", "<a><ab>x</ab></a>\n"},
      {"prefixed name", "<x:doc xmlns:x='urn:x'>1</X:DOC>", "<x:doc xmlns:x='urn:x'>1</X:DOC>\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult run = ozlent({"-owide"}, c.input);
    EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.name;
  }

  const ProcessResult tall = ozlent({"-otall"}, "<?xml version='1.0'?><a x='1'><b/></a>");
  EXPECT_EQ(tall.exitCode, 0) << tall.err;
  EXPECT_EQ(tall.out, "\n<A X=\"1\">\n\n  <B/>\n\n</A>\n");

  const ProcessResult tagged = ozlent({"-tdoc"}, "<doc id='1'>x</doc><docs>y</docs><DOC/><doc>z</doc >");
  EXPECT_EQ(tagged.exitCode, 0) << tagged.err;
  EXPECT_EQ(tagged.out, "<doc id='1'>x</doc>\n<DOC/>\n<doc>z</doc >\n");
}

TEST(OzlentTest, UnfinishedDocumentAtTheEndIsAnError) {
  const RunCase cases[] = {
      {"open element", {"-owide"}, "<a>1</a><b>unfinished", "<a>1</a>\n"},
      {"open start tag", {"-owide"}, "<a>1</a><b x='1", "<a>1</a>\n"},
      {"closing tag without its >", {"-owide"}, "<a>1</a><b>2</b", "<a>1</a>\n"},
      {"open tagged document", {"-tdoc"}, "<doc>1</doc><doc>2", "<doc>1</doc>\n"},
      {"tagged start tag cut off", {"-tdoc"}, "<doc>1</doc><doc", "<doc>1</doc>\n"},
      {"document type without its root", {"-owide"}, "<a>1</a><!DOCTYPE b [<!ENTITY e 'x'>]>", "<a>1</a>\n"},
  };
  for (const RunCase& c : cases) {
    const ProcessResult run = ozlent(c.arguments, c.input);
    EXPECT_EQ(run.exitCode, 255) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, "Unfinished XML document at end of input\n") << c.name;
  }
  // Text after the last document is no document.
  const ProcessResult trailing = ozlent({"-owide"}, "<a>1</a> trailing text < 3 <");
  EXPECT_EQ(trailing.exitCode, 0);
  EXPECT_EQ(trailing.out, "<a>1</a>\n");
  EXPECT_EQ(trailing.err, "");
}

// Markup between documents that never ends swallows what follows it, and
// markup that another "<" breaks off would swallow the document it breaks
// into: neither may vanish unreported. Documents around it are written.
TEST(OzlentTest, MarkupLeftOpenOrBrokenOffIsReported) {
  const auto flat = [](std::string text) {
    std::erase(text, '\n');
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string unfinished = "Unfinished XML document at end of input\n";
  const std::string invalid = "Invalid XML\n";
  const std::string documents = "\n<a>1</a>\n<b>2</b>\n";
  struct Case {
    const char* name;
    std::string input;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"unclosed comment", "<z>0</z><!-- note" + documents, "<z>0</z>\n", unfinished},
      {"unclosed processing instruction", "<z>0</z><?pi" + documents, "<z>0</z>\n", unfinished},
      {"unclosed CDATA section", "<z>0</z><![CDATA[" + documents, "<z>0</z>\n", unfinished},
      {"unclosed internal subset", "<z>0</z><!DOCTYPE x [" + documents, "<z>0</z>\n", unfinished},
      {"unclosed quote in a declaration", "<!x 'y" + documents, "", unfinished},
      {"<! at the end", "<z>0</z><!", "<z>0</z>\n", unfinished},
      {"stray closing tag broken off", "</x" + documents, "<a>1</a>\n<b>2</b>\n", invalid},
      {"declaration broken off", "<!x " + documents, "<a>1</a>\n<b>2</b>\n", invalid},
      {"both", "</x" + documents + "<!x <c>3</c><!-- open", "<a>1</a>\n<b>2</b>\n<c>3</c>\n",
       invalid + invalid + unfinished},
  };
  for (const char* mode : {"-owide", "-otall"}) {
    for (const Case& c : cases) {
      const ProcessResult run = ozlent({mode}, c.input);
      EXPECT_EQ(run.exitCode, 255) << mode << " " << c.name;
      EXPECT_EQ(run.err, c.err) << mode << " " << c.name;
      if (std::string(mode) == "-owide") {
        EXPECT_EQ(run.out, c.out) << c.name;
      } else {
        // The same documents, upper-cased and spread over lines.
        EXPECT_EQ(flat(run.out), flat(c.out)) << mode << " " << c.name << ": " << run.out;
      }
    }
  }
}

// Random bytes, markup characters among them: the run ends in an orderly
// way, never with a crash or a hang.
TEST(OzlentTest, HostileInputEndsInAnOrderlyWay) {
  // The terminating NUL is one of the bytes drawn.
  static const char kBytes[] = "<>/!?-[]'\"= abcABC&;#\xff\xc3\n\r\t";
  const std::string alphabet(kBytes, sizeof kBytes);
  for (unsigned seed : {1u, 2u, 3u}) {
    std::string input;
    unsigned state = seed;
    for (int i = 0; i < 2'000'000; ++i) {
      state = state * 1103515245u + 12345u;
      input += alphabet[(state >> 16) % alphabet.size()];
    }
    for (const char* mode : {"-owide", "-otall"}) {
      const ProcessResult run = ozlent({mode}, input);
      ASSERT_FALSE(run.timedOut) << seed << mode;
      EXPECT_EQ(run.exitCode, run.err.empty() ? 0 : 255) << seed << mode << ": " << run.err.substr(0, 200);
      for (const std::string& line : splitLines(run.err)) {
        EXPECT_TRUE(line == "Invalid XML" || line == "Unfinished XML document at end of input")
            << seed << mode << ": " << line.substr(0, 200);
      }
    }
  }
}

// A document of 50 MB, "<doc>" and items up to that size and "</doc>".
std::string largeDocument() {
  std::string doc = "<doc>";
  for (int i = 0; doc.size() < 50'000'000; ++i) {
    doc += "<item n='" + std::to_string(i) + "'>some text of item " + std::to_string(i) + "</item>";
  }
  return doc + "</doc>";
}

TEST(OzlentTest, FiftyMegabyteDocumentIsWritten) {
  const std::string doc = largeDocument();
  const ProcessResult run = ozlent({"-owide"}, doc + "\n", 600);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out == doc + "\n") << "output of " << run.out.size() << " bytes";
}

TEST(OzlentTest, FiftyMegabytesOfSmallDocumentsAreWritten) {
  std::string input;
  int count = 0;
  while (input.size() < 50'000'000) {
    input += "<umf_entity>\r\n\t<id>" + std::to_string(count++) + "</id>\r\n\t<name>x</name>\r\n</umf_entity>\r\n";
  }
  const ProcessResult run = ozlent({"-owide"}, input, 600);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = splitLines(run.out);
  ASSERT_EQ(lines.size(), static_cast<size_t>(count));
  EXPECT_EQ(lines.front(), "<umf_entity><id>0</id><name>x</name></umf_entity>");
  EXPECT_EQ(lines.back(), "<umf_entity><id>" + std::to_string(count - 1) + "</id><name>x</name></umf_entity>");
}

TEST(OzlentTest, DocumentOverTheLimitIsSkippedAndCounted) {
  // 65 MiB of items inside one root: over the 64 MiB limit.
  std::string items = "<big>";
  const std::string item = "<i>0123456789abcdef0123456789abcdef0123456789abcdef012345678</i>";
  while (items.size() < 65 * 1024 * 1024) items += item;
  items += "</big>";
  // A root whose name alone is over the limit, skipped with its content.
  const std::string name(65 * 1024 * 1024, 'n');
  const std::string longName = "<" + name + "><i>inner</i></" + name + ">";
  for (const std::string* big : std::vector<const std::string*>{&items, &longName}) {
    const ProcessResult run = ozlent({"-owide"}, "<a>first</a>" + *big + "<a>after</a>", 600);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.out, "<a>first</a>\n<a>after</a>\n");
    EXPECT_EQ(run.err,
              "Document too large: over 67108864 bytes, skipped\n"
              "Documents skipped as too large: 1\n");
  }
}

}  // namespace
}  // namespace nlx::testing
