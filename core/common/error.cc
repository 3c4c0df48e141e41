/*
 * Turns each error into text. The transaction and storage kinds map to fixed phrases, adding their
 * detail where they carry one. `QueryError::render` builds a multi-line diagnostic from the span
 * and source text, using `source_line` to find the line. `Error::to_text` puts a kind prefix in
 * front of the payload that the matching factory stored.
 */
#include "core/common/error.h"

#include <string_view>
#include <vector>

#include "core/common/text_format.h"

namespace velmora {

std::string TransactionError::to_text() const {
  switch (kind_) {
    case TransactionErrorKind::Aborted: return "Transaction aborted";
    case TransactionErrorKind::Conflict: return "Transaction conflict";
    case TransactionErrorKind::WriteConflict: return "Write conflict: " + detail_;
    case TransactionErrorKind::Deadlock: return "Deadlock detected";
    case TransactionErrorKind::Timeout: return "Transaction timeout";
    case TransactionErrorKind::ReadOnly: return "Cannot write in read-only transaction";
    case TransactionErrorKind::InvalidState: return "Invalid transaction state: " + detail_;
  }
  // Reached only for a value outside the enum, which gives an empty text.
  return {};
}

std::string StorageError::to_text() const {
  switch (kind_) {
    case StorageErrorKind::Corruption: return "Storage corruption: " + detail_;
    case StorageErrorKind::Full: return "Storage is full";
    case StorageErrorKind::InvalidWalEntry: return "Invalid WAL entry: " + detail_;
    case StorageErrorKind::RecoveryFailed: return "Recovery failed: " + detail_;
    case StorageErrorKind::CheckpointFailed: return "Checkpoint failed: " + detail_;
  }
  return {};
}

std::string_view query_error_kind_text(QueryErrorKind kind) {
  switch (kind) {
    case QueryErrorKind::Lexer: return "lexer error";
    case QueryErrorKind::Syntax: return "syntax error";
    case QueryErrorKind::Semantic: return "semantic error";
    case QueryErrorKind::Optimization: return "optimization error";
    case QueryErrorKind::Execution: return "execution error";
  }
  return {};
}

namespace {

// The source's line `number` (1-based), without its line feed and one trailing
// carriage return; nothing when the source has fewer lines.
std::optional<std::string_view> source_line(std::string_view source, uint32_t number) {
  uint32_t current = 1;
  size_t line_start = 0;
  while (true) {
    const size_t line_end = source.find('\n', line_start);
    if (current == number) {
      std::string_view line = source.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                           : line_end - line_start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    if (line_end == std::string_view::npos) return std::nullopt;
    line_start = line_end + 1;
    ++current;
  }
}

}  // namespace

// A span without source text gives no location lines at all. The help is appended whether or not a
// location was printed.
std::string QueryError::render() const {
  std::string out(query_error_kind_text(kind_));
  out += ": ";
  out += message_;
  if (span_ && source_) {
    out += "\n  --> query:" + std::to_string(span_->line) + ":" + std::to_string(span_->column);
    const uint32_t line_number = span_->line == 0 ? 1 : span_->line;
    if (auto line = source_line(*source_, line_number)) {
      out += "\n   |";
      out += "\n " + std::to_string(span_->line) + " | ";
      out += *line;
      out += "\n   | ";
      // Columns count characters, so the carets start after column - 1 spaces, with one caret per
      // byte of [start, end). For example, column 5 with start 10 and end 13 gives four spaces and
      // three carets.
      if (span_->column > 1) out.append(span_->column - 1, ' ');
      if (span_->end > span_->start) out.append(span_->end - span_->start, '^');
    }
  }
  if (help_) {
    out += "\n   |\n  help: ";
    out += *help_;
  }
  return out;
}

// The text comes from `code.message()`, the system's description of the code.
Error Error::io(std::error_code code) { return Error(ErrorKind::Io, code.message()); }

Error Error::timed_out(double seconds) {
  return Error(ErrorKind::TimedOut, "Timed out after " + format_double(seconds) + " s");
}

// Each case reads the payload alternative its own factory stored. TimedOut returns its stored text
// unchanged because `timed_out` already built the whole message, while Interrupted and Closed
// ignore their empty payload.
std::string Error::to_text() const {
  switch (kind_) {
    case ErrorKind::NodeNotFound: return "Node not found: " + std::to_string(std::get<uint64_t>(payload_));
    case ErrorKind::EdgeNotFound: return "Edge not found: " + std::to_string(std::get<uint64_t>(payload_));
    case ErrorKind::PropertyNotFound: return "Property not found: " + std::get<std::string>(payload_);
    case ErrorKind::LabelNotFound: return "Label not found: " + std::get<std::string>(payload_);
    case ErrorKind::TypeMismatch: {
      const auto& detail = std::get<TypeMismatchDetail>(payload_);
      return "Type mismatch: expected " + detail.expected + ", found " + detail.found;
    }
    case ErrorKind::InvalidValue: return "Invalid value: " + std::get<std::string>(payload_);
    case ErrorKind::Transaction: return "Transaction error: " + std::get<TransactionError>(payload_).to_text();
    case ErrorKind::Storage: return "Storage error: " + std::get<StorageError>(payload_).to_text();
    case ErrorKind::Query: return "Query error: " + std::get<QueryError>(payload_).render();
    case ErrorKind::Serialization: return "Serialization error: " + std::get<std::string>(payload_);
    case ErrorKind::Io: return "I/O error: " + std::get<std::string>(payload_);
    case ErrorKind::Internal: return "Internal error: " + std::get<std::string>(payload_);
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::TimedOut: return std::get<std::string>(payload_);
    case ErrorKind::Closed: return "Database is closed";
  }
  return {};
}

}  // namespace velmora
