#include "sender/console.h"


#include "foundation/text.h"
#include "foundation/xml_document.h"
#include "foundation/port/standard_streams.h"
#include "sender/drivers.h"
#include "sender/xml_message.h"

namespace nlx {

namespace {

const char kMessageIdPrefix[] = "VKRZO";
constexpr size_t kInputBlockSize = 64 * 1024;

DriverRegistration<SourceDriverOf<ConsoleSource>> consoleDriver{driverorder::CONSOLE, u"console"};
DriverRegistration<OutputDriverOf<OConsole>> oconsoleDriver{driverorder::OCONSOLE, u"console"};


// Adds the reply body of a settled message, serialised as UTF-8, when it is a document.
void addReplyBody(const MessageImp& message, std::string& lines) {
  const auto* reply = dynamic_cast<const CXMLMessage*>(message.replyBody());
  if (reply == nullptr) return;
  std::string text;
  reply->document().serializeUtf8(nullptr, text);
  lines += text.c_str();
  lines += '\n';
}

}  // namespace

ConsoleSource::ConsoleSource(ZMBBus* bus, const Uri& uri)
    : SourceNode(bus, uri), input_(pollingBlockSource(0, [this] { return this->bus()->isRunning(); }), kInputBlockSize) {}

int32_t ConsoleSource::readRecord(std::string& record) {
  switch (input_.readLine(record)) {
    case LineReader::Status::EndOfInput:
      return readcode::END_OF_INPUT;
    case LineReader::Status::Interrupted:
      return readcode::NOTHING_NOW;
    case LineReader::Status::Line:
    case LineReader::Status::TooLong:  // never parses: settled as bad XML
      break;
  }
  trimTrailing(record);
  return readcode::RECORD;
}

uint64_t ConsoleSource::processCompleted() {
  // Standard error is unbuffered: a write per line would be a system call
  // per message.
  struct Flush {
    std::string& lines;
    ~Flush() {
      if (lines.empty()) return;
      writeStandardStream(stderr, lines);
      lines.clear();
    }
  } flush{outcomes_};
  return SourceNode::processCompleted();
}

int32_t ConsoleSource::acknowledge(MessagePtr& message) {
  switch (message->getResult()) {
    case result::PROCESSED:
      outcomes_ += "Message Processing was successful\n";
      addReplyBody(*message, outcomes_);
      break;
    case result::PROCESSED_WITH_INFO:
      outcomes_ += "Message Processing was partially successful\n";
      addReplyBody(*message, outcomes_);
      break;
    case result::UNHANDLED:
      outcomes_ += "Message Unhandled\n";
      break;
    case result::FAILED:
      outcomes_ += "Message Processing FAILED\n";
      break;
    case result::RETRY:
      outcomes_ += "Please retry request\n";
      break;
    default:
      break;
  }
  return 1;
}

OConsole::OConsole(const Uri&) {}

int32_t OConsole::send(int32_t, const UnicodeString& text, UnicodeString&, UnicodeString* reply) {
  if (reply != nullptr) reply->remove();
  UnicodeString trimmed(text);
  stripTrailingBlanks(trimmed);
  std::string line = toNarrowString(trimmed);
  line += '\n';
  // The line is flushed, handed to the system, before the message counts as
  // sent: a line still in this process's buffer would be lost with the
  // process. Into a pipe or a socket it is delivered only once the reader
  // has taken it (lastSendMark).
  if (!writeStandardStream(stdout, line, &lastMark_)) throwFailedSend(UnicodeString(u"stdout"));
  return 0;
}

void OConsole::confirmDelivered() {
  if (standardOutputReader().lostAny()) throwFailedSend(UnicodeString(u"stdout"));
}

UnicodeString systemMessageType(const UnicodeString& messageId) {
  if (messageId.isEmpty()) return UnicodeString(u"?");
  switch (messageId.charAt(messageId.length() - 1)) {
    case u'E': return UnicodeString(u"ERROR");
    case u'W': return UnicodeString(u"WARNING");
    case u'I': return UnicodeString(u"INFO");
    default: return UnicodeString(u"?");
  }
}

UnicodeString buildSystemMessageReply(const UnicodeString& messageId, const UnicodeString& inbound) {
  CXMLDocument document;
  xercesc::DOMElement* root = document.setChildText(nullptr, "SYSTEM_MESSAGES", "", false);
  if (!inbound.isEmpty()) {
    xercesc::DOMElement* umf = appendElement(root, "INBOUND_UMF");
    setNodeText(umf, inbound);
  }
  xercesc::DOMElement* systemMessage = appendElement(root, "SYSTEM_MESSAGE");
  setElementAttribute(systemMessage, "type", toNarrowString(systemMessageType(messageId)));
  xercesc::DOMElement* id = appendElement(systemMessage, "ID");
  setNodeText(id, UnicodeString(kMessageIdPrefix).append(messageId));
  UnicodeString reply;
  document.serialize(nullptr, reply);
  return reply;
}

}  // namespace nlx
