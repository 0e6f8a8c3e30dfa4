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
//
// A document type declaration is markup too, so the names of the entities
// it declares are upper-cased. Once one has begun, references to such
// entities ("&e;", in markup and in text) are upper-cased alike, so that they
// still name them; the five predefined entities and character references
// keep their case. Parameter entity references ("%p;") between the
// declarations of its internal subset are upper-cased too, up to the first
// markup that opens no declaration (the root's start tag). Before a document
// type declaration, no entity can be declared, and references keep their
// case as above.

#include <algorithm>
#include <cstddef>
#include <type_traits>

namespace nlx {

namespace detail {

// The walk of upcaseMarkupUnits and copyUpcasingMarkup. It reads each unit
// once, the way the units come: a short loop for the text up to the next "<"
// and one for the markup up to the next ">" or "&", so that the many short
// stretches of a typical document cost no search call each. In place, the
// text between markup is only searched, never written, but for references
// after a document type declaration.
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
  // Whether the units from `from` up to `to` spell `word`.
  const auto spells = [](const In* from, const In* to, const char* word) {
    for (; from != to && *word != 0; ++from, ++word) {
      if (*from != In(*word)) return false;
    }
    return from == to && *word == 0;
  };
  const In* p = in;
  const In* const end = in + length;
  Out* o = out;
  // Whether a document type declaration has begun, which may declare
  // entities under upper-cased names, and whether its declarations may still
  // go on, with parameter entity references between them.
  bool declared = false;
  bool declaring = false;
  // Passes the "&" or "%" at p and the reference it starts. Upper-cased,
  // "&amp;" would name an undeclared entity and "&#x41;" would no longer be
  // a reference; a reference to a declared entity is upper-cased as its
  // declaration was. A reference never holds "<" or ">", so it ends before
  // the text or the markup does. An "&" or "%" that starts none is kept as
  // it is, and the walk goes on after it.
  const auto passReference = [&] {
    const In* const name = p + 1;
    const In* stop = name;
    while (stop != end && inReference(*stop)) ++stop;
    const bool complete = stop != end && *stop == In(';') && stop != name;
    const bool rename = complete && declared &&
                        (*p == In('%') || (*name != In('#') && !spells(name, stop, "amp") && !spells(name, stop, "lt") &&
                                           !spells(name, stop, "gt") && !spells(name, stop, "apos") &&
                                           !spells(name, stop, "quot")));
    const In* const next = complete ? stop + 1 : name;
    for (; p != next; ++p, ++o) {
      if (rename && p >= name && p != stop) {
        *o = upper(*p);
      } else if constexpr (!kInPlace) {
        *o = same(*p);
      }
    }
  };
  // Whether the markup after the "<" at p - 1 opens a document type
  // declaration ("<!DOCTYPE", in any case).
  const auto opensDocumentType = [&] {
    static constexpr char kWord[] = "!DOCTYPE";
    if (static_cast<std::size_t>(end - p) < sizeof kWord - 1) return false;
    for (std::size_t i = 0; i < sizeof kWord - 1; ++i) {
      const In c = p[i];
      const In ascii = c >= In('a') && c <= In('z') ? In(c - In('a') + In('A')) : c;
      if (ascii != In(kWord[i])) return false;
    }
    return true;
  };
  if (p == end) return;
  for (;;) {
    // Text, up to and with the "<" that ends it.
    if (declared) {
      while (*p != In('<')) {
        if (*p == In('&') || (*p == In('%') && declaring)) {
          passReference();
          if (p == end) return;
          continue;
        }
        if constexpr (!kInPlace) *o = same(*p);
        ++o;
        if (++p == end) return;
      }
      if constexpr (!kInPlace) *o = same(*p);
      ++o;
    } else if constexpr (kInPlace) {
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
    if (*p != In('!')) {
      declaring = false;
    } else if (!declared && opensDocumentType()) {
      declared = declaring = true;
    }
    // Markup, up to the ">" that ends it. A "<" inside it only keeps it open.
    In c;
    for (;;) {
      while ((c = *p) != In('>') && c != In('&')) {
        *o++ = upper(c);
        if (++p == end) return;
      }
      if (c == In('>')) break;
      passReference();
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
