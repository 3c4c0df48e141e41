#include "core/common/log.h"

#include <memory>
#include <mutex>

namespace velmora {
namespace {

// Both are made once and never destroyed: threads that the host does not
// join (Python's daemon threads) may still emit events while the process
// runs its static destructors at exit.
std::mutex& sink_mutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

std::shared_ptr<LogSink>& current_sink() {
  static std::shared_ptr<LogSink>* sink = new std::shared_ptr<LogSink>();
  return *sink;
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
