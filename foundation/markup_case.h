#pragma once
// The walk that upper-cases the markup of a document before it is parsed, so
// that element and attribute names match in any case. One rule for narrow
// text and UTF-16 text; each caller says how one unit is upper-cased.
//
// Markup starts at a "<" not directly followed by "?" (so the XML
// declaration and processing instructions keep their case) and ends at the
// next ">", also one inside an attribute value. Names, attribute values,
// comments and CDATA sections are upper-cased; text content and complete
// entity or character references ("&amp;", "&#x41;") are left as they are.

#include <cstddef>
#include <type_traits>

namespace nlx {

// Upper-cases `length` units in place: each unit inside markup becomes
// `upper(unit)`. `Unit` is char or char16_t.
template <class Unit, class Upper>
void upcaseMarkupUnits(Unit* units, std::size_t length, Upper upper) {
  // Units that may stand between "&" and ";" in a reference; every unit
  // outside ASCII may, as part of a name.
  const auto inReference = [](Unit c) {
    const auto u = static_cast<unsigned>(static_cast<std::make_unsigned_t<Unit>>(c));
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '#' || u == '_' ||
           u == '-' || u == '.' || u == ':' || u >= 0x80;
  };
  bool inMarkup = false;
  std::size_t i = 0;
  while (i < length) {
    const Unit c = units[i];
    if (c == Unit('<')) {
      if (i + 1 >= length || units[i + 1] != Unit('?')) inMarkup = true;
    } else if (c == Unit('>')) {
      inMarkup = false;
    } else if (inMarkup && c == Unit('&')) {
      // A complete reference keeps its case: upper-cased, "&amp;" would name
      // an undeclared entity and "&#x41;" would no longer be a reference.
      std::size_t end = i + 1;
      while (end < length && inReference(units[end])) ++end;
      if (end < length && units[end] == Unit(';') && end > i + 1) {
        i = end + 1;
        continue;
      }
    } else if (inMarkup) {
      units[i] = upper(c);
    }
    ++i;
  }
}

}  // namespace nlx
