#include "foundation/constants.h"

namespace nlx {

namespace detail {

UCString makeConstant(const char16_t* text) { return UCString(UnicodeString(text)); }
UCString makeConstant(const char* text) { return UCString(text); }

}  // namespace detail

// The members are built from their initialisers in declaration order, which
// is the order of constants.def. Defined here so that the initialisers run in
// one place only.
SharedConstants::SharedConstants() = default;

const UCString SharedConstants::* const SharedConstants::kAll[kCount] = {
#define NLX_CONSTANT(identifier, literal) &SharedConstants::identifier,
#include "foundation/constants.def"
#undef NLX_CONSTANT
};

const SharedConstants& sharedConstants() {
  // Built on first use, so that a static initialiser in another file that
  // reads a constant finds the table built whatever the order of initialisation.
  static const SharedConstants table;
  return table;
}

namespace {
// Builds the table while the program starts (or the plug-in is loaded), even
// when nothing reads it before main.
[[maybe_unused]] const SharedConstants& builtAtStartUp = sharedConstants();
}  // namespace

}  // namespace nlx
