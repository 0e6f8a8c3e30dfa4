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

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace nlx {

// Upper-cases `length` units in place: each unit inside markup becomes
// `upper(unit)`. `Unit` is char or char16_t.
//
// The walk goes from one "<" to the next ">" with searches rather than
// deciding unit by unit: text between markup is only searched, and the units
// of markup are upper-cased in one tight loop per stretch without a reference.
template <class Unit, class Upper>
void upcaseMarkupUnits(Unit* units, std::size_t length, Upper upper) {
  // Units that may stand between "&" and ";" in a reference; every unit
  // outside ASCII may, as part of a name.
  const auto inReference = [](Unit c) {
    const auto u = static_cast<unsigned>(static_cast<std::make_unsigned_t<Unit>>(c));
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '#' || u == '_' ||
           u == '-' || u == '.' || u == ':' || u >= 0x80;
  };
  Unit* const end = units + length;
  Unit* p = units;
  while (p != end) {
    p = std::find(p, end, Unit('<'));
    if (p == end) return;
    ++p;
    // The XML declaration and processing instructions are not markup here.
    if (p != end && *p == Unit('?')) continue;
    Unit* const close = std::find(p, end, Unit('>'));
    while (p != close) {
      Unit* const ampersand = std::find(p, close, Unit('&'));
      for (; p != ampersand; ++p) {
        // A "<" inside markup only keeps it open.
        if (*p != Unit('<')) *p = upper(*p);
      }
      if (p == close) break;
      // A complete reference keeps its case: upper-cased, "&amp;" would name
      // an undeclared entity and "&#x41;" would no longer be a reference.
      // A reference never holds ">", so it ends before `close`.
      Unit* reference = p + 1;
      while (reference != end && inReference(*reference)) ++reference;
      p = (reference != end && *reference == Unit(';') && reference > p + 1) ? reference + 1 : p + 1;
    }
    if (p != end) ++p;
  }
}

}  // namespace nlx
