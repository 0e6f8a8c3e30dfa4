#pragma once
// Cuts a stream of text into XML documents. The text arrives in pieces of
// any size; line feeds, carriage returns and tabs are dropped from it
// wherever they stand. A document runs from its document type declaration,
// when it has one, or else from its root's start tag, to the end tag that
// brings the nesting of its elements back to zero: start tags that
// are not self-closing open an element and end tags close one, while
// comments, CDATA sections and processing instructions inside it, and
// quoted attribute values inside its tags, are passed over. A self-closing
// root is a document of its own. Element names are compared without regard
// to ASCII case; an end tag whose name is not that of the element it closes
// ends the document there, which then cannot parse, so a broken document
// never swallows the documents after it.
//
// A document type declaration is scanned through its quoted literals and
// the comments and processing instructions of its internal subset, and what
// stands between it and the root (blanks, comments, processing instructions,
// or anything else, which the parser then refuses) belongs to the document.
// Text between documents is passed over, and so are other declarations,
// comments, processing instructions and stray closing tags before a root,
// none of which is taken for a root. A "<" before a blank, a control byte or
// another "<" is text; before any other byte it opens a root start tag, even
// one whose name cannot parse. A stray closing tag or a declaration that a
// "<" breaks off before its ">" is reported as broken, with the document type
// before it, and framing goes on at that "<", so the document it would
// swallow is kept.
//
// Framed by a tag, documents are the elements of that name wherever they
// stand, also inside other elements, but never inside comments, CDATA
// sections, processing instructions or declarations, which are passed over
// as above. A document type belongs to the document after it when that
// document's root is of the tag; before another element it is passed over.
//
// The work is linear in the input: every search resumes where the last one
// stopped, and what lies before it is never looked at again. Memory is
// bounded too: a document longer than the limit is reported and skipped up
// to its end, keeping only the few bytes the search needs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nlx::ozlent {

class DocumentFramer {
 public:
  // The longest document framed; a longer one is skipped.
  static constexpr std::size_t kMaxDocumentBytes = 64 * 1024 * 1024;

  // Frames every document, or with a `tag` (lower-case) only the elements
  // named `tag`, in any case.
  explicit DocumentFramer(std::string tag, std::size_t maxDocumentBytes = kMaxDocumentBytes);
  DocumentFramer(const DocumentFramer&) = delete;
  DocumentFramer& operator=(const DocumentFramer&) = delete;

  // Adds the next piece of the input.
  void append(const char* bytes, std::size_t size);

  enum class Result {
    // `document` views the next document, valid until the next append.
    Document,
    // A document grew past the limit: it is skipped up to its end.
    TooLarge,
    // Markup before a root was broken off by a "<" (as in "</x <a>"): it is
    // passed over, and framing goes on at that "<".
    Broken,
    // What was appended holds no further document yet.
    NeedInput,
  };
  Result next(std::string_view& document);

  // Asked once next() needs input: whether markup has begun and not ended: a
  // document (its document type too), or a comment, processing instruction,
  // CDATA section, declaration or closing tag before a root, or a start tag
  // whose name may still become the tag (a lone "<" is text). At the end of
  // the input it never will, and whatever it holds is lost.
  bool unfinished() const;

  // The bytes held: never much more than the limit and one piece.
  std::size_t heldBytes() const { return text_.size() - begin_; }

 private:
  // What one phase's scan ended with: go on in the phase it left the framer
  // in, wait for input, or one of the results.
  enum class Step { Continue, Wait, Document, TooLarge, Broken };

  enum class Phase {
    Seeking,          // for the next root start tag
    SkipToTerminator, // of a comment, processing instruction or CDATA section
    SkipClosingTag,   // a stray one before a root, up to its ">"
    SkipDeclaration,  // "<!...>", a document type's internal subset may hold ">"
    StartTag,         // of the root or an element in it, up to its ">"
    EndTag,           // of an element of the document, up to its ">"
    Body,             // of the document, up to its next markup
  };

  // What a "<" opens, told by the bytes after it.
  enum class Markup {
    Unknown,  // too few bytes yet
    Text,     // nothing: it is text
    Comment,
    CData,
    Instruction,
    ClosingTag,
    Declaration,
    DocumentType,  // a declaration too: "<!DOCTYPE"
    StartTag,
  };

  // Looks for the next root start tag, passing over other markup and text.
  Step findDocumentStart();
  Step skipToTerminator();
  Step skipClosingTag();
  Step skipDeclaration();
  Step scanStartTag(std::string_view& document);
  Step scanEndTag(std::string_view& document);
  Step scanBody();
  // What the "<" at `at` opens.
  Markup classify(std::size_t at) const;
  // Passes over the comment, CDATA section or processing instruction
  // (`markup`) whose "<" is at `at`, then goes on in `resume`.
  Step skipMarkup(Markup markup, std::size_t at, Phase resume);
  // Opens the document whose root start tag begins at `start`.
  Step openDocument(std::size_t start);
  // Begins the start tag at `start`, of the root or of an element in it.
  Step openStartTag(std::size_t start);
  // The document ending at `last` (its ">") is complete.
  Step finishDocument(std::size_t last, std::string_view& document);
  // Moves the search to `at`, and with it what is kept, unless a document has
  // begun.
  void passOver(std::size_t at);
  // Ends the document begun by a document type, which is passed over.
  void abandonDocument();
  // Markup before a root is broken off by the "<" at `at`, where framing
  // goes on.
  Step breakOff(std::size_t at);
  // Decides, before more input is read, what of the text must be kept:
  // inside a document all of it, unless the document has outgrown the limit,
  // which is then reported; elsewhere what lies from pos_ on.
  Step waitForInput();
  // Whether the ASCII lower-cased bytes at `at` are `lower`.
  bool matchesLowerCase(std::size_t at, std::string_view lower) const;
  // Scans the name of the tag being scanned from pos_ to its end or to the
  // end of the text, adding its bytes to the name's hash.
  void scanName();

  const std::string tag_;
  const std::size_t maxDocumentBytes_;
  std::string text_;
  // Bytes before begin_ are no longer needed; searches resume at pos_.
  std::size_t begin_ = 0;
  std::size_t pos_ = 0;
  Phase phase_ = Phase::Seeking;
  // The end of a construct passed over ("-->", "?>", "]]>"), and the phase
  // that follows it.
  std::string_view terminator_;
  Phase resume_ = Phase::Seeking;
  // The "[...]" nesting of a declaration.
  std::size_t bracketDepth_ = 0;
  // The quote that the open tag or declaration is inside of; 0 for none.
  char quote_ = 0;

  // The open document: whether there is one (from its document type on),
  // its start, and whether it is being skipped because it outgrew the limit.
  bool inDocument_ = false;
  std::size_t docStart_ = 0;
  bool dropping_ = false;
  // How many of its elements are open, and a hash of the name of each (in
  // any ASCII case), outermost first, for as deep as a document can be
  // parsed.
  std::size_t depth_ = 0;
  std::vector<std::uint64_t> openNames_;
  // The tag being scanned: the hash of its name so far, whether the name is
  // still going on, and whether its last byte outside quotes was "/".
  std::uint64_t nameHash_ = 0;
  bool inName_ = false;
  bool slashBefore_ = false;
};

}  // namespace nlx::ozlent
