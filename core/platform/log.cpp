/*
 * Formats log records as coloured UTC lines and delivers them to a file, standard output and a
 * window callback. The free functions that open, write and close forward to one process-wide Log,
 * whose mutex guards its sinks. A record goes to the file and standard output under that mutex,
 * through LineFormatter; the window callback runs after the mutex is released and gets its line
 * from the same append_line. Before open() and after close(), records still reach standard output.
 */
#include "core/platform/log.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace tessary::platform::log {

namespace {

// Compared only when the file is opened, so a file may grow past this during a run; one of exactly
// 40,000 bytes is kept.
constexpr std::uintmax_t max_kept_size = 40'000;

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// The default takes in spdlog's err and also its critical and off, which have no Level of their
// own.
Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::trace;
    case spdlog::level::debug: return Level::debug;
    case spdlog::level::info: return Level::info;
    case spdlog::level::warn: return Level::warn;
    default: return Level::error;
  }
}

struct LevelStyle {
  std::string_view word;
  std::string_view colour;
};

LevelStyle style_of(Level level) {
  switch (level) {
    case Level::trace: return {"TRACE", "90"};
    case Level::debug: return {"DEBUG", "35"};
    case Level::info: return {"INFO", "32"};
    case Level::warn: return {"WARN", "33"};
    case Level::error: return {"ERROR", "31"};
  }
  return {"INFO", "32"};
}

void append_line(std::string& out, Level level, std::string_view target, std::string_view message,
                 std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  // The stamp with its trailing bracket, such as "[2024-01-31][09:05:00][", takes 23 characters,
  // so 32 leaves room for the terminator. The append below uses the returned length.
  char stamp[32];
  const auto length = std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S][", &utc);
  const LevelStyle style = style_of(level);
  out.append(stamp, length);
  out.append(target);
  out.append("][\x1b[");
  out.append(style.colour);
  out.append("m");
  out.append(style.word);
  out.append("\x1b[0m] ");
  out.append(message);
}

// The one line format of every sink; the record's logger name carries the target.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    std::string line;
    append_line(line, from_spdlog(msg.level),
                std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                std::string_view(msg.payload.data(), msg.payload.size()), msg.time);
    line.push_back('\n');
    dest.append(line.data(), line.data() + line.size());
  }
  // The formatter holds no state, so a new instance is a full copy.
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }
};

class Log {
 public:
  Log() : stdout_sink_(std::make_shared<spdlog::sinks::stdout_sink_mt>()) {
    stdout_sink_->set_formatter(std::make_unique<LineFormatter>());
  }

  // The failure text is carried out of the locked block because write() takes the same
  // non-recursive mutex; reporting from inside the catch would deadlock.
  void open(const std::filesystem::path& file) {
    std::string failure;
    {
      std::lock_guard lock(mutex_);
      // Dropping the old sink first means that a failed open leaves no file sink, rather than one
      // still writing to the earlier file.
      file_sink_.reset();
      try {
        std::filesystem::create_directories(file.parent_path());
        // With an error code, a file that does not exist yet is reported here instead of thrown,
        // and the removal below is skipped.
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        if (!error && size > max_kept_size) std::filesystem::remove(file);
        // The false asks spdlog to append rather than truncate, so lines of earlier runs survive.
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false);
        sink->set_formatter(std::make_unique<LineFormatter>());
        file_sink_ = std::move(sink);
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    if (!failure.empty()) {
      write(Level::error, "app::log", "Cannot open the log file " + file.string() + ": " + failure);
    }
  }

  void set_window_sink(std::function<void(const nlohmann::json&)> emit) {
    std::lock_guard lock(mutex_);
    // An empty function becomes a null pointer, which write() tests before calling. Shared
    // ownership lets write() take its own handle under the lock and call it later.
    window_ = emit ? std::make_shared<std::function<void(const nlohmann::json&)>>(std::move(emit))
                   : nullptr;
  }

  void write(Level level, std::string_view target, std::string_view message) {
    // A window sink that logs while it emits would otherwise come back here forever.
    thread_local bool writing = false;
    // The record only views target and message, which is enough because both sinks format it
    // before this call returns. Its time is also used for the window's line, so every sink shows
    // the same stamp.
    const spdlog::details::log_msg msg(spdlog::source_loc{},
                                       spdlog::string_view_t(target.data(), target.size()),
                                       to_spdlog(level),
                                       spdlog::string_view_t(message.data(), message.size()));
    std::shared_ptr<std::function<void(const nlohmann::json&)>> window;
    {
      std::lock_guard lock(mutex_);
      // One lock over both sinks keeps the file and standard output in the same order.
      if (file_sink_) {
        file_sink_->log(msg);
        file_sink_->flush();
      }
      stdout_sink_->log(msg);
      // Standard output is block-buffered when it is a pipe (a service manager, a script waiting
      // for a line): without this a line could wait there for seconds.
      stdout_sink_->flush();
      // A record logged from inside the callback still reaches the file and standard output; only
      // its window copy is dropped. The flag is per thread, so other threads keep emitting
      // meanwhile.
      if (!writing) window = window_;
    }
    // From here the mutex is free, so the callback may itself log. The local handle keeps the
    // function alive if another thread replaces or removes it now, which also means it can still
    // run shortly after close() returns.
    if (!window) return;
    writing = true;
    try {
      std::string line;
      append_line(line, level, target, message, msg.time);
      (*window)({{"message", std::move(line)}, {"level", static_cast<int>(level)}});
    } catch (...) {
      // The window may be gone or the line not valid text; the other sinks have the record.
    }
    // Reached after a throw too, since the handler above swallows everything; otherwise this
    // thread would stop sending to the window.
    writing = false;
  }

  void close() {
    std::lock_guard lock(mutex_);
    if (file_sink_) file_sink_->flush();
    file_sink_.reset();
    window_.reset();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<spdlog::sinks::sink> file_sink_;
  std::shared_ptr<spdlog::sinks::sink> stdout_sink_;
  std::shared_ptr<std::function<void(const nlohmann::json&)>> window_;
};

// Never destroyed: threads may still log while static objects are torn down at exit.
Log& the_log() {
  // Initialisation of a local static is thread-safe, so the first records may come from several
  // threads at once.
  static Log* log = new Log();
  return *log;
}

}  // namespace

std::optional<Level> level_from_number(long long number) {
  if (number < 1 || number > 5) return std::nullopt;
  return static_cast<Level>(number);
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point time) {
  std::string line;
  append_line(line, level, target, message, time);
  return line;
}

void open(const std::filesystem::path& file) { the_log().open(file); }

void set_window_sink(std::function<void(const nlohmann::json& payload)> emit) {
  the_log().set_window_sink(std::move(emit));
}

void write(Level level, std::string_view target, std::string_view message) {
  the_log().write(level, target, message);
}

void close() { the_log().close(); }

}  // namespace tessary::platform::log
