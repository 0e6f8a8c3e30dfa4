#pragma once
// The person-name model of the name scorer: a name normalised to "given
// names and surname" order and parsed into up to three parts, read from the
// left (order 0) or from the right (order 1) so that a surname-first name
// can still line up with a given-name-first one; and the comparison of two
// parsed names.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unicode/unistr.h>

namespace nlx::plugin {

using icu::UnicodeString;

// A name as its parts in their roles. Role order 0 reads part 1 as the given
// name, part 2 as the middle name and part 3 as the surname; the other
// orders assign the parts differently (NLXNameBody says how).
class NLXNameBase {
 public:
  virtual ~NLXNameBase() = default;
  virtual void setAuxText1(const UnicodeString& text) = 0;
  virtual void setAuxText2(const UnicodeString& text) = 0;
  virtual void setAuxText3(const UnicodeString& text) = 0;
  virtual const UnicodeString& auxText1() const = 0;
  virtual const UnicodeString& auxText2() const = 0;
  virtual const UnicodeString& auxText3() const = 0;
  virtual const UnicodeString& extraPart() const = 0;
  virtual const UnicodeString& givenNameFor(int order) const = 0;
  virtual const UnicodeString& surnameFor(int order) const = 0;
  virtual const UnicodeString& middleNameFor(int order) const = 0;
  // Key and value of text pair `index` (0 to 3; empty outside).
  virtual const UnicodeString& pairKey(int index) const = 0;
  virtual const UnicodeString& pairValue(int index) const = 0;
};

class NLXNameBody : public NLXNameBase {
 public:
  // Stores the parts and the extra part, each trimmed of white space at both ends.
  NLXNameBody(const UnicodeString& part1, const UnicodeString& part2, const UnicodeString& part3,
              const UnicodeString& extraPart);
  NLXNameBody(const NLXNameBody&) = delete;
  NLXNameBody& operator=(const NLXNameBody&) = delete;

  void setAuxText1(const UnicodeString& text) override { aux_[0] = text; }
  void setAuxText2(const UnicodeString& text) override { aux_[1] = text; }
  void setAuxText3(const UnicodeString& text) override { aux_[2] = text; }
  const UnicodeString& auxText1() const override { return aux_[0]; }
  const UnicodeString& auxText2() const override { return aux_[1]; }
  const UnicodeString& auxText3() const override { return aux_[2]; }
  const UnicodeString& extraPart() const override { return extraPart_; }

  // The part in each role by order:
  //   order 0: given part 1, middle part 2, surname part 3
  //   order 1: given part 2, middle part 1, surname part 3
  //   order 2: given part 3, middle part 2, surname part 1
  //   order 3: given part 3, middle part 1, surname part 2
  //   any other order: part 3 in every role
  const UnicodeString& givenNameFor(int order) const override;
  const UnicodeString& surnameFor(int order) const override;
  const UnicodeString& middleNameFor(int order) const override;

  const UnicodeString& pairKey(int index) const override;
  const UnicodeString& pairValue(int index) const override;

  // The similarity of `inbound` to this name (the matched one), 0 to 100:
  // compareNameTokens of their comparisonTokens.
  int32_t compareNames(const NLXNameBody& inbound) const;

 private:
  UnicodeString extraPart_;
  UnicodeString part1_, part2_, part3_;
  UnicodeString aux_[3];
  UnicodeString pairKeys_[4], pairValues_[4];
};

// Normalises a name in place: trims and upper-cases it, and turns
// "SURNAME, GIVEN NAMES" into "GIVEN NAMES SURNAME". Commas are separators
// (a run of them counts once): parts after the second are appended to the
// second with a blank each; two parts become the second, a blank and the
// first; a lone part keeps at most its first two words (split at blanks,
// tabs and no-break spaces); commas alone leave nothing.
void normalizeName(UnicodeString& name);

// The tokens of a name under role order 0 that names are compared by: those
// of the given name split at blanks and tabs, then those of the middle name
// and of the surname split at blanks only; in UTF-8 with ASCII letters
// upper-cased (an unpaired surrogate becomes U+FFFD). At most the first
// kComparedTokens, all that the comparison reads.
std::vector<std::string> comparisonTokens(const NLXNameBody& name);
// The comparisonTokens of parseName(words, order), without the parsed name.
std::vector<std::string> comparisonTokens(const std::vector<UnicodeString>& words, int order);

// The similarity of an inbound name to a matched one given as their
// comparisonTokens, 0 to 100: their token-set score rounded from thousandths
// to hundredths.
int32_t compareNameTokens(const std::vector<std::string>& inbound, const std::vector<std::string>& matched);

// The tokens parseName reads a normalised name as: split at blanks, the first
// three at most (parseName never reads further, and a name of millions of
// words must not cost a string each).
std::vector<UnicodeString> nameWords(const UnicodeString& name);

// Parses a normalised name into a new parsed name, from its
// first three tokens (split at blanks; later tokens are dropped): order 0
// reads them left to right into parts 1, 2 and 3 (two tokens fill parts 1
// and 3, one token part 1); order 1 reads them right to left (two tokens
// fill parts 1 and 3 from the right, one token part 3).
std::unique_ptr<NLXNameBody> parseName(const UnicodeString& name, int order);
// The same with the name given as its nameWords.
std::unique_ptr<NLXNameBody> parseName(const std::vector<UnicodeString>& tokens, int order);

}  // namespace nlx::plugin
