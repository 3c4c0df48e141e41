#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/common/error.h"

namespace velmora {

// The failure of a physical operator. The result collector turns it into the
// system's Error.
class OperatorError {
 public:
  enum class Kind : uint8_t { TypeMismatch = 0, ColumnNotFound, Execution, Failed };

  static OperatorError type_mismatch(std::string expected, std::string found) {
    return OperatorError(Kind::TypeMismatch, std::move(expected), std::move(found));
  }
  static OperatorError column_not_found(std::string message) {
    return OperatorError(Kind::ColumnNotFound, std::move(message));
  }
  static OperatorError execution(std::string message) { return OperatorError(Kind::Execution, std::move(message)); }
  // A failure the store (or another part of the system) reported as an Error,
  // handed on as it is.
  static OperatorError failed(Error error) {
    OperatorError failure(Kind::Failed, error.to_text());
    failure.error_ = std::make_shared<const Error>(std::move(error));
    return failure;
  }

  Kind kind() const { return kind_; }
  // The message, or for TypeMismatch the expected text.
  const std::string& message() const { return message_; }
  const std::string& expected() const { return message_; }
  const std::string& found() const { return found_; }

  // TypeMismatch keeps its texts; ColumnNotFound becomes InvalidValue
  // "Column not found: " + message; Execution becomes Internal with the
  // message; Failed gives back its Error.
  Error to_error() const;

  friend bool operator==(const OperatorError&, const OperatorError&) = default;

 private:
  OperatorError(Kind kind, std::string message, std::string found = {})
      : kind_(kind), message_(std::move(message)), found_(std::move(found)) {}

  Kind kind_;
  std::string message_;
  std::string found_;
  std::shared_ptr<const Error> error_;
};

}  // namespace velmora
