/*
 * Builds and takes apart the text names of queues: format names to and from instance ids, checks
 * on path names, and the queue part of management object names.
 */
#include "platform/msgqueuing/queue_names.h"

#include "platform/msgqueuing/wide_text.h"

namespace nlx::msgqueuing {

namespace {

constexpr std::string_view kFormatPrefix = "INSTANCE=";
constexpr std::string_view kQueueObjectPrefix = "queue=";
constexpr std::string_view kThisMachine = ".";

}  // namespace

std::u16string formatNameOf(std::string_view instanceId) {
  std::string formatName(kFormatPrefix);
  formatName += instanceId;
  return toUtf16(formatName);
}

std::optional<std::string> instanceIdOf(std::string_view formatName) {
  // A bare "INSTANCE=" is rejected, so a returned id is never empty.
  if (!formatName.starts_with(kFormatPrefix) || formatName.size() == kFormatPrefix.size()) return std::nullopt;
  return std::string(formatName.substr(kFormatPrefix.size()));
}

HRESULT checkPathName(std::string_view pathName) {
  const std::size_t separator = pathName.find('\\');
  // Only the first backslash splits the name. For ".\orders" the separator is 1 and the name goes
  // on to the machine check; "\orders" and ".\" are illegal. The queue name may hold further
  // backslashes.
  if (separator == std::string_view::npos || separator == 0 || separator + 1 == pathName.size()) {
    return MQ_ERROR_ILLEGAL_QUEUE_PATHNAME;
  }
  return pathName.substr(0, separator) == kThisMachine ? MQ_OK : MQ_ERROR_MACHINE_NOT_FOUND;
}

bool isThisMachine(std::string_view machine) { return machine.empty() || machine == kThisMachine; }

std::optional<std::string_view> managedQueueFormatName(std::string_view objectName) {
  if (!objectName.starts_with(kQueueObjectPrefix)) return std::nullopt;
  // The result is a view into `objectName` and is valid only while that text lives.
  return objectName.substr(kQueueObjectPrefix.size());
}

}  // namespace nlx::msgqueuing
