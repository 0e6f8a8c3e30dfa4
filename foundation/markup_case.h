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

namespace detail {

// The walk of upcaseMarkupUnits and copyUpcasingMarkup. It reads each unit
// once, the way the units come: a short loop for the text up to the next "<"
// and one for the markup up to the next ">" or "&", so that the many short
// stretches of a typical document cost no search call each. In place, the
// text between markup is only searched, never written.
template <bool kInPlace, class In, class Out, class Upper>
void walkMarkup(const In* in, std::size_t length, Out* out, Upper upper) {
  // Units that may stand between "&" and ";" in a reference; every unit
  // outside ASCII may, as part of a name.
  const auto inReference = [](In c) {
    const auto u = static_cast<unsigned>(static_cast<std::make_unsigned_t<In>>(c));
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '#' || u == '_' ||
           u == '-' || u == '.' || u == ':' || u >= 0x80;
  };
  // A unit as it is, widened without sign extension.
  const auto same = [](In c) { return static_cast<Out>(static_cast<std::make_unsigned_t<In>>(c)); };
  const In* p = in;
  const In* const end = in + length;
  Out* o = out;
  if (p == end) return;
  for (;;) {
    // Text, up to and with the "<" that ends it.
    if constexpr (kInPlace) {
      const In* const open = std::find(p, end, In('<'));
      o += open - p;
      p = open;
      if (p == end) return;
      ++o;
    } else {
      while (*p != In('<')) {
        *o++ = same(*p);
        if (++p == end) return;
      }
      *o++ = same(*p);
    }
    if (++p == end) return;
    // The XML declaration and processing instructions are not markup here.
    if (*p == In('?')) continue;
    // Markup, up to the ">" that ends it. A "<" inside it only keeps it open.
    In c;
    for (;;) {
      while ((c = *p) != In('>') && c != In('&')) {
        *o++ = upper(c);
        if (++p == end) return;
      }
      if (c == In('>')) break;
      // A complete reference keeps its case: upper-cased, "&amp;" would name
      // an undeclared entity and "&#x41;" would no longer be a reference.
      // A reference never holds ">", so it ends before the markup does. An
      // "&" that starts none is kept as it is, and the markup goes on after it.
      const In* reference = p + 1;
      while (reference != end && inReference(*reference)) ++reference;
      const In* const next = (reference != end && *reference == In(';') && reference > p + 1) ? reference + 1 : p + 1;
      for (; p != next; ++p, ++o) {
        if constexpr (!kInPlace) *o = same(*p);
      }
      if (p == end) return;
    }
    *o++ = same(c);
    if (++p == end) return;
  }
}

}  // namespace detail

// Upper-cases `length` units in place: each unit inside markup, but for the
// units of complete references, becomes `upper(unit)`. `Unit` is char or
// char16_t; `upper` leaves "<" as it is.
template <class Unit, class Upper>
void upcaseMarkupUnits(Unit* units, std::size_t length, Upper upper) {
  detail::walkMarkup<true>(units, length, units, upper);
}

// The same walk from `in` to `out`: writes `length` units to `out`, those that
// upcaseMarkupUnits would upper-case as `upper(unit)` and every other one as
// it is, widened to `Out`. `In` is char or char16_t; `out` has room for
// `length` units and does not overlap `in`.
template <class In, class Out, class Upper>
void copyUpcasingMarkup(const In* in, std::size_t length, Out* out, Upper upper) {
  detail::walkMarkup<false>(in, length, out, upper);
}

}  // namespace nlx
