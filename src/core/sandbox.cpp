#include "core/sandbox.hpp"

#include <filesystem>
#include <ostream>

namespace ossaria {

bool sandbox_wanted(const EnvironmentLookup& environment) {
  const auto value = environment(SANDBOX_VARIABLE);
  return !(value && value->native() == std::filesystem::path("off").native());
}

bool start_without_sandbox(std::ostream& errors, std::string_view reason) {
  errors << "ossaria: the game runs without the engine's sandbox: " << reason << " (" << SANDBOX_VARIABLE
         << "=off starts without it and says nothing)" << std::endl;
  return true;
}

}  // namespace ossaria
