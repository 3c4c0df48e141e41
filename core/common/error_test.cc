/*
 * Checks the text of every error variant. The first test pairs each Error factory, including
 * wrapped transaction, storage and query errors, with the exact string to_text gives: a category
 * prefix and then the inner message. The other two tests cover QueryError::render. It prints a
 * header from kind and message. When both a span and a source are set, it adds a location line,
 * the source line in a numbered gutter and carets under the span. A help note is optional.
 */
#include "core/common/error.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Wrapped errors nest their texts: a storage corruption reads as the storage prefix, then its own
// kind, then the detail.
TEST(ErrorTest, Texts) {
  // Each Error sits beside its expected text so that one loop checks them all.
  const struct {
    Error error;
    const char* text;
  } cases[] = {
      {Error::node_not_found(NodeId(7)), "Node not found: 7"},
      {Error::edge_not_found(EdgeId(3)), "Edge not found: 3"},
      {Error::property_not_found("age"), "Property not found: age"},
      {Error::label_not_found("Person"), "Label not found: Person"},
      {Error::type_mismatch("Int64", "String"), "Type mismatch: expected Int64, found String"},
      {Error::invalid_value("bad"), "Invalid value: bad"},
      {Error::transaction(TransactionError::aborted()), "Transaction error: Transaction aborted"},
      {Error::transaction(TransactionError::conflict()), "Transaction error: Transaction conflict"},
      {Error::transaction(TransactionError::write_conflict("x")), "Transaction error: Write conflict: x"},
      {Error::transaction(TransactionError::deadlock()), "Transaction error: Deadlock detected"},
      {Error::transaction(TransactionError::timeout()), "Transaction error: Transaction timeout"},
      {Error::transaction(TransactionError::read_only()), "Transaction error: Cannot write in read-only transaction"},
      {Error::transaction(TransactionError::invalid_state("Transaction not found")),
       "Transaction error: Invalid transaction state: Transaction not found"},
      {Error::storage(StorageError::corruption("WAL checksum mismatch")),
       "Storage error: Storage corruption: WAL checksum mismatch"},
      {Error::storage(StorageError::full()), "Storage error: Storage is full"},
      {Error::storage(StorageError::invalid_wal_entry("x")), "Storage error: Invalid WAL entry: x"},
      {Error::storage(StorageError::recovery_failed("x")), "Storage error: Recovery failed: x"},
      {Error::storage(StorageError::checkpoint_failed("x")), "Storage error: Checkpoint failed: x"},
      {Error::query(QueryError(QueryErrorKind::Semantic, "Undefined variable: x")),
       "Query error: semantic error: Undefined variable: x"},
      {Error::serialization("truncated"), "Serialization error: truncated"},
      {Error::io(std::make_error_code(std::errc::no_such_file_or_directory)), "I/O error: No such file or directory"},
      {Error::internal("Missing parameter: $x"), "Internal error: Missing parameter: $x"},
      {Error::interrupted(), "Interrupted"},
      {Error::timed_out(1.5), "Timed out after 1.5 s"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(test_case.error.to_text(), test_case.text);
  }
}

// The span reads as start offset, end offset, line and column. Offsets 9 to 15 cover "RETURN", and
// column 10 is offset 9 counted from one.
TEST(QueryErrorTest, RendersTheOffendingLineWithCarets) {
  const QueryError error = QueryError(QueryErrorKind::Syntax, "Expected RParen")
                               .with_span({9, 15, 1, 10})
                               .with_source("MATCH (n RETURN n");
  // Traced output: the header, then "-->" with line:column, an empty gutter, the source after " 1
  // | ", and a caret row. That row holds one separating space, nine padding spaces for column 10
  // and six carets for bytes 9 to 14.
  EXPECT_EQ(error.render(),
            "syntax error: Expected RParen\n"
            "  --> query:1:10\n"
            "   |\n"
            " 1 | MATCH (n RETURN n\n"
            "   |          ^^^^^^");
  // to_text of a query error embeds the whole multi-line render after its prefix.
  EXPECT_EQ(Error::query(error).to_text(), "Query error: " + error.render());
}

// Without either a span or a source, render gives the header alone. A help note follows after an
// empty gutter line.
TEST(QueryErrorTest, RenderingEdgeCases) {
  const struct {
    QueryError error;
    const char* text;
  } cases[] = {
      {QueryError(QueryErrorKind::Lexer, "m"), "lexer error: m"},
      {QueryError(QueryErrorKind::Optimization, "m").with_span({0, 1, 1, 1}), "optimization error: m"},
      {QueryError(QueryErrorKind::Execution, "m").with_source("x"), "execution error: m"},
      {QueryError(QueryErrorKind::Semantic, "m").with_help("try this"),
       "semantic error: m\n   |\n  help: try this"},
      // A line beyond the source keeps the location and goes on to the help.
      {QueryError(QueryErrorKind::Syntax, "m").with_span({0, 1, 3, 1}).with_source("a\nb").with_help("h"),
       "syntax error: m\n  --> query:3:1\n   |\n  help: h"},
      // A zero-length span keeps the spaces of the caret line.
      {QueryError(QueryErrorKind::Syntax, "m").with_span({2, 2, 1, 3}).with_source("abc"),
       "syntax error: m\n  --> query:1:3\n   |\n 1 | abc\n   |   "},
      // Carriage returns before line feeds are not shown.
      {QueryError(QueryErrorKind::Syntax, "m").with_span({5, 6, 2, 1}).with_source("abc\r\nxyz\r\n"),
       "syntax error: m\n  --> query:2:1\n   |\n 2 | xyz\n   | ^"},
      // Line 0 is read as line 1.
      {QueryError(QueryErrorKind::Syntax, "m").with_span({0, 1, 0, 1}).with_source("abc"),
       "syntax error: m\n  --> query:0:1\n   |\n 0 | abc\n   | ^"},
      // The gutter stays three spaces wide for long line numbers.
      {QueryError(QueryErrorKind::Syntax, "m").with_span({20, 21, 11, 1}).with_source("\n\n\n\n\n\n\n\n\n\nabc"),
       "syntax error: m\n  --> query:11:1\n   |\n 11 | abc\n   | ^"},
  };
  // These cases call render directly, so no "Query error: " prefix appears.
  for (const auto& test_case : cases) {
    EXPECT_EQ(test_case.error.render(), test_case.text);
  }
}

}  // namespace
}  // namespace velmora
