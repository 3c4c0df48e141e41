#include "adapters/query/gql/translator.h"

namespace velmora::gql {

Result<LogicalOperator> translate(std::string_view query) {
  return failure(Error::internal("Queries are not supported yet"));
}

}  // namespace velmora::gql
