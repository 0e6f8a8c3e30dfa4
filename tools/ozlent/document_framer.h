#pragma once
// Cuts a stream of text into XML documents. The text arrives in pieces of
// any size; line feeds, carriage returns and tabs are dropped from it
// wherever they stand. A document runs from its root's start tag to the
// first closing tag of the root's name, compared without regard to ASCII
// case; a self-closing root is a document of its own. Text between
// documents is passed over, and so are declarations, comments, processing
// instructions, document type declarations and stray closing tags before a
// root, none of which is taken for a root. A "<" before a blank, a control
// byte or another "<" is text; before any other byte it opens a root start
// tag, even one whose name cannot parse. A stray closing tag or a
// declaration that a "<" breaks off before its ">" is reported as broken,
// and framing goes on at that "<", so the document it would swallow is kept.
//
// The work is linear in the input: every search resumes where the last one
// stopped, and what lies before it is never looked at again. Memory is
// bounded too: a document longer than the limit is reported and skipped up
// to its end, keeping only the few bytes the search needs.

#include <cstddef>
#include <string>
#include <string_view>

namespace nlx::ozlent {

class DocumentFramer {
 public:
  // The longest document framed; a longer one is skipped.
  static constexpr std::size_t kMaxDocumentBytes = 64 * 1024 * 1024;

  // Frames every document, or with a `tag` (lower-case) only those whose
  // root element is named `tag`, in any case.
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

  // Whether markup has begun and not ended: a document, or a comment,
  // processing instruction, CDATA section, declaration or closing tag before
  // a root (a lone "<" is text). At the end of the input it never will, and
  // whatever it holds is lost.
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
    SkipClosingTag,   // a stray one, up to its ">"
    SkipDeclaration,  // "<!DOCTYPE ...>", whose internal subset may hold ">"
    StartTag,         // of the root, up to its ">"
    Body,             // up to the root's closing tag
  };

  // Looks for the next root start tag, passing over other markup and text.
  Step findDocumentStart();
  Step skipToTerminator();
  Step skipClosingTag();
  Step skipDeclaration();
  Step scanStartTag(std::string_view& document);
  Step scanBody(std::string_view& document);
  // Opens the document whose start tag begins at `start`; `nameEnd` is where
  // its name ends, npos while unknown.
  Step openDocument(std::size_t start, std::size_t nameEnd);
  // The document ending at `last` (its ">") is complete.
  Step finishDocument(std::size_t last, std::string_view& document);
  // Decides, before more input is read, whether the open document has
  // outgrown the limit, and what of the text must be kept.
  Step waitForInput();
  // Whether the ASCII lower-cased bytes at `at` are `lower`.
  bool matchesLowerCase(std::size_t at, std::string_view lower) const;

  const std::string tag_;
  const std::size_t maxDocumentBytes_;
  std::string text_;
  // Bytes before begin_ are no longer needed; searches resume at pos_.
  std::size_t begin_ = 0;
  std::size_t pos_ = 0;
  Phase phase_ = Phase::Seeking;
  // The end of a construct skipped before a root ("-->", "?>", ...).
  std::string_view terminator_;
  // The "[...]" nesting of a document type declaration.
  int bracketDepth_ = 0;
  // The quote that the open start tag, or a declaration outside its "[...]",
  // is inside of; 0 for none.
  char quote_ = 0;
  // The open document: its start, where its name ends (npos until known),
  // its closing pattern "</name", and the start of a closing tag whose ">"
  // is still to come.
  std::size_t docStart_ = 0;
  std::size_t nameEnd_ = std::string::npos;
  // The last byte of the start tag outside quotes was "/".
  bool slashBefore_ = false;
  std::string closing_;
  std::size_t closeAt_ = std::string::npos;
  // The open document is being skipped: it outgrew the limit.
  bool dropping_ = false;
};

}  // namespace nlx::ozlent
