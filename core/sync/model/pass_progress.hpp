#pragma once
#include <cstdint>
#include <functional>

namespace tessary::sync {

// How far the tasks of a pass have got: one file per task, bytes of content moved.
struct PassProgress {
  std::int64_t filesDone = 0, filesTotal = 0, bytesDone = 0, bytesTotal = 0;

  friend bool operator==(const PassProgress&, const PassProgress&) = default;
};

using ProgressListener = std::function<void(const PassProgress&)>;

}  // namespace tessary::sync
