#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::platform::log {

// The numbers the page sends with "plugin:log|log" and receives in "log://log".
enum class Level { trace = 1, debug = 2, info = 3, warn = 4, error = 5 };

// 1..5 -> Level; anything else -> nullopt.
std::optional<Level> level_from_number(long long number);

// "[2024-01-31][09:05:00][target][\x1b[33mWARN\x1b[0m] message" (no newline), in UTC. The colour
// sequence is part of the line in every sink, the file included.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point time);

// Opens the log file (creating its folder) as the first sink, before standard output and the
// window. A file larger than 40,000 bytes is deleted and a new one begun; otherwise lines are
// appended. A file that cannot be opened leaves the log on its other sinks and says so there.
void open(const std::filesystem::path& file);

// The window sink: emit receives {"message": the formatted line, "level": 1..5} for every
// record, from the writing thread. It must not block on the main thread. An empty function
// removes the sink.
void set_window_sink(std::function<void(const nlohmann::json& payload)> emit);

// Writes one record to every sink. Thread-safe; before open() only standard output (and the
// window, when set) receive it.
void write(Level level, std::string_view target, std::string_view message);

// Closes the file and removes the window sink (end of the process, tests).
void close();

}  // namespace tessary::platform::log
