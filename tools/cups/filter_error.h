// The one failure of the filter: a message for the ERROR: line, after which the job ends with exit 1.
#pragma once

#include <stdexcept>
#include <string>

namespace tessera::cups {

class FilterError : public std::runtime_error {
  public:
    explicit FilterError(const std::string &message) : std::runtime_error(message) {}
};

} // namespace tessera::cups
