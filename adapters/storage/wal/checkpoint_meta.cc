/*
 * Stores where the latest checkpoint left the log as four varints in a fixed order: epoch, log
 * sequence, time in milliseconds, transaction id. Encoding and decoding must keep that order, and
 * decoding accepts no bytes after the four. read_checkpoint treats a missing file as no
 * checkpoint, reads at most one byte past the size limit and then decodes; write_checkpoint hands
 * the encoding to write_file_atomically.
 */
#include "adapters/storage/wal/checkpoint_meta.h"

#include <fcntl.h>

#include "adapters/storage/wal/encoding.h"
#include "adapters/storage/wal/log_format.h"
#include "adapters/storage/wal/posix_file.h"

namespace velmora {
namespace {

// Four integers take at most 36 bytes; a larger file is not checkpoint metadata.
constexpr size_t kMaxMetaSize = 64;

}  // namespace

std::string encode_checkpoint_meta(const CheckpointMeta& meta) {
  std::string bytes;
  Encoder encoder(bytes);
  encoder.put_varint(meta.epoch.value);
  encoder.put_varint(meta.sequence);
  encoder.put_varint(meta.time_ms);
  encoder.put_varint(meta.tx.value);
  return bytes;
}

Result<CheckpointMeta> decode_checkpoint_meta(std::string_view bytes) {
  Decoder in(bytes);
  auto epoch = in.varint("checkpoint epoch");
  if (!epoch) return failure(std::move(epoch.error()));
  auto sequence = in.varint("checkpoint log sequence");
  if (!sequence) return failure(std::move(sequence.error()));
  auto time_ms = in.varint("checkpoint time");
  if (!time_ms) return failure(std::move(time_ms.error()));
  auto tx = in.varint("checkpoint transaction id");
  if (!tx) return failure(std::move(tx.error()));
  // Trailing bytes make the whole file invalid rather than being ignored.
  if (!in.at_end()) {
    return failure(Error::serialization(std::to_string(in.remaining()) + " stray bytes after checkpoint metadata"));
  }
  return CheckpointMeta{EpochId(*epoch), *sequence, *time_ms, TxId(*tx)};
}

Result<std::optional<CheckpointMeta>> read_checkpoint(const std::filesystem::path& log_directory) {
  const std::filesystem::path path = log_directory / log_format::kCheckpointMetaName;
  auto opened = PosixFile::open_if_exists(path, O_RDONLY);
  if (!opened) return failure(std::move(opened.error()));
  // No file means no checkpoint yet, which is a success carrying an empty optional rather than an
  // error.
  if (!*opened) return std::optional<CheckpointMeta>();
  PosixFile& file = **opened;
  // One byte more than the limit is read, so an oversized file is detected without reading all of
  // it: a 100-byte file stops at 65 bytes and is refused below.
  std::string bytes(kMaxMetaSize + 1, '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    auto count = file.read_some(bytes.data() + filled, bytes.size() - filled);
    if (!count) return failure(std::move(count.error()));
    // read_some may return fewer bytes than asked, so the loop keeps reading; zero means end of
    // file.
    if (*count == 0) break;
    filled += *count;
  }
  if (filled > kMaxMetaSize) return failure(Error::serialization("Checkpoint metadata is too large"));
  bytes.resize(filled);
  auto meta = decode_checkpoint_meta(bytes);
  if (!meta) return failure(std::move(meta.error()));
  return std::optional<CheckpointMeta>(*meta);
}

Status write_checkpoint(const std::filesystem::path& log_directory, const CheckpointMeta& meta) {
  return write_file_atomically(log_directory / log_format::kCheckpointMetaName, encode_checkpoint_meta(meta));
}

}  // namespace velmora
