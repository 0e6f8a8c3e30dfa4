#pragma once
// A parsed URI. Every endpoint of the system (transports, databases, log
// writers) is named by one. The parser accepts any text; callers judge the
// parts. Query parameters exist only after a path: "console://stdout/?style=bare".

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include <unicode/unistr.h>

namespace nlx {

using icu::UnicodeString;

struct UnicodeStringHash {
  size_t operator()(const UnicodeString& text) const { return static_cast<uint32_t>(text.hashCode()); }
};

// Query parameters, name to percent-decoded value. Names compare exactly;
// the last value given for a name wins.
class UriParameterMap {
 public:
  using Map = std::unordered_map<UnicodeString, UnicodeString, UnicodeStringHash>;
  using const_iterator = Map::const_iterator;

  const_iterator find(const UnicodeString& name) const { return map_.find(name); }
  const_iterator end() const { return map_.end(); }
  size_t size() const { return map_.size(); }
  // Sets `name` to `value`, replacing an earlier value.
  void set(const UnicodeString& name, const UnicodeString& value) { map_[name] = value; }

 private:
  Map map_;
};

class Uri {
 public:
  explicit Uri(const UnicodeString& text);

  // The value of parameter `name`, or `fallback` when it is absent.
  UnicodeString parameter(const UnicodeString& name, const UnicodeString& fallback = UnicodeString()) const;
  bool hasParameter(const UnicodeString& name) const { return parameters.find(name) != parameters.end(); }

  // The text as a log line, a statistics record or an error text may quote
  // it: whatever the parser could take as the password is written "****"
  // ("mssql://user:****@host/..."), everything else as given. A name before
  // "@" without a ":" is the password (see the parser), so it is hidden
  // too. When the authority may have ended inside a password that holds a
  // "/" (see hasWholeAuthority), everything from the ":" before that "/"
  // (from the start, without one) to the last "@" of the text is hidden, or
  // the port alone when the text has no "@" ("mssql://user:****@host/..."
  // again): where such a password ends can be told only from the "@" that
  // follows it, and showing less is the safe mistake. The text itself, used
  // to connect, is not changed.
  UnicodeString loggedText() const;
  // False when a port is given that parseUriPort refuses. Whatever connects
  // to or listens on the host refuses such a URI before it makes, opens or
  // logs anything: its host would be the user name, and its path the rest
  // of a password.
  bool hasUsablePort() const;
  // False when the authority may have ended inside a password holding "/":
  // the port is no number, or an "@" stands after the authority
  // ("mssql://user:8080/x@host/" has the host "user", the port "8080" and
  // the rest of the password in its path). Queue and database URIs hold no
  // "@" after their host, so whatever connects to a queue or a database
  // refuses such a URI; an http path may hold one, and is only hidden in
  // what is shown.
  bool hasWholeAuthority() const;
  // Why whatever connects to a queue or a database refuses this URI, as its
  // error text says it: "cannot connect to ", loggedText(), then ": its port
  // is not a number" or ": an "@" follows its host". Empty when
  // hasWholeAuthority() is true.
  UnicodeString refusalText() const;
  // The port as an error text may quote it: "****" when hasWholeAuthority()
  // is false (it may be part of a password), as given otherwise.
  UnicodeString loggedPort() const;

  UriParameterMap parameters;
  UnicodeString scheme;
  UnicodeString user;
  UnicodeString password;
  UnicodeString host;
  UnicodeString port;
  // Windows-style for every scheme but "http": "\" separators. Code that
  // opens a file turns it into a POSIX path first.
  UnicodeString path;
  // The whole text as given.
  UnicodeString text;
};

// The number a port text names: one or more ASCII digits (leading zeros
// allowed) whose value is 0 to 65535. False for anything else: an empty
// text, a sign, a blank or any other character, or a larger value. The
// parser keeps the port as text; callers that connect or listen convert it
// here, so that no port wraps around into another.
bool parseUriPort(std::string_view text, uint16_t& port);
bool parseUriPort(const UnicodeString& text, uint16_t& port);

}  // namespace nlx
