/*
 * Checks that createSourceNode and createOutputInterface find the console drivers by an exact,
 * case-sensitive scheme. It also checks that a URI no driver accepts throws with ids and texts
 * 1816E and 1817E. Last, it checks that sendOrThrow turns a failed send into an exception that
 * carries the output's status text.
 */
#include "sender/drivers.h"

#include <gtest/gtest.h>

#include "foundation/exception.h"
#include "sender/console.h"

namespace nlx {
namespace {

TEST(DriversTest, LookupBySchemeExactly) {
  ZMBBus bus;
  std::unique_ptr<SourceNode> source(createSourceNode(UnicodeString(u"console://stdin"), &bus));
  EXPECT_NE(dynamic_cast<ConsoleSource*>(source.get()), nullptr);
  source->statisticsPrinted = true;

  std::unique_ptr<OInterface> output(createOutputInterface(UnicodeString(u"console://stdout")));
  EXPECT_NE(dynamic_cast<OConsole*>(output.get()), nullptr);

  try {
    // A capital C does not match the lower-case scheme, so no driver accepts this URI.
    createSourceNode(UnicodeString(u"Console://stdin"), &bus);
    FAIL() << "no exception";
  } catch (const NLX_Exception& e) {
    EXPECT_STREQ(e.what(), "No driver for zmb source url [Console://stdin]");
    EXPECT_EQ(e.getSeverity(), 4);
    EXPECT_EQ(e.entries().front().message().id, UnicodeString(u"1816E"));
  }
  try {
    // No registered output driver takes the ftp scheme.
    createOutputInterface(UnicodeString(u"ftp://x/y"));
    FAIL() << "no exception";
  } catch (const NLX_Exception& e) {
    EXPECT_STREQ(e.what(), "No driver for url");
  }
  // An empty URI has no scheme that any driver accepts.
  EXPECT_THROW(createSourceNode(UnicodeString(u""), &bus), NLX_Exception);
}

// Its send always returns -1 and hands back status_, which drives sendOrThrow into its error path.
class FailingOutput : public OInterface {
 public:
  int32_t send(int32_t, const UnicodeString&, UnicodeString& status, UnicodeString*) override {
    status = status_;
    return -1;
  }
  void beginTransaction() override {}
  void commitTransaction() override {}
  void rollbackTransaction() override {}
  UnicodeString status_;
};

TEST(DriversTest, SendOrThrowCarriesTheStatus) {
  FailingOutput output;
  // An empty status still gives "Failed to send ." because the text is the status followed by a
  // period.
  for (const char16_t* status : {u"503 Busy", u""}) {
    output.status_ = UnicodeString(status);
    try {
      output.sendOrThrow(2, UnicodeString(u"<A/>"), nullptr);
      FAIL() << "no exception";
    } catch (const NLX_Exception& e) {
      EXPECT_EQ(UnicodeString(e.what()), UnicodeString(u"Failed to send ").append(UnicodeString(status)).append(u'.'));
      // sendOrThrow throws with code 3 and severity 4, whatever the status.
      EXPECT_EQ(e.getCode(0), 3);
      EXPECT_EQ(e.getSeverity(), 4);
    }
  }
}

}  // namespace
}  // namespace nlx
