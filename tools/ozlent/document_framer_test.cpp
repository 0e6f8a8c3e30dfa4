/*
 * Feeds text to DocumentFramer in pieces and compares what it yields, as strings, with the
 * expected documents and markers. feed drains next() after each append and copies every document
 * before the next append makes its view invalid. frame adds "(open)" when unfinished() reports
 * markup still open at the end of the input. Most tests run each case through
 * expectFramedInAnyPieces, which repeats it for every piece size, so a search that depends on
 * where a piece ends shows up as a mismatch.
 */
#include "tools/ozlent/document_framer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nlx::ozlent {
namespace {

// Both markers are in parentheses, while a framed document begins with "<", so a marker can never
// be mistaken for a document.
const std::string kTooLarge = "(too large)";
const std::string kBroken = "(broken)";

// What the framer gives for `input` fed in pieces of `pieceSize` bytes: the
// documents in order, kTooLarge for each skipped one and kBroken for markup
// broken off before a root.
std::vector<std::string> feed(DocumentFramer& framer, const std::string& input, size_t pieceSize) {
  std::vector<std::string> out;
  // The last piece is shorter when the size does not divide the input: for 10 bytes in pieces of
  // 4, the pieces are 4, 4 and 2 bytes long.
  for (size_t at = 0; at < input.size(); at += pieceSize) {
    framer.append(input.data() + at, std::min(pieceSize, input.size() - at));
    std::string_view document;
    // Every result other than NeedInput is taken before the next append, because a document's view
    // is only valid until then.
    for (DocumentFramer::Result r; (r = framer.next(document)) != DocumentFramer::Result::NeedInput;) {
      out.push_back(r == DocumentFramer::Result::Document ? std::string(document)
                    : r == DocumentFramer::Result::TooLarge ? kTooLarge
                                                            : kBroken);
    }
  }
  return out;
}

// The same for the whole input, with "(open)" last when it ends inside markup.
std::vector<std::string> frame(const std::string& input, size_t pieceSize, const std::string& tag = "",
                               size_t limit = DocumentFramer::kMaxDocumentBytes) {
  // A fresh framer for each call, so no state carries over between piece sizes or cases.
  DocumentFramer framer(tag, limit);
  std::vector<std::string> out = feed(framer, input, pieceSize);
  // Asked only after all input is fed, when whatever the framer still holds can never become a
  // document.
  if (framer.unfinished()) out.push_back("(open)");
  return out;
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::string> documents;
};

// Every case framed whole, and in pieces of every size from one byte up:
// no search may depend on where a piece ends.
void expectFramedInAnyPieces(const std::string& tag, const std::vector<Case>& cases) {
  // pieceSize runs up to one past the length, so the whole input also arrives in a single piece:
  // "<a/>" is fed in pieces of 1 to 5 bytes, and 4 and 5 both deliver it at once. Empty input gets
  // pieceSize 1 and no append at all.
  for (const Case& c : cases) {
    for (size_t pieceSize = 1; pieceSize <= c.input.size() + 1; ++pieceSize) {
      EXPECT_EQ(frame(c.input, pieceSize, tag), c.documents) << c.name << ", pieces of " << pieceSize;
    }
  }
}

TEST(DocumentFramerTest, FramesRootsOfEveryForm) {
  // An empty tag frames every root, whatever its name.
  expectFramedInAnyPieces("", {
      {"several on a line, text around", "x <a>1</a> y <b>2</b> z", {"<a>1</a>", "<b>2</b>"}},
      {"line ends and tabs dropped", "<a>\r\n\t<b>x\ty</b>\r\n</a>\n", {"<a><b>xy</b></a>"}},
      {"closing tag in any case", "<Doc>t</dOC>", {"<Doc>t</dOC>"}},
      {"attributes", "<a x='1' y=\"2\">t</a>", {"<a x='1' y=\"2\">t</a>"}},
      {"quoted > and /", "<a x='>' y=\"/\" z='/>'>t</a>", {"<a x='>' y=\"/\" z='/>'>t</a>"}},
      {"self-closing", "<a/><b x='1' /><c />", {"<a/>", "<b x='1' />", "<c />"}},
      {"closing tag with blanks", "<a>t</a   >", {"<a>t</a   >"}},
      {"name that starts another name", "<a><ab>1</ab><a2/></a>", {"<a><ab>1</ab><a2/></a>"}},
      {"declaration", "<?xml version='1.0'?><a/>", {"<a/>"}},
      {"processing instruction holding >", "<?pi a > b ?><a/>", {"<a/>"}},
      {"comment holding markup", "<!-- <b>x</b> -- > --><a/>", {"<a/>"}},
      {"CDATA holding markup", "<![CDATA[<b>]]]><a/>", {"<a/>"}},
      {"document type with internal subset", "<!DOCTYPE a [<!ENTITY e 'x'>]><a/>",
       {"<!DOCTYPE a [<!ENTITY e 'x'>]><a/>"}},
      {"short declaration", "<!x><a/>", {"<a/>"}},
      {"stray closing tag", "</b><a/>", {"<a/>"}},
      {"< that opens no markup", "1 < 2 << <a/>", {"<a/>"}},
      // Such a start tag cannot parse; framed, it ends the run instead of
      // vanishing as text would.
      {"< before a byte no name begins with", "<a>1</a><.b>2</.b><-c/><3 x='>'/><=>4</=><c>3</c>",
       {"<a>1</a>", "<.b>2</.b>", "<-c/>", "<3 x='>'/>", "<=>4</=>", "<c>3</c>"}},
      {"non-ASCII name", "<caf\xc3\xa9>1</CAF\xc3\xa9>", {"<caf\xc3\xa9>1</CAF\xc3\xa9>"}},
      {"open element at the end", "<a/><b>1", {"<a/>", "(open)"}},
      {"open start tag at the end", "<a/><b x='>", {"<a/>", "(open)"}},
      {"open closing tag at the end", "<b>1</b", {"(open)"}},
      {"lone < at the end is no document", "<a/><", {"<a/>"}},
      {"empty", "", {}},
  });
}

TEST(DocumentFramerTest, TagFramesOnlyRootsOfThatName) {
  // The tag is given in lower case and matches names in any case. "<Do" at the end is still open
  // because it may yet become "doc", while "<dx" cannot, so it is dropped as nothing.
  expectFramedInAnyPieces("doc", {
      {"any case, attributes, self-closing", "<DOC id='1'>1</Doc><doc/><doc >2</doc >",
       {"<DOC id='1'>1</Doc>", "<doc/>", "<doc >2</doc >"}},
      {"inside another element", "<x><doc>1</doc></x>", {"<doc>1</doc>"}},
      {"longer names are other tags", "<docs>1</docs><doc2/><doc>3</doc>", {"<doc>3</doc>"}},
      {"open at the end", "<doc>1", {"(open)"}},
      {"nested in one of its name", "<doc><x><doc>1</doc></x></doc>", {"<doc><x><doc>1</doc></x></doc>"}},
      {"start tag cut off", "<doc/><doc", {"<doc/>", "(open)"}},
      {"name cut off", "<doc/><Do", {"<doc/>", "(open)"}},
      {"other name cut off", "<doc/><dx", {"<doc/>"}},
  });
}

// A document ends where the nesting of its elements returns to zero; end
// tags inside comments, CDATA sections, processing instructions and quoted
// attribute values close nothing.
TEST(DocumentFramerTest, FramesByNestingDepth) {
  // Each case pairs a nesting that balances with one that breaks off. A mismatched end tag ends
  // the document at once, so "<c>1</c>" after it is framed on its own.
  expectFramedInAnyPieces("", {
      {"nested in one of its name", "<order><id>1</id><order>2</order></order><b/>",
       {"<order><id>1</id><order>2</order></order>", "<b/>"}},
      {"end tag in a comment", "<a><!-- </a> --></a>", {"<a><!-- </a> --></a>"}},
      {"end tag in CDATA", "<a><![CDATA[</a>]]></a>", {"<a><![CDATA[</a>]]></a>"}},
      {"end tag in a processing instruction", "<a><?pi </a> ?></a>", {"<a><?pi </a> ?></a>"}},
      {"end tag quoted in an inner tag", "<a><a x='</a>' y=\"/>\">1</a></a>", {"<a><a x='</a>' y=\"/>\">1</a></a>"}},
      {"self-closing inner element", "<a><a/><a x='1' /></a>", {"<a><a/><a x='1' /></a>"}},
      {"end tags in any case, with blanks", "<a><A>1</a ></A  >", {"<a><A>1</a ></A  >"}},
      {"< before a blank inside is text", "<a>1 < 2</a><b/>", {"<a>1 < 2</a>", "<b/>"}},
      {"declaration inside is text", "<a><!x></a>", {"<a><!x></a>"}},
      // Such a document cannot parse; it ends at the end tag that closes no
      // open element instead of swallowing the documents after it.
      {"end tag of another name", "<a></b><c>1</c>", {"<a></b>", "<c>1</c>"}},
      {"end tag of an outer element", "<a><b></a><c>1</c>", {"<a><b></a>", "<c>1</c>"}},
      {"open comment at the end", "<a><!-- </a>", {"(open)"}},
      {"open inner element at the end", "<a><a>1</a>", {"(open)"}},
  });
  // Names nested deeper than a document can be parsed are not compared, but
  // still counted.
  std::string deep;
  // 1200 open elements, then "<y>" opens one more and "</z>" closes it without any name being
  // compared at that depth, so the depth falls back to 1200 and the 1200 "</x>" bring it to zero.
  // If names were compared there, "</z>" would end the document early and split it.
  for (int i = 0; i < 1200; ++i) deep += "<x>";
  deep += "<y></z>";
  for (int i = 0; i < 1200; ++i) deep += "</x>";
  // Pieces of 100000 bytes deliver the whole input at once.
  for (size_t pieceSize : {1, 7, 100000}) {
    EXPECT_EQ(frame(deep + "<b/>", pieceSize), (std::vector<std::string>{deep, "<b/>"})) << pieceSize;
  }
}

// Quoted literals, comments and processing instructions of a document type
// declaration hold "]", ">" and quotes that end nothing.
TEST(DocumentFramerTest, DocumentTypeLiteralsAndCommentsEndNothing) {
  // A quote or "[" left open in the subset holds everything after it, so the last two cases end
  // with "(open)" and frame nothing.
  expectFramedInAnyPieces("", {
      {"] in an entity value", "<!DOCTYPE a [<!ENTITY x \"]\">]><a>He said \"hi></a><b>2</b>",
       {"<!DOCTYPE a [<!ENTITY x \"]\">]><a>He said \"hi></a>", "<b>2</b>"}},
      {"] in an entity value, quoted attributes after",
       "<!DOCTYPE a [<!ENTITY rsqb \"]\">]><a k=\"1\">x</a><b k=\"2\">y</b>",
       {"<!DOCTYPE a [<!ENTITY rsqb \"]\">]><a k=\"1\">x</a>", "<b k=\"2\">y</b>"}},
      {"quotes of the other kind in a literal", "<!DOCTYPE a [<!ENTITY q '\"]>' ><!ENTITY r \"'\">]><a/>",
       {"<!DOCTYPE a [<!ENTITY q '\"]>' ><!ENTITY r \"'\">]><a/>"}},
      {"[ in a default value", "<!DOCTYPE a [<!ATTLIST a x CDATA \"[\">]><a/>",
       {"<!DOCTYPE a [<!ATTLIST a x CDATA \"[\">]><a/>"}},
      {"] and a quote in a comment", "<!DOCTYPE a [<!-- ]> ' -->]><a/>", {"<!DOCTYPE a [<!-- ]> ' -->]><a/>"}},
      {"] and a quote in a processing instruction", "<!DOCTYPE a [<?pi ]> \" ?>]><a/>",
       {"<!DOCTYPE a [<?pi ]> \" ?>]><a/>"}},
      {"nested sections", "<!DOCTYPE a [<![INCLUDE[<!ENTITY x ']'>]]>]><a/>",
       {"<!DOCTYPE a [<![INCLUDE[<!ENTITY x ']'>]]>]><a/>"}},
      {"open literal in the subset", "<!DOCTYPE a [<!ENTITY x \"]>]><a/>", {"(open)"}},
      {"open comment in the subset", "<!DOCTYPE a [<!-- ]><a/>", {"(open)"}},
  });
}

// A document type declaration is read with the document after it: the
// parser needs its entities and default attributes.
TEST(DocumentFramerTest, DocumentTypeBelongsToTheDocumentAfterIt) {
  // "two of them" is framed as one document, because the second declaration stands between the
  // first and the root and so belongs to it.
  expectFramedInAnyPieces("", {
      {"with what stands before its root", "x <!DOCTYPE a [<!ENTITY e 'x'>]> <!-- c --><?pi?><a>&e;</a> y <b/>",
       {"<!DOCTYPE a [<!ENTITY e 'x'>]> <!-- c --><?pi?><a>&e;</a>", "<b/>"}},
      {"over lines, in any case", "<?xml version='1.0'?>\n<!doctype a [\n\t<!ENTITY e 'x'>\n]>\n<a>&e;</a>",
       {"<!doctype a [<!ENTITY e 'x'>]><a>&e;</a>"}},
      {"without a subset", "<!DOCTYPE a><a/><b/>", {"<!DOCTYPE a><a/>", "<b/>"}},
      {"another declaration is none", "<!DOCTYP a><!ELEMENT a ANY><a/>", {"<a/>"}},
      // Such documents cannot parse; the parser says so.
      {"two of them", "<!DOCTYPE a><!DOCTYPE b><b/>", {"<!DOCTYPE a><!DOCTYPE b><b/>"}},
      {"text before its root", "<!DOCTYPE a> t < 1 </x><a/>", {"<!DOCTYPE a> t < 1 </x><a/>"}},
      {"inside a document, as text", "<a><!DOCTYPE b></a>", {"<a><!DOCTYPE b></a>"}},
      // Markup broken off after it takes it along.
      {"stray closing tag broken off", "<!DOCTYPE a [<!ENTITY e 'x'>]></x <a/>", {kBroken, "<a/>"}},
      {"declaration broken off", "<!DOCTYPE a><!x <a/>", {kBroken, "<a/>"}},
      {"without its root at the end", "<a/><!DOCTYPE b [<!ENTITY e 'x'>]>", {"<a/>", "(open)"}},
      {"cut off at the end", "<a/><!DOCTY", {"<a/>", "(open)"}},
  });
}

// Framed by a tag, elements of that name inside comments, CDATA sections,
// processing instructions and declarations are no documents.
TEST(DocumentFramerTest, TagIsNotFoundInsideOtherMarkup) {
  // "closing tags pass" shows that end tags of other elements met while seeking are passed over,
  // not reported as broken.
  expectFramedInAnyPieces("order", {
      {"comment", "<r><!-- <order>1</order> --><order>2</order></r>", {"<order>2</order>"}},
      {"CDATA section", "<r><![CDATA[<order>1</order>]]><order>2</order></r>", {"<order>2</order>"}},
      {"processing instruction", "<r><?pi <order>1</order> ?><order>2</order></r>", {"<order>2</order>"}},
      {"entity value", "<!DOCTYPE r [<!ENTITY x \"<order>1</order>\">]><r>&x;<order>2</order></r>",
       {"<order>2</order>"}},
      {"document type of an order", "<!DOCTYPE order [<!ENTITY e 'x'>]><order>&e;</order><order/>",
       {"<!DOCTYPE order [<!ENTITY e 'x'>]><order>&e;</order>", "<order/>"}},
      {"document type of an order, in any case", "<!doctype Order><ORDER/>", {"<!doctype Order><ORDER/>"}},
      {"declaration broken off", "<!x <order/>", {kBroken, "<order/>"}},
      {"closing tags pass", "<r><s></s><order/></r>", {"<order/>"}},
      {"open comment at the end", "<order/><!-- <order>", {"<order/>", "(open)"}},
      {"open document type at the end", "<order/><!DOCTYPE order>", {"<order/>", "(open)"}},
  });
}

TEST(DocumentFramerTest, HostileTextNeverStallsTheStream) {
  using namespace std::string_literals;
  // In "unbalanced quote in a start tag", the quote opened at x='1 runs to the "'" before ">", so
  // "<a ...'>" is one start tag, "<c/>" is an inner self-closing element, and a is never closed.
  expectFramedInAnyPieces("", {
      {"NUL bytes", "\0<\0a>\0<a\0b>x</a\0b><c/>"s, {"<a\0b>x</a\0b>"s, "<c/>"}},
      {"unbalanced quote in a start tag", "<a x='1>t</a><b/>'><c/>", {"(open)"}},
      {"runs of <", "<<<<<<< < <<a/><</a/>", {"<a/>"}},
      {"declaration with unbalanced ]", "<!x ]]]> <a/>", {"<a/>"}},
      {"declaration with unclosed [", "<!x [ > <a/>", {"(open)"}},
      {"bytes over 127", "\xff<\xfe\xff/>\x80<a/>", {"<\xfe\xff/>", "<a/>"}},
  });
}

// Markup before a root that never ends swallows the rest of the input: that
// is reported at the end. Markup that a "<" breaks off is reported at once,
// and the documents after it are framed.
TEST(DocumentFramerTest, MarkupLeftOpenOrBrokenOffIsReported) {
  expectFramedInAnyPieces("", {
      {"open comment", "<a/><!-- <b>1</b>", {"<a/>", "(open)"}},
      {"open processing instruction", "<a/><?pi <b>1</b>", {"<a/>", "(open)"}},
      {"open CDATA section", "<a/><![CDATA[<b>1</b>", {"<a/>", "(open)"}},
      {"open internal subset", "<a/><!DOCTYPE x [<b>1</b>", {"<a/>", "(open)"}},
      {"open quote in a declaration", "<!x 'y <b>1</b>", {"(open)"}},
      {"open stray closing tag", "<a/></x", {"<a/>", "(open)"}},
      {"<! cut off", "<a/><!", {"<a/>", "(open)"}},
      {"<!- cut off", "<a/><!-", {"<a/>", "(open)"}},
      {"<![CDAT cut off", "<a/><![CDAT", {"<a/>", "(open)"}},
      {"stray closing tag broken off", "</x <a>1</a><b/>", {kBroken, "<a>1</a>", "<b/>"}},
      {"stray closing tag broken off by a comment", "</x<!--c--><b/>", {kBroken, "<b/>"}},
      {"declaration broken off", "<a/><!x <b>1</b>", {"<a/>", kBroken, "<b>1</b>"}},
      {"document type broken off", "<!DOCTYPE x <b/></x <c/>", {kBroken, "<b/>", kBroken, "<c/>"}},
      {"< and > quoted in a declaration", "<!x SYSTEM 'x<y>z' \"q'>\"><a/>", {"<a/>"}},
      {"< and > quoted in a document type", "<!DOCTYPE a SYSTEM 'x<y>z' \"q'>\"><a/>",
       {"<!DOCTYPE a SYSTEM 'x<y>z' \"q'>\"><a/>"}},
      {"quotes inside the internal subset", "<!DOCTYPE a [<!-- don't -->]><a/>", {"<!DOCTYPE a [<!-- don't -->]><a/>"}},
  });
}

TEST(DocumentFramerTest, DocumentOverTheLimitIsSkippedToItsEnd) {
  // A small limit keeps the inputs short: "exactly" is 3 + 57 + 4 = 64 bytes, which is framed,
  // while big is over it.
  const size_t limit = 64;
  // Trace of big: "<big>" makes the depth 1 and the inner "<big a='</big>'>" makes it 2, since the
  // quoted end tag closes nothing; the comment is passed over, "<i/>" is self-closing, and "</big
  // >" brings it back to 1. The CDATA section is passed over, and "</BIG >" ends the document at
  // depth 0.
  const std::string big =
      "<big>" + std::string(100, 'x') + "<big a='</big>'><!-- </big> --><i/></big  ><![CDATA[</big>]]></BIG >";
  const std::string exactly = "<a>" + std::string(limit - 7, 'y') + "</a>";
  ASSERT_EQ(exactly.size(), limit);
  const std::string input = "<a>1</a>" + big + exactly + "<b/>";
  for (size_t pieceSize : {1, 3, 10, 64, 1000}) {
    EXPECT_EQ(frame(input, pieceSize, "", limit),
              (std::vector<std::string>{"<a>1</a>", kTooLarge, exactly, "<b/>"}))
        << "pieces of " << pieceSize;
  }
  // A root whose name alone outgrows the limit is skipped with its content.
  const std::string name(100, 'n');
  // The 100-byte name alone is past the 64-byte limit. The skip must still follow the nesting to
  // the final end tag, or "<a/>" would be lost.
  const std::string longName = "<" + name + " x='1'><i>1</i><" + name + "/></" + name + "><a/>";
  // Every piece size, so the limit is crossed at every point of the name and of the start tag.
  for (size_t pieceSize = 1; pieceSize <= longName.size(); ++pieceSize) {
    EXPECT_EQ(frame(longName, pieceSize, "", limit), (std::vector<std::string>{kTooLarge, "<a/>"}))
        << "pieces of " << pieceSize;
  }
}

TEST(DocumentFramerTest, HoldsLittleOfWhatItSkips) {
  struct Stream {
    const char* name;
    std::string start;
    std::string filler;
    std::string end;
  };
  // The first three streams never begin a document and only need their search kept. The other five
  // begin one that outgrows the limit and is dropped up to its end.
  const Stream streams[] = {
      {"text between documents", "", "text < 3 << ", "<a/>"},
      {"long comment", "<!--", "<b>--", "--><a/>"},
      {"long declaration", "<!x [", "<!ENTITY e 'x'>", "]><a/>"},
      // Both begin a document, which outgrows the limit.
      {"long document type", "<!DOCTYPE a [", "<!ENTITY e 'x'>", "]><a/><a/>"},
      {"text after a document type", "<!DOCTYPE a>", "text < 3 <!-- --> ", "<a/><a/>"},
      {"document over the limit", "<big>", "<i>x</i><big/><!--</big>-->", "</big><a/>"},
      {"name over the limit", "<n", "nnnnnnnnnn", " x='1'/><a/>"},
      {"start tag over the limit", "<big", " a='1' b=\"/>\"", "></big><a/>"},
  };
  const size_t limit = 1024;
  for (const Stream& s : streams) {
    DocumentFramer framer("", limit);
    // Pieces of 100 bytes. Each filler is shorter than that, so every feed of it appends a single
    // piece.
    std::vector<std::string> documents = feed(framer, s.start, 100);
    size_t mostHeld = 0;
    // 20000 fillers take every stream well past the 1024-byte limit.
    for (int i = 0; i < 20000; ++i) {
      const std::vector<std::string> more = feed(framer, s.filler, 100);
      documents.insert(documents.end(), more.begin(), more.end());
      mostHeld = std::max(mostHeld, framer.heldBytes());
    }
    // The bound is the limit plus one piece, the most the header allows to be held.
    EXPECT_LE(mostHeld, limit + s.filler.size()) << s.name;
    const std::vector<std::string> last = feed(framer, s.end, 100);
    documents.insert(documents.end(), last.begin(), last.end());
    EXPECT_EQ(documents.back(), "<a/>") << s.name;
    // At most a kTooLarge marker and "<a/>". In "long document type", the first "<a/>" ends the
    // skipped document, so the second one is framed.
    EXPECT_LE(documents.size(), 2u) << s.name;
  }
}

}  // namespace
}  // namespace nlx::ozlent
