#include "core/fatal.hpp"

#include <ostream>

namespace ossaria {

int fatal_stop(std::ostream& errors, std::string_view message, std::string_view reason) {
  errors << message << ": " << reason << std::endl;
  return FATAL_EXIT_STATUS;
}

}  // namespace ossaria
