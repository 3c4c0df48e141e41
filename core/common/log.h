#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

enum class LogLevel : uint8_t { Error = 0, Warn, Info, Debug, Trace };

// A structured log event: the emitting component (for example
// "velmora_engine::database"), a level and a message.
struct LogEvent {
  std::string target;
  LogLevel level;
  std::string message;
};

using LogSink = std::function<void(LogEvent)>;

// Installs the process-wide receiver of log events (none by default: events
// are dropped). The sink may be called from any thread, possibly while engine
// locks are held, so it must only hand the event on, never call back into the
// engine or wait for other locks.
void set_log_sink(LogSink sink);
void emit_log(LogLevel level, std::string_view target, std::string message);

}  // namespace velmora
