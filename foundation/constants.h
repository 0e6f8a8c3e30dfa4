#pragma once
// The shared string constants: one table of named, read-only texts
// (separators, XML entities, UMF element and column names, message-type
// names, SQL type names) that every program and plug-in carries.
//
// The table is one object, built on first use and, at the latest, while the
// program or plug-in that links it starts up; so code that runs during static
// initialisation may use it too. Its constants are built in the order of
// constants.def and destroyed in the reverse order when the process ends or
// the plug-in is unloaded. After that they are only read, from any thread,
// without locks: each is NUL-terminated when it is built.
//
//   const SharedConstants& c = sharedConstants();
//   if (element == c.attrTypeId) ...

#include <cstddef>

#include "foundation/ucstring.h"

namespace nlx {

namespace detail {
// The two literal forms of constants.def: UTF-16 text is copied, narrow text
// is converted from the default code page.
UCString makeConstant(const char16_t* text);
UCString makeConstant(const char* text);
}  // namespace detail

struct SharedConstants {
  // Builds every constant, in table order.
  SharedConstants();
  SharedConstants(const SharedConstants&) = delete;
  SharedConstants& operator=(const SharedConstants&) = delete;

#define NLX_CONSTANT(identifier, literal) const UCString identifier{detail::makeConstant(literal)};
#include "foundation/constants.def"
#undef NLX_CONSTANT

  // The number of constants.
  static constexpr size_t kCount = 0
#define NLX_CONSTANT(identifier, literal) +1
#include "foundation/constants.def"
#undef NLX_CONSTANT
      ;

  // Every constant, in table order, for code that walks the whole table.
  static const UCString SharedConstants::* const kAll[kCount];
};

// The process's table.
const SharedConstants& sharedConstants();

}  // namespace nlx
