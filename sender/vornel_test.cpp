#include "sender/vornel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/exception.h"
#include "foundation/testing/capture_logger.h"
#include "foundation/xml_parser.h"
#include "sender/drivers.h"
#include "sender/xml_message.h"

namespace nlx {
namespace {

std::vector<std::string> outputCalls;

// An output whose unit of work cannot begin; it records what was asked of it.
class BeginFailsOutput : public OInterface {
 public:
  int32_t send(int32_t, const UnicodeString&, UnicodeString&, UnicodeString*) override {
    outputCalls.push_back("send");
    return 0;
  }
  void beginTransaction() override {
    outputCalls.push_back("begin");
    throw NLX_Exception("", UnicodeString(u"cannot begin"), 0, 4);
  }
  void commitTransaction() override { outputCalls.push_back("commit"); }
  void rollbackTransaction() override { outputCalls.push_back("rollback"); }
};

class BeginFailsDriver : public SchemeDriver<OInterfaceDriver> {
 public:
  using SchemeDriver::SchemeDriver;
  OInterface* create(const UnicodeString&) override { return new BeginFailsOutput; }
};

DriverRegistration<BeginFailsDriver> beginFailsDriver{100, u"beginfails"};

// A begin that fails is rolled back as a failed send is, and ends the run
// with the message unsent.
TEST(VornelTest, AFailedBeginRollsBackAndEndsTheRun) {
  outputCalls.clear();
  testing::CaptureLogger logger;
  ZMBBus bus;
  Vornel vornel(&bus, UnicodeString(u"beginfails://x"), false);
  std::string text = "<A/>";
  UntrustedXmlParser parser;
  MessagePtr message(new MessageImp(std::make_unique<CXMLMessage>(text, UnicodeString(), parser)));
  MessagePtr held = message;  // the bus takes the reference it is given
  bus.publish(message, 1);
  std::thread output([&] { vornel.run(); });
  output.join();
  EXPECT_TRUE(vornel.failure());
  EXPECT_EQ(outputCalls, (std::vector<std::string>{"begin", "rollback"}));
  EXPECT_FALSE(bus.isRunning());
  EXPECT_EQ(held->getResult(), result::UNHANDLED);
}

}  // namespace
}  // namespace nlx
