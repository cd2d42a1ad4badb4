#pragma once
// The service's failure kinds. Every message is a complete sentence shown to the user as is,
// except MissingField, whose text is the missing member's name in single quotes.

#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
};

// A check failed; the text is the user-facing sentence.
class ValidationError : public Error {
 public:
  using Error::Error;
};

// A required member is absent.
class MissingField : public Error {
 public:
  explicit MissingField(std::string_view field) : Error("'" + std::string(field) + "'") {}
};

// A value has the wrong type.
class TypeError : public Error {
 public:
  using Error::Error;
};

// The operating system refused a file or device operation; the text is the system's own.
class IoError : public Error {
 public:
  using Error::Error;
};

// Input nested deeper than the readers accept.
class TooDeepError : public Error {
 public:
  using Error::Error;
};

}  // namespace corvane
