#include "core/common/log.h"

#include <memory>
#include <mutex>

namespace velmora {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<LogSink>& current_sink() {
  static std::shared_ptr<LogSink> sink;
  return sink;
}

}  // namespace

void set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  current_sink() = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
}

void emit_log(LogLevel level, std::string_view target, std::string message) {
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) (*sink)(LogEvent{std::string(target), level, std::move(message)});
}

}  // namespace velmora
