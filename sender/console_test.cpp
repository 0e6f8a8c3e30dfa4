/*
 * Checks the console's system-message helpers: the type chosen by an id's last letter, and the
 * serialised SYSTEM_MESSAGES reply built from an id and an optional inbound text.
 */
#include "sender/console.h"

#include <gtest/gtest.h>

namespace nlx {
namespace {

TEST(SystemMessageTest, TypeByLastLetter) {
  struct Case {
    const char16_t* id;
    const char16_t* type;
  };
  // The letter match is case-sensitive, so "0001e" gives "?"; an empty id also gives "?".
  const Case cases[] = {{u"0002E", u"ERROR"}, {u"1234W", u"WARNING"}, {u"0001I", u"INFO"},
                        {u"0001e", u"?"},     {u"", u"?"},            {u"0001X", u"?"}};
  for (const Case& c : cases) {
    EXPECT_EQ(systemMessageType(UnicodeString(c.id)), UnicodeString(c.type));
  }
}

TEST(SystemMessageTest, ReplyDocument) {
  // An empty inbound text leaves out INBOUND_UMF, and the ID element holds the id behind the fixed
  // prefix.
  EXPECT_EQ(buildSystemMessageReply(UnicodeString(u"0002E"), UnicodeString()),
            UnicodeString(u"<SYSTEM_MESSAGES><SYSTEM_MESSAGE type=\"ERROR\"><ID>VKRZO0002E</ID>"
                          u"</SYSTEM_MESSAGE></SYSTEM_MESSAGES>"));
  // Inbound text is stored as element text, so "<", ">" and "&" are escaped while quotes stay as
  // they are.
  EXPECT_EQ(buildSystemMessageReply(UnicodeString(u"0003W"), UnicodeString(u"<UMF a=\"1\">x & y</UMF>")),
            UnicodeString(u"<SYSTEM_MESSAGES><INBOUND_UMF>&lt;UMF a=\"1\"&gt;x &amp; y&lt;/UMF&gt;</INBOUND_UMF>"
                          u"<SYSTEM_MESSAGE type=\"WARNING\"><ID>VKRZO0003W</ID></SYSTEM_MESSAGE>"
                          u"</SYSTEM_MESSAGES>"));
}

}  // namespace
}  // namespace nlx
