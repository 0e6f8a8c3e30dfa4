#pragma once
// The XML re-formatter: reads a stream of XML documents, one over many lines
// or several on one line, with other text between them, and writes each
// document on one line ("wide") or pretty-printed with its markup upper-cased
// ("tall"). Every document is parsed before it is written.

#include <cstdio>
#include <string>

#include "tools/ozlent/options.h"

namespace nlx::ozlent {

class COzlent {
 public:
  // Reads `input`, writes documents to `output`.
  COzlent(std::FILE* input, std::FILE* output);
  COzlent(const COzlent&) = delete;
  COzlent& operator=(const COzlent&) = delete;
  virtual ~COzlent() = default;

  // Frames and writes every document of the input: 0 at the end of the
  // input, -1 at the first document that does not parse (the documents
  // before it stay written). Line feeds, carriage returns and tabs are
  // removed from the input wherever they stand. Throws std::runtime_error
  // when the output cannot be written, and NLX_Exception when a document
  // cannot be written out.
  int process(Mode mode, const std::string& tag);

  // Finds the next document start in `text` (its lower-cased copy `lower`
  // has the same length): the tag in angle brackets, or without a tag the
  // first "<". Removes what lies before it from both; answers the
  // lower-cased contents of the start tag, or empty while it is incomplete.
  std::string findDocumentStart(std::string& text, std::string& lower) const;

 private:
  // Writes `text` and a line feed; throws std::runtime_error when the output
  // takes less.
  void writeLine(const std::string& text);
  [[noreturn]] static void throwWriteError();

  std::FILE* input_;
  std::FILE* output_;
  std::string tag_;
};

}  // namespace nlx::ozlent
