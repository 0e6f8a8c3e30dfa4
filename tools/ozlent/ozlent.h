#pragma once
// The XML re-formatter: reads a stream of XML documents, one over many lines
// or several on one line, with other text between them, and writes each
// document on one line as read ("wide") or pretty-printed with its markup
// upper-cased ("tall"). Every document is parsed before it is written.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/ozlent/options.h"

namespace nlx::ozlent {

// What is reported for a document that does not parse, and for markup
// between documents that is broken off before its end.
inline constexpr char kInvalidXml[] = "Invalid XML\n";

class COzlent {
 public:
  // Reads `input`, writes documents to `output` and reports documents that
  // cannot be written to `errors`.
  COzlent(std::FILE* input, std::FILE* output, std::FILE* errors);
  COzlent(const COzlent&) = delete;
  COzlent& operator=(const COzlent&) = delete;
  virtual ~COzlent() = default;

  enum class Outcome {
    // Every document of the input was written.
    Written,
    // A document did not parse; the documents before it stay written.
    InvalidXml,
    // Documents too large to frame were skipped, markup between documents
    // was broken off, or the input ended inside a document or other markup;
    // each is reported on the error stream.
    Incomplete,
  };

  // Frames and writes every document of the input (framed by `tag`, in
  // lower case, when it is not empty), line feeds, carriage returns and tabs
  // removed wherever they stand; UTF-16 input is read and written as UTF-8. Throws std::runtime_error when the input
  // cannot be read or the output cannot be written, and NLX_Exception when a
  // document cannot be written out in tall mode.
  Outcome process(Mode mode, const std::string& tag);

 private:
  // Writes `text` and a line feed; throws std::runtime_error when the output
  // takes less.
  void writeLine(std::string_view text);
  [[noreturn]] static void throwWriteError();

  std::FILE* input_;
  std::FILE* output_;
  std::FILE* errors_;
};

}  // namespace nlx::ozlent
