#pragma once

#include <stdexcept>

// Raised by the string lists for an index without item.
class CInvalidArgException : public std::invalid_argument {
 public:
  CInvalidArgException() : std::invalid_argument("invalid argument") {}
};
