#include "foundation/uri.h"

#include <algorithm>

#include <unicode/uchar.h>

namespace nlx {

namespace {

enum class State { Scheme, AfterSlash, Authority, Port, Path, Name, Value };

// What a log line shows in place of a password.
const char16_t kHiddenText[] = u"****";

// The value of a "%xx" escape at `i`, or 0 when there is none (an escape of
// value 0 is no escape either: it stays the text "%00").
UChar escapeAt(const UnicodeString& text, int32_t i) {
  if (text.charAt(i) != u'%' || i + 2 >= text.length()) return 0;
  const UChar high = text.charAt(i + 1);
  const UChar low = text.charAt(i + 2);
  if (!u_isxdigit(high) || !u_isxdigit(low)) return 0;
  return static_cast<UChar>(u_digit(high, 16) * 16 + u_digit(low, 16));
}

// True when an "@" follows position `i` before the next "/" (or the end).
bool atSignBeforeNextSlash(const UnicodeString& text, int32_t i) {
  for (int32_t j = i + 1; j < text.length(); ++j) {
    const UChar c = text.charAt(j);
    if (c == u'/') return false;
    if (c == u'@') return true;
  }
  return false;
}

// Where the hidden part of the user information in text[start, limit)
// begins: after a ":" with no "@" before it, for the user name stays;
// otherwise at `start`, all of it hidden.
int32_t hiddenFrom(const UnicodeString& text, int32_t start, int32_t limit) {
  const int32_t colon = text.indexOf(u':', start, limit - start);
  if (colon >= 0 && text.indexOf(u'@', start, colon - start) < 0) return colon + 1;
  return start;
}

// The parser's authority in `text`, [start, end): from the second of two
// "/" that begin the text after the scheme, to the next "/" (or the end).
// False when the text has none. The delimiters are found in the text as
// given: a "%xx" escape is never one, for the parser or here.
bool findAuthority(const UnicodeString& text, int32_t& start, int32_t& end) {
  const int32_t firstSlash = text.indexOf(u'/');
  if (firstSlash < 0 || firstSlash + 1 >= text.length() || text.charAt(firstSlash + 1) != u'/') return false;
  start = firstSlash + 2;
  end = text.indexOf(u'/', start);
  if (end < 0) end = text.length();
  return true;
}

// `text` with [from, to) written as "****".
UnicodeString withHidden(const UnicodeString& text, int32_t from, int32_t to) {
  UnicodeString shown(text, 0, from);
  return shown.append(kHiddenText).append(text, to, text.length() - to);
}

void removeLeading(UnicodeString& path, UChar c) {
  int32_t n = 0;
  while (n < path.length() && path.charAt(n) == c) ++n;
  path.remove(0, n);
}

}  // namespace

Uri::Uri(const UnicodeString& source) : path(u"/"), text(source) {
  State state = State::Scheme;
  UnicodeString name, value;
  bool userTaken = false;
  const int32_t length = text.length();

  for (int32_t i = 0; i < length; ++i) {
    UChar c = text.charAt(i);
    if (state == State::Scheme) {
      if (c == u'/') {
        state = State::AfterSlash;
      } else if (c != u':') {
        scheme.append(c);
      }
      continue;
    }
    // Every other state appends decoded characters; a decoded character is
    // never a delimiter.
    if (const UChar decoded = escapeAt(text, i); decoded != 0) {
      i += 2;
      switch (state) {
        case State::AfterSlash: path.append(decoded); state = State::Path; break;
        case State::Authority: host.append(decoded); break;
        case State::Port: port.append(decoded); break;
        case State::Path: path.append(decoded); break;
        case State::Name: name.append(decoded); break;
        case State::Value: value.append(decoded); break;
        case State::Scheme: break;
      }
      continue;
    }
    switch (state) {
      case State::AfterSlash:
        if (c == u'/') {
          state = State::Authority;
        } else {
          path.append(c);
          state = State::Path;
        }
        break;
      case State::Authority:
        if (c == u'/') {
          state = State::Path;
        } else if (c == u':') {
          if (!atSignBeforeNextSlash(text, i)) {
            state = State::Port;
          } else if (userTaken) {
            // A password may hold ":" itself: the user stays as taken.
            host.append(c);
          } else {
            user = host;
            host.remove();
            userTaken = true;
          }
        } else if (c == u'@') {
          password = host;
          host.remove();
        } else {
          host.append(c);
        }
        break;
      case State::Port:
        if (c == u'/') {
          state = State::Path;
        } else {
          port.append(c);
        }
        break;
      case State::Path:
        if (c == u'?') {
          state = State::Name;
        } else {
          path.append(c);
        }
        break;
      case State::Name:
        if (c == u'=') {
          state = State::Value;
        } else {
          name.append(c);
        }
        break;
      case State::Value:
        if (c == u'&' || c == u';') {
          parameters.set(name, value);
          name.remove();
          value.remove();
          state = State::Name;
        } else {
          value.append(c);
        }
        break;
      case State::Scheme:
        break;
    }
  }
  if (!name.isEmpty()) parameters.set(name, value);

  if (scheme == UnicodeString(u"file")) {
    if (host == UnicodeString(u".") || host == UnicodeString(u"..")) {
      path.insert(0, host);
      host.remove();
    }
    if (host.length() == 1 && text.indexOf(u':') >= 0) {
      path.insert(0, UnicodeString(host).append(u':'));
      host.remove();
    }
    if (path.indexOf(u':') >= 0 || text.startsWith(UnicodeString(u"file:/."))) removeLeading(path, u'/');
  } else if (scheme == UnicodeString(u"mq")) {
    path.findAndReplace(UnicodeString(u"/"), UnicodeString());
  } else if (scheme == UnicodeString(u"msmq")) {
    removeLeading(path, u'/');
  }
  if (scheme != UnicodeString(u"http")) path.findAndReplace(UnicodeString(u"/"), UnicodeString(u"\\"));
}

UnicodeString Uri::loggedText() const {
  int32_t start = 0, end = 0;
  if (!findAuthority(text, start, end)) return text;
  // An "@" past the authority: the authority ended at a "/" of a password,
  // whose end can be told only from the "@" that follows it, whatever "?",
  // "#" or "/" it holds. Everything up to the last "@" goes, the port with
  // it; a query value or an http path holding "@" is hidden too.
  const int32_t lastAt = text.lastIndexOf(u'@', start);
  if (lastAt >= end) return withHidden(text, hiddenFrom(text, start, end), lastAt);
  // A port that is no number, with no "@" after it: it may begin a password.
  if (!hasUsablePort()) return withHidden(text, hiddenFrom(text, start, end), end);
  // Every "@" of the authority ends a password; the last one ends the user
  // information, and the host follows it.
  if (lastAt < 0) return text;
  return withHidden(text, hiddenFrom(text, start, lastAt), lastAt);
}

bool Uri::hasUsablePort() const {
  uint16_t number = 0;
  return port.isEmpty() || parseUriPort(port, number);
}

bool Uri::hasWholeAuthority() const {
  if (!hasUsablePort()) return false;
  int32_t start = 0, end = 0;
  return !findAuthority(text, start, end) || text.indexOf(u'@', end) < 0;
}

UnicodeString Uri::refusalText() const {
  if (hasWholeAuthority()) return UnicodeString();
  UnicodeString text(u"cannot connect to ");
  text.append(loggedText());
  text.append(hasUsablePort() ? u": an \"@\" follows its host" : u": its port is not a number");
  return text;
}

UnicodeString Uri::loggedPort() const { return hasWholeAuthority() ? port : UnicodeString(kHiddenText); }

UnicodeString Uri::parameter(const UnicodeString& name, const UnicodeString& fallback) const {
  auto it = parameters.find(name);
  return it == parameters.end() ? fallback : it->second;
}

namespace {

constexpr uint32_t kMaxPort = 65535;

// Whether `units` are one or more ASCII digits of a value up to kMaxPort.
template <class Unit>
bool portValue(const Unit* units, std::size_t length, uint16_t& port) {
  if (length == 0) return false;
  uint32_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const Unit c = units[i];
    if (c < '0' || c > '9') return false;
    // Never past the bound, however many digits follow: no overflow.
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > kMaxPort) return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool parseUriPort(std::string_view text, uint16_t& port) { return portValue(text.data(), text.size(), port); }

bool parseUriPort(const UnicodeString& text, uint16_t& port) {
  const char16_t* units = text.getBuffer();
  return units != nullptr && portValue(units, static_cast<std::size_t>(text.length()), port);
}

}  // namespace nlx
