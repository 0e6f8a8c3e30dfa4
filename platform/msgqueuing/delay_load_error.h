#pragma once
// What a call of the message-queuing service raises when the service's
// shared object cannot be used: the structured-exception code that a
// delay-loaded library raises in that case, so that a caller can catch
// exactly the code it handles and let any other pass.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace nlx::msgqueuing {

// The shared object cannot be loaded.
constexpr std::uint32_t kModuleNotFound = 0xC06D007E;
// The shared object was loaded but does not export the function called.
constexpr std::uint32_t kProcedureNotFound = 0xC06D007F;

class DelayLoadError : public std::runtime_error {
 public:
  // `what` tells which file or function and the loader's reason.
  DelayLoadError(std::uint32_t code, const std::string& what);

  // kModuleNotFound or kProcedureNotFound.
  std::uint32_t code() const { return code_; }

 private:
  std::uint32_t code_;
};

}  // namespace nlx::msgqueuing
