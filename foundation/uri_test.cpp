#include "foundation/uri.h"

#include <gtest/gtest.h>

#include <map>

#include "foundation/text.h"

namespace nlx {
namespace {

struct Case {
  const char16_t* text;
  const char16_t* scheme;
  const char16_t* user;
  const char16_t* password;
  const char16_t* host;
  const char16_t* port;
  const char16_t* path;
  std::map<std::u16string, std::u16string> parameters;
};

TEST(UriTest, Table) {
  const Case cases[] = {
      {u"http://h:8080/path?a=1&b=2", u"http", u"", u"", u"h", u"8080", u"/path", {{u"a", u"1"}, {u"b", u"2"}}},
      {u"console://stdout", u"console", u"", u"", u"stdout", u"", u"\\", {}},
      {u"console://stdout?style=bare", u"console", u"", u"", u"stdout?style=bare", u"", u"\\", {}},
      {u"console://stdout/?style=bare", u"console", u"", u"", u"stdout", u"", u"\\", {{u"style", u"bare"}}},
      {u"file:///c:/data/in.txt", u"file", u"", u"", u"", u"", u"c:\\data\\in.txt", {}},
      {u"file://c/data/in.txt", u"file", u"", u"", u"", u"", u"c:\\data\\in.txt", {}},
      {u"file://./in.txt", u"file", u"", u"", u"", u"", u".\\in.txt", {}},
      {u"file:/./in.txt", u"file", u"", u"", u"", u"", u".\\in.txt", {}},
      {u"file://../in.txt", u"file", u"", u"", u"", u"", u"..\\in.txt", {}},
      {u"file:///tmp/in.txt", u"file", u"", u"", u"", u"", u"\\tmp\\in.txt", {}},
      {u"mq://qm1/QUEUE.IN", u"mq", u"", u"", u"qm1", u"", u"QUEUE.IN", {}},
      {u"mq://qm1/a/b", u"mq", u"", u"", u"qm1", u"", u"ab", {}},
      {u"mq://qm/a%2Fb", u"mq", u"", u"", u"qm", u"", u"ab", {}},
      {u"msmq://./private$/in", u"msmq", u"", u"", u".", u"", u"private$\\in", {}},
      {u"mssql://sa:pw@server:1433/db?table=MSG", u"mssql", u"sa", u"pw", u"server", u"1433", u"\\db",
       {{u"table", u"MSG"}}},
      // A password holding ":" keeps the user taken before it.
      {u"oci://scott:ti:ger@db:1521/x", u"oci", u"scott", u"ti:ger", u"db", u"1521", u"\\x", {}},
      {u"carvex://name@host/d", u"carvex", u"", u"name", u"host", u"", u"\\d", {}},
      {u"http://host:8080/a@b", u"http", u"", u"", u"host", u"8080", u"/a@b", {}},
      {u"mssql://a%40b:pw@srv/db", u"mssql", u"a@b", u"pw", u"srv", u"", u"\\db", {}},
      {u"http://h/p?x=a%20b", u"http", u"", u"", u"h", u"", u"/p", {{u"x", u"a b"}}},
      {u"http://h/p?x=%00", u"http", u"", u"", u"h", u"", u"/p", {{u"x", u"%00"}}},
      {u"http://h/p?x=%4", u"http", u"", u"", u"h", u"", u"/p", {{u"x", u"%4"}}},
      {u"http://h/p?x=%C3%A9", u"http", u"", u"", u"h", u"", u"/p", {{u"x", u"\u00c3\u00a9"}}},
      {u"http://h/p?x=%zz%", u"http", u"", u"", u"h", u"", u"/p", {{u"x", u"%zz%"}}},
      {u"http://h/p?a&b=1", u"http", u"", u"", u"h", u"", u"/p", {{u"a&b", u"1"}}},
      {u"http://h/p?flag", u"http", u"", u"", u"h", u"", u"/p", {{u"flag", u""}}},
      {u"http://h/p?a=1&a=2", u"http", u"", u"", u"h", u"", u"/p", {{u"a", u"2"}}},
      {u"http://h/p?a=1;b=2", u"http", u"", u"", u"h", u"", u"/p", {{u"a", u"1"}, {u"b", u"2"}}},
      {u"http://h/p?=1&x=2", u"http", u"", u"", u"h", u"", u"/p", {{u"", u"1"}, {u"x", u"2"}}},
      {u"http://h/p?A=1&a=2", u"http", u"", u"", u"h", u"", u"/p", {{u"A", u"1"}, {u"a", u"2"}}},
      {u"http://h/p?x=a%26b=c", u"http", u"", u"", u"h", u"", u"/p", {{u"x", u"a&b=c"}}},
      {u"http://h/%2Fx", u"http", u"", u"", u"h", u"", u"//x", {}},
      {u"HTTP://h/a/b", u"HTTP", u"", u"", u"h", u"", u"\\a\\b", {}},
      {u"FILE:///c:/x", u"FILE", u"", u"", u"", u"", u"\\c:\\x", {}},
      {u"http://[::1]:8080/", u"http", u"", u"", u"[", u":1]:8080", u"/", {}},
      {u"c:\\dir\\f.txt", u"c\\dir\\f.txt", u"", u"", u"", u"", u"\\", {}},
      {u"", u"", u"", u"", u"", u"", u"\\", {}},
      {u"x:%", u"x%", u"", u"", u"", u"", u"\\", {}},
      {u"http://h/%", u"http", u"", u"", u"h", u"", u"/%", {}},
  };
  for (const Case& c : cases) {
    const Uri uri{UnicodeString(c.text)};
    const std::string label = toUtf8String(UnicodeString(c.text));
    EXPECT_EQ(uri.scheme, UnicodeString(c.scheme)) << label;
    EXPECT_EQ(uri.user, UnicodeString(c.user)) << label;
    EXPECT_EQ(uri.password, UnicodeString(c.password)) << label;
    EXPECT_EQ(uri.host, UnicodeString(c.host)) << label;
    EXPECT_EQ(uri.port, UnicodeString(c.port)) << label;
    EXPECT_EQ(uri.path, UnicodeString(c.path)) << label << " path " << toUtf8String(uri.path);
    EXPECT_EQ(uri.text, UnicodeString(c.text)) << label;
    EXPECT_EQ(uri.parameters.size(), c.parameters.size()) << label;
    for (const auto& [name, value] : c.parameters) {
      const UnicodeString key(name.data(), static_cast<int32_t>(name.size()));
      ASSERT_TRUE(uri.hasParameter(key)) << label << " missing " << toUtf8String(key);
      EXPECT_EQ(uri.parameter(key), UnicodeString(value.data(), static_cast<int32_t>(value.size()))) << label;
    }
  }
}

// Whatever the parser takes as the password is hidden in the logged text,
// and nothing else is changed: the password's neighbours, an "@" after the
// path and escaped delimiters stay as given. A password holding "/" ends
// the parser's authority early and leaves a port that is no number: the
// password is hidden all the same, whatever it holds.
TEST(UriTest, LoggedTextHidesThePassword) {
  const std::u16string longPassword = u"Sek/" + std::u16string(5000, u'r') + u"/?#:@et";
  const std::u16string longText = u"mssql://usr:" + longPassword + u"@h/?table=T";
  const struct {
    const char16_t* text;
    const char16_t* shown;
    // The password as meant, where the parser takes another one.
    const char16_t* secret = nullptr;
  } cases[] = {
      {u"mssql://orders/?table=T_IN", u"mssql://orders/?table=T_IN"},
      {u"mssql://usr:Sekret@orders/?table=T_IN", u"mssql://usr:****@orders/?table=T_IN"},
      {u"oci://usr:@orders/?table=T", u"oci://usr:****@orders/?table=T"},
      {u"carvex://usr:Sek@ret@orders:50000/db", u"carvex://usr:****@orders:50000/db"},
      {u"mssql://usr:Sek:ret@orders", u"mssql://usr:****@orders"},
      {u"mssql://usr:Sek%40ret@orders/", u"mssql://usr:****@orders/"},
      {u"mssql://usr:Sek%2Fret@orders/", u"mssql://usr:****@orders/"},
      {u"mssql://u%40corp:Sekret@orders/", u"mssql://u%40corp:****@orders/"},
      // A name before "@" without a ":" is the password.
      {u"mssql://Sekret@orders/", u"mssql://****@orders/"},
      {u"mssql://Sek@usr:ret@orders/", u"mssql://****@orders/"},
      {u"mssql://@orders/", u"mssql://****@orders/"},
      // An "@" in an http path cannot be told from the end of a password
      // that held "/": hidden all the same.
      {u"http://host:8080/a@b:c?x=u:v@w", u"http://host:****@w"},
      // A password holding "/": the port the parser takes is no number.
      {u"mssql://usr:SEK/RET@h/?table=T", u"mssql://usr:****@h/?table=T", u"SEK/RET"},
      {u"mq://usr:SEK/RET@localhost/OUTQ", u"mq://usr:****@localhost/OUTQ", u"SEK/RET"},
      {u"http://usr:SEK/RET@h:8080/post", u"http://usr:****@h:8080/post", u"SEK/RET"},
      {u"mssql://usr:S//EK//@h/", u"mssql://usr:****@h/", u"S//EK//"},
      {u"mssql://usr:SEK/R?ET@h/?table=T", u"mssql://usr:****@h/?table=T", u"SEK/R?ET"},
      {u"mssql://usr:S?EK/RET@h/?table=T", u"mssql://usr:****@h/?table=T", u"S?EK/RET"},
      {u"mssql://usr:S#EK/R#ET@h/", u"mssql://usr:****@h/", u"S#EK/R#ET"},
      {u"mssql://usr:S:E:K/R:E:T@h/", u"mssql://usr:****@h/", u"S:E:K/R:E:T"},
      {u"mssql://usr:SEK/R@E@T@h/", u"mssql://usr:****@h/", u"SEK/R@E@T"},
      {u"mssql://usr:SEK%2F/RET@h/", u"mssql://usr:****@h/", u"SEK%2F/RET"},
      {u"mssql://usr:S\nE\x1bK/R\tET@h/", u"mssql://usr:****@h/", u"S\nE\x1bK/R\tET"},
      {u"mssql://usr:SEK/RET\r\n@h/", u"mssql://usr:****@h/", u"SEK/RET\r\n"},
      {longText.c_str(), u"mssql://usr:****@h/?table=T", longPassword.c_str()},
      // Digits too many for a port.
      {u"mssql://usr:4294967377/RET@h/", u"mssql://usr:****@h/", u"4294967377/RET"},
      // The password alone, the host and its port before the "/".
      {u"mssql://SEK@h:R/ET@h2/", u"mssql://****@h2/", u"SEK@h:R/ET"},
      {u"mssql://usr:SEK@h:R/ET", u"mssql://usr:****/ET", u"SEK"},
      // A password holding "/" after a number, or an "@" before its "/", or
      // standing alone: the port is a number, but an "@" follows the host.
      {u"mssql://usr:8080/RET@h/?table=T", u"mssql://usr:****@h/?table=T", u"8080/RET"},
      {u"mq://usr:S@E/K@localhost/OUTQ", u"mq://usr:****@localhost/OUTQ", u"S@E/K"},
      {u"mssql://SEK/RET@h/", u"mssql://****@h/", u"SEK/RET"},
      {u"msmq://:/RET@h/Q", u"msmq://:****@h/Q", u"/RET"},
      // No "@" at all: the port that is no number is hidden alone.
      {u"http://h:SEKRET/x", u"http://h:****/x", u"SEKRET"},
      {u"http://127.0.0.1:4294985466/in", u"http://127.0.0.1:****/in", u"4294985466"},
      // Which "?" begins the query cannot be told: an "@" in it ends what is hidden.
      {u"mssql://usr:SEK/RET@h/?table=T&m=a@b", u"mssql://usr:****@b", u"SEK/RET"},
      // No authority, no password: the parser takes none from these.
      {u"mssql:/usr:Sekret@orders", u"mssql:/usr:Sekret@orders"},
      {u"mssql:usr:Sekret@orders", u"mssql:usr:Sekret@orders"},
      {u"console://stdout", u"console://stdout"},
      {u"mq://", u"mq://"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    const Uri uri{UnicodeString(c.text)};
    const UnicodeString shown = uri.loggedText();
    EXPECT_EQ(shown, UnicodeString(c.shown)) << toUtf8String(uri.text);
    if (!uri.password.isEmpty()) {
      EXPECT_EQ(shown.indexOf(uri.password), -1) << toUtf8String(uri.text);
    }
    if (c.secret != nullptr) {
      EXPECT_EQ(shown.indexOf(UnicodeString(c.secret)), -1) << toUtf8String(uri.text);
      EXPECT_FALSE(uri.hasWholeAuthority()) << toUtf8String(uri.text);
      EXPECT_EQ(uri.loggedPort(), UnicodeString(u"****")) << toUtf8String(uri.text);
      // The refusal quotes the URI only as it is shown.
      EXPECT_TRUE(uri.refusalText().startsWith(UnicodeString(u"cannot connect to ") + shown + u": "))
          << toUtf8String(uri.text);
      EXPECT_EQ(uri.refusalText().indexOf(UnicodeString(c.secret)), -1) << toUtf8String(uri.text);
    }
    EXPECT_EQ(uri.text, UnicodeString(c.text));
  }
  // What connects to a queue or a database takes these as they are.
  for (const char16_t* whole : {u"mssql://usr:Sek@ret@orders:1433/db?table=T", u"mq://localhost/Q?manager=QM1",
                                u"msmq://./private$/in", u"oci://@h/", u"console://stdout"}) {
    const Uri uri{UnicodeString(whole)};
    EXPECT_TRUE(uri.hasWholeAuthority()) << toUtf8String(uri.text);
    EXPECT_EQ(uri.loggedPort(), uri.port) << toUtf8String(uri.text);
    EXPECT_TRUE(uri.refusalText().isEmpty()) << toUtf8String(uri.text);
  }
}

TEST(UriTest, ParameterFallback) {
  const Uri uri(UnicodeString(u"http://h/p?a=1"));
  EXPECT_EQ(uri.parameter(UnicodeString(u"b"), UnicodeString(u"dflt")), UnicodeString(u"dflt"));
  EXPECT_TRUE(uri.parameters.find(UnicodeString(u"A")) == uri.parameters.end());
}

TEST(UriTest, PortNumbers) {
  const struct {
    const char* text;
    bool valid;
    uint16_t port;
  } cases[] = {
      {"80", true, 80},
      {"0", true, 0},
      {"65535", true, 65535},
      {"0000000000000000000000080", true, 80},
      {"65536", false, 0},
      // 2^32 + 18170 and 2^64 + 80 must not wrap around to a small port.
      {"4294985466", false, 0},
      {"18446744073709551696", false, 0},
      {"99999999999999999999999999999999999999999999999999", false, 0},
      {"-1", false, 0},
      {"+80", false, 0},
      {" 80", false, 0},
      {"80 ", false, 0},
      {"8x", false, 0},
      {"", false, 0},
      // Digits of other scripts are no port.
      {"\xD9\xA8\xD9\xA0", false, 0},
  };
  for (const auto& c : cases) {
    uint16_t port = 12345;
    EXPECT_EQ(parseUriPort(std::string_view(c.text), port), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(port, c.port) << c.text;
    }
    uint16_t unicodePort = 12345;
    EXPECT_EQ(parseUriPort(UnicodeString::fromUTF8(c.text), unicodePort), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(unicodePort, c.port) << c.text;
    }
  }
  // The port of a parsed URI, escapes decoded.
  uint16_t port = 0;
  EXPECT_FALSE(parseUriPort(Uri(UnicodeString(u"http://127.0.0.1:4294985466/wrap")).port, port));
  EXPECT_TRUE(parseUriPort(Uri(UnicodeString(u"http://h:%38%30/")).port, port));
  EXPECT_EQ(port, 80);
}

}  // namespace
}  // namespace nlx
