#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "core/common/ids.h"

namespace velmora {

enum class TransactionErrorKind : uint8_t {
  Aborted = 0,
  Conflict,
  WriteConflict,
  Deadlock,
  Timeout,
  ReadOnly,
  InvalidState,
};

// Why a transaction operation failed. WriteConflict and InvalidState carry a text.
class TransactionError {
 public:
  static TransactionError aborted() { return TransactionError(TransactionErrorKind::Aborted); }
  static TransactionError conflict() { return TransactionError(TransactionErrorKind::Conflict); }
  static TransactionError write_conflict(std::string detail) {
    return TransactionError(TransactionErrorKind::WriteConflict, std::move(detail));
  }
  static TransactionError deadlock() { return TransactionError(TransactionErrorKind::Deadlock); }
  static TransactionError timeout() { return TransactionError(TransactionErrorKind::Timeout); }
  static TransactionError read_only() { return TransactionError(TransactionErrorKind::ReadOnly); }
  static TransactionError invalid_state(std::string detail) {
    return TransactionError(TransactionErrorKind::InvalidState, std::move(detail));
  }

  TransactionErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "Transaction aborted", "Write conflict: ...", "Invalid transaction state: ...".
  std::string to_text() const;

 private:
  explicit TransactionError(TransactionErrorKind kind, std::string detail = {})
      : kind_(kind), detail_(std::move(detail)) {}

  TransactionErrorKind kind_;
  std::string detail_;
};

enum class StorageErrorKind : uint8_t {
  Corruption = 0,
  Full,
  InvalidWalEntry,
  RecoveryFailed,
  CheckpointFailed,
};

// Why the storage or its log failed. Every kind but Full carries a text.
class StorageError {
 public:
  static StorageError corruption(std::string detail) {
    return StorageError(StorageErrorKind::Corruption, std::move(detail));
  }
  static StorageError full() { return StorageError(StorageErrorKind::Full); }
  static StorageError invalid_wal_entry(std::string detail) {
    return StorageError(StorageErrorKind::InvalidWalEntry, std::move(detail));
  }
  static StorageError recovery_failed(std::string detail) {
    return StorageError(StorageErrorKind::RecoveryFailed, std::move(detail));
  }
  static StorageError checkpoint_failed(std::string detail) {
    return StorageError(StorageErrorKind::CheckpointFailed, std::move(detail));
  }

  StorageErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // "Storage corruption: ...", "Storage is full", ...
  std::string to_text() const;

 private:
  explicit StorageError(StorageErrorKind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

  StorageErrorKind kind_;
  std::string detail_;
};

enum class QueryErrorKind : uint8_t { Lexer = 0, Syntax, Semantic, Optimization, Execution };

// "lexer error", "syntax error", "semantic error", "optimization error", "execution error".
std::string_view query_error_kind_text(QueryErrorKind kind);

// A stretch of query text: byte offsets [start, end), and the 1-based line and
// column of `start` (columns count characters).
struct SourceSpan {
  size_t start = 0;
  size_t end = 0;
  uint32_t line = 1;
  uint32_t column = 1;

  friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

// A diagnostic about a query, located in its text when the producer knows where.
class QueryError {
 public:
  QueryError(QueryErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  QueryError& with_span(SourceSpan span) & {
    span_ = span;
    return *this;
  }
  QueryError&& with_span(SourceSpan span) && { return std::move(with_span(span)); }
  QueryError& with_source(std::string source) & {
    source_ = std::move(source);
    return *this;
  }
  QueryError&& with_source(std::string source) && { return std::move(with_source(std::move(source))); }
  QueryError& with_help(std::string help) & {
    help_ = std::move(help);
    return *this;
  }
  QueryError&& with_help(std::string help) && { return std::move(with_help(std::move(help))); }

  QueryErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const std::optional<SourceSpan>& span() const { return span_; }
  const std::optional<std::string>& source() const { return source_; }
  const std::optional<std::string>& help() const { return help_; }

  // The multi-line diagnostic: "syntax error: Expected RParen", the location,
  // the offending source line with a caret line under the span, and the help.
  std::string render() const;

 private:
  QueryErrorKind kind_;
  std::string message_;
  std::optional<SourceSpan> span_;
  std::optional<std::string> source_;
  std::optional<std::string> help_;
};

enum class ErrorKind : uint8_t {
  NodeNotFound = 0,
  EdgeNotFound,
  PropertyNotFound,
  LabelNotFound,
  TypeMismatch,
  InvalidValue,
  Transaction,
  Storage,
  Query,
  Serialization,
  Io,
  Internal,
  // Long work stopped on request (Ctrl-C, a call to cancel) or at its deadline.
  Interrupted,
  TimedOut,
  // A write to a database on disk after it was closed.
  Closed,
};

// The one error type of every fallible operation. Errors are values: they are
// returned, never thrown, and finally turned into text.
class Error {
 public:
  static Error node_not_found(NodeId id) { return Error(ErrorKind::NodeNotFound, id.value); }
  static Error edge_not_found(EdgeId id) { return Error(ErrorKind::EdgeNotFound, id.value); }
  static Error property_not_found(std::string name) { return Error(ErrorKind::PropertyNotFound, std::move(name)); }
  static Error label_not_found(std::string name) { return Error(ErrorKind::LabelNotFound, std::move(name)); }
  static Error type_mismatch(std::string expected, std::string found) {
    return Error(ErrorKind::TypeMismatch, TypeMismatchDetail{std::move(expected), std::move(found)});
  }
  static Error invalid_value(std::string detail) { return Error(ErrorKind::InvalidValue, std::move(detail)); }
  static Error transaction(TransactionError error) { return Error(ErrorKind::Transaction, std::move(error)); }
  static Error storage(StorageError error) { return Error(ErrorKind::Storage, std::move(error)); }
  static Error query(QueryError error) { return Error(ErrorKind::Query, std::move(error)); }
  static Error serialization(std::string detail) { return Error(ErrorKind::Serialization, std::move(detail)); }
  // An operating-system failure; the text is the system's description of `code`.
  static Error io(std::error_code code);
  static Error io(std::string description) { return Error(ErrorKind::Io, std::move(description)); }
  static Error internal(std::string detail) { return Error(ErrorKind::Internal, std::move(detail)); }
  // "Interrupted" and "Timed out after 1.5 s": the work stopped and undid its changes.
  static Error interrupted() { return Error(ErrorKind::Interrupted, std::string()); }
  static Error timed_out(double seconds);
  // "Database is closed".
  static Error closed() { return Error(ErrorKind::Closed, std::string()); }

  ErrorKind kind() const { return kind_; }

  // The payload of the matching kinds; nullptr otherwise.
  const TransactionError* transaction_error() const { return std::get_if<TransactionError>(&payload_); }
  const StorageError* storage_error() const { return std::get_if<StorageError>(&payload_); }
  const QueryError* query_error() const { return std::get_if<QueryError>(&payload_); }
  // The text of the text-carrying kinds (PropertyNotFound, InvalidValue, Io, ...).
  const std::string* detail() const { return std::get_if<std::string>(&payload_); }

  // "Node not found: 7", "Query error: " + the query error's rendering, ...
  std::string to_text() const;

 private:
  struct TypeMismatchDetail {
    std::string expected;
    std::string found;
  };
  using Payload = std::variant<uint64_t, std::string, TypeMismatchDetail, TransactionError, StorageError, QueryError>;

  Error(ErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  ErrorKind kind_;
  Payload payload_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> failure(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace velmora
