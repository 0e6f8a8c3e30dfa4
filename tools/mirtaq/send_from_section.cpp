#include "tools/mirtaq/send_from_section.h"

#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "access/mq/queue.h"
#include "foundation/text.h"
#include "foundation/ucstring.h"
#include "foundation/port/stop_request.h"
#include "tools/mirtaq/line_input.h"
#include "tools/mirtaq/operations.h"
#include "tools/params/ini_store.h"
#include "tools/params/store_settings.h"

namespace nlx::mirtaq {

namespace {

constexpr uint32_t kNoLimit = std::numeric_limits<uint32_t>::max();
// While every queue is full and nothing else pauses, a round of depth
// inquiries waits this long before the next, so that waiting costs no core.
constexpr int32_t kFullRoundWaitMs = 10;

struct Target {
  std::unique_ptr<CZMBMQ> queue;
  // The queue's own name (for Message Queuing its path) as the reports show
  // it: its control characters escaped.
  std::string name;
  // Records this run sent to the queue.
  unsigned long sent = 0;
};

// The parameter `name` of `section`, or null when the store has none.
const ZMBParameter* lookUp(CZMBParameterStore& store, const UnicodeString& section, const UnicodeString& name) {
  return store.findParameter(makeParameterKey(section, name, false));
}

void reportSent(const std::vector<Target>& targets, std::FILE* errors) {
  for (const Target& target : targets) std::fprintf(errors, "Sent %lu records to %s\n", target.sent, target.name.c_str());
}

}  // namespace

int sendFromSection(const std::string& section, int32_t count, int32_t pause, int32_t priority, int32_t expire,
                    std::FILE* in, std::FILE* errors) {
  std::string iniPath;
  getConfigFileName(iniPath);
  CZMBParameterINIStore store(iniPath.c_str(), UnicodeString(), nullptr, 0);
  store.load();

  const UnicodeString sectionName = UCString(section);
  std::vector<Target> targets;
  for (int32_t i = 0;; ++i) {
    const UnicodeString key = UnicodeString(u"QOut") + toUString(i);
    const ZMBParameter* found = lookUp(store, sectionName, key);
    if (found == nullptr) found = lookUp(store, UnicodeString(u"*"), key);
    if (found == nullptr) break;
    UnicodeString name = found->effectiveText();
    name.trim();
    Target target;
    target.queue.reset(CZMBMQ::create(name, UnicodeString()));
    target.queue->OpenQueue(queueaccess::SEND);
    target.name = escapeControlCharacters(toNarrowString(target.queue->GetQueueName()));
    targets.push_back(std::move(target));
  }
  if (targets.empty()) {
    std::fprintf(errors, "ERROR: Section [%s] of %s names no queue (QOut0 is missing).\n",
                 escapeControlCharacters(section).c_str(), escapeControlCharacters(iniPath).c_str());
    return 255;
  }

  const UnicodeString limitSection = section == "*" ? UnicodeString(store.currentSection()) : sectionName;
  auto limit = [&](const char16_t* name) -> const ZMBParameter* { return lookUp(store, limitSection, name); };
  const ZMBParameter* parameter = limit(u"MessageCountMax");
  const uint32_t messageCountMax = parameter != nullptr ? parseUnsigned(parameter->effectiveText()) : kNoLimit;
  parameter = limit(u"FullCountMax");
  const uint32_t fullCountMax = parameter != nullptr ? parseUnsigned(parameter->effectiveText()) : kNoLimit;
  parameter = limit(u"FullPause");
  const int32_t fullPause = parameter != nullptr ? parseInt(parameter->effectiveText()) : 0;
  parameter = limit(u"SkipCount");
  const int32_t skipCount = parameter != nullptr ? parseInt(parameter->effectiveText()) : -1;

  LineInput input(in, stopDescriptor());
  std::string line;
  int32_t skipped = 0;
  size_t index = 0;
  uint32_t fullAttempts = 0;
  int status = 0;
  for (;;) {
    const LineInput::Read read = input.next(line);
    if (read == LineInput::Read::End) {
      if (input.error() != 0) {
        reportInputError(input.error(), errors);
        status = 1;
      }
      break;
    }
    if (skipped < skipCount) {
      ++skipped;
      if (skipped % 10000 == 1) std::fprintf(errors, "Skipped %li records of %li\n", long{skipped}, long{skipCount});
      continue;
    }
    if (read == LineInput::Read::TooLong) {
      std::fprintf(errors, "ERROR: A line is longer than %zu bytes; nothing more was sent.\n", LineInput::kMaxLineBytes);
      status = 1;
      break;
    }
    const UnicodeString text = UCString(line);
    bool sent = false;
    size_t fullInRound = 0;
    while (!sent) {
      Target& target = targets[index];
      const uint32_t depth = static_cast<uint32_t>(target.queue->GetMessageCount());
      bool paused = false;
      if (depth < messageCountMax || messageCountMax == kNoLimit) {
        if (sendRecord(*target.queue, text, priority, expire) != queueresult::OK) {
          std::fprintf(errors, "ERROR: A record could not be sent to %s; nothing more was sent.\n",
                       target.name.c_str());
          status = 1;
          break;
        }
        ++target.sent;
        sent = true;
        fullAttempts = 0;
        fullInRound = 0;
      } else {
        // Held at its top: counting on would start over from 0.
        if (fullAttempts < kNoLimit) ++fullAttempts;
        ++fullInRound;
        if (stopRequested() && fullAttempts >= targets.size()) {
          // Stopped, and a whole round found every queue full: the records
          // taken and not sent are counted and reported, not waited for.
          unsigned long long unsent = 1;
          while (input.next(line) != LineInput::Read::End) ++unsent;
          std::fprintf(errors, "ERROR: Stopped while every queue was full; %llu records read were not sent.\n",
                       unsent);
          status = 1;
          break;
        }
      }
      if (fullAttempts >= fullCountMax && fullCountMax != kNoLimit) {
        std::fprintf(errors, "Pausing %lims during message saturation.\n", long{fullPause});
        reportSent(targets, errors);
        pauseFor(fullPause);
        // A FullPause of 0 or less pauses nothing: the round wait below
        // still applies, or a saturated queue is polled without a break.
        paused = fullPause > 0;
      }
      pauseFor(pause);
      if (!paused && pause <= 0 && fullInRound >= targets.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kFullRoundWaitMs));
        fullInRound = 0;
      }
      index = (index + 1) % targets.size();
    }
    if (status != 0) break;
    if (countDown(count)) break;
  }
  std::fputs("Final stats.\n", errors);
  reportSent(targets, errors);
  return status;
}

}  // namespace nlx::mirtaq
