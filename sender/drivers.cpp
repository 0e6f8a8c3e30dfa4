/*
 * Keeps one registry for source drivers and one for output drivers, each a vector of order and
 * driver pairs sorted by order. Registering inserts a driver after any others of equal order.
 * Creating a transport asks each driver in turn whether it accepts the URI, calls create on the
 * first that does, and throws when none does.
 */
#include "sender/drivers.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "foundation/exception.h"
#include "foundation/uri.h"

namespace nlx {

namespace {

// Pairs of order and driver, kept sorted by order; nothing here deletes the driver pointers.
template <class Driver>
using Registry = std::vector<std::pair<int, Driver*>>;

// Created on first use, so registration from any static initialiser works.
Registry<SourceNodeDriver>& sourceDrivers() {
  static Registry<SourceNodeDriver> registry;
  return registry;
}

Registry<OInterfaceDriver>& outputDrivers() {
  static Registry<OInterfaceDriver> registry;
  return registry;
}

template <class Driver>
void insertInOrder(Registry<Driver>& registry, Driver* driver, int order) {
  // upper_bound places the new driver after every entry of equal order, so equal orders keep
  // registration order. For example, orders 1,3,3 plus a new 3 give 1,3,3,3, with the new one
  // last.
  auto position = std::upper_bound(registry.begin(), registry.end(), order,
                                   [](int o, const std::pair<int, Driver*>& entry) { return o < entry.first; });
  registry.insert(position, {order, driver});
}

template <class Driver>
Driver* findDriver(Registry<Driver>& registry, const UnicodeString& uri) {
  // A linear scan: the first accepting driver wins, so a lower order takes precedence when two
  // drivers accept the same URI.
  for (auto& [order, driver] : registry) {
    if (driver->accepts(uri)) return driver;
  }
  return nullptr;
}

}  // namespace

void registerSourceDriver(SourceNodeDriver* driver, int order) { insertInOrder(sourceDrivers(), driver, order); }

void registerOutputDriver(OInterfaceDriver* driver, int order) { insertInOrder(outputDrivers(), driver, order); }

bool uriSchemeIsOneOf(const UnicodeString& uri, const std::vector<const char16_t*>& schemes) {
  const Uri parsed(uri);
  return std::any_of(schemes.begin(), schemes.end(),
                     [&](const char16_t* scheme) { return parsed.scheme == UnicodeString(scheme); });
}

SourceNode* createSourceNode(const UnicodeString& uri, ZMBBus* bus) {
  if (SourceNodeDriver* driver = findDriver(sourceDrivers(), uri)) return driver->create(uri, bus);
  // The message shows the URI as Uri::loggedText gives it, not the raw argument.
  throw makeException(u"1816E", u"No driver for zmb source url [{0}]", {Uri(uri).loggedText()}, 0, 4);
}

OInterface* createOutputInterface(const UnicodeString& uri) {
  if (OInterfaceDriver* driver = findDriver(outputDrivers(), uri)) return driver->create(uri);
  // This message carries no URI and no arguments.
  throw makeException(u"1817E", u"No driver for url", {}, 0, 4);
}

}  // namespace nlx
