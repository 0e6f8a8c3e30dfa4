#pragma once
// Transport drivers: process-wide singletons that say whether they accept a
// URI and create its transport. Sources and outputs have registries of their
// own; a lookup asks the drivers in registration order and the first that
// accepts creates the transport.

#include <initializer_list>
#include <memory>
#include <vector>

#include <unicode/unistr.h>

#include "sender/bus.h"
#include "sender/output.h"
#include "sender/source_node.h"

namespace nlx {

class SourceNodeDriver {
 public:
  virtual ~SourceNodeDriver() = default;
  virtual bool accepts(const UnicodeString& uri) = 0;
  virtual SourceNode* create(const UnicodeString& uri, ZMBBus* bus) = 0;
};

class OInterfaceDriver {
 public:
  virtual ~OInterfaceDriver() = default;
  virtual bool accepts(const UnicodeString& uri) = 0;
  virtual OInterface* create(const UnicodeString& uri) = 0;
};

// The place of each driver in its registry, whatever order the static
// initialisers of the program happen to run in.
namespace driverorder {
inline constexpr int FILE = 1, OFILE = 2, HTTP = 3, OHTTP = 4, CONSOLE = 5, OCONSOLE = 6, MQ = 7, OMQ = 8,
                     CARVEX = 9, MSSQL = 10, ORACLE = 11, ODB = 12;
}  // namespace driverorder

void registerSourceDriver(SourceNodeDriver* driver, int order);
void registerOutputDriver(OInterfaceDriver* driver, int order);

// The source of the first driver accepting `uri`; throws 1816E when none does.
SourceNode* createSourceNode(const UnicodeString& uri, ZMBBus* bus);
// The output of the first driver accepting `uri`; throws 1817E when none does.
OInterface* createOutputInterface(const UnicodeString& uri);

// A driver accepting the given schemes exactly (case matters).
template <class Base>
class SchemeDriver : public Base {
 public:
  template <class... Schemes>
  explicit SchemeDriver(Schemes... schemes) : schemes_{schemes...} {}
  bool accepts(const UnicodeString& uri) override;

 private:
  std::vector<const char16_t*> schemes_;
};

// A source driver creating `Source(bus, Uri)`.
template <class Source>
class SourceDriverOf : public SchemeDriver<SourceNodeDriver> {
 public:
  using SchemeDriver::SchemeDriver;
  SourceNode* create(const UnicodeString& uri, ZMBBus* bus) override { return new Source(bus, Uri(uri)); }
};

// An output driver creating `Output(Uri)`.
template <class Output>
class OutputDriverOf : public SchemeDriver<OInterfaceDriver> {
 public:
  using SchemeDriver::SchemeDriver;
  OInterface* create(const UnicodeString& uri) override { return new Output(Uri(uri)); }
};

inline void registerDriver(SourceNodeDriver* driver, int order) { registerSourceDriver(driver, order); }
inline void registerDriver(OInterfaceDriver* driver, int order) { registerOutputDriver(driver, order); }

// The one driver of a transport, registered at `order` in the registry of
// its kind when it is built. Defined as a static object in the transport's
// own file, so that linking the transport registers it:
//   DriverRegistration<SourceDriverOf<FileSource>> fileDriver{driverorder::FILE, u"file"};
template <class Driver>
class DriverRegistration {
 public:
  template <class... Schemes>
  explicit DriverRegistration(int order, Schemes... schemes) : driver_(schemes...) {
    registerDriver(&driver_, order);
  }
  DriverRegistration(const DriverRegistration&) = delete;
  DriverRegistration& operator=(const DriverRegistration&) = delete;

 private:
  Driver driver_;
};

bool uriSchemeIsOneOf(const UnicodeString& uri, const std::vector<const char16_t*>& schemes);

template <class Base>
bool SchemeDriver<Base>::accepts(const UnicodeString& uri) {
  return uriSchemeIsOneOf(uri, schemes_);
}

}  // namespace nlx
