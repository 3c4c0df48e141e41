/*
 * Converts an operator failure to the system Error; Execution, and Failed without a stored Error,
 * both end as Internal with the message.
 */
#include "core/execution/operator_error.h"

namespace velmora {

Error OperatorError::to_error() const {
  switch (kind_) {
    case Kind::TypeMismatch:
      return Error::type_mismatch(message_, found_);
    case Kind::ColumnNotFound:
      return Error::invalid_value("Column not found: " + message_);
    case Kind::Execution:
      break;
    case Kind::Failed:
      if (error_) return *error_;
      break;
  }
  return Error::internal(message_);
}

}  // namespace velmora
