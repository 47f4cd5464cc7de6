/*
 * Runs the life cycle of the platform: load or seed the state, start the snapshot writer and the
 * publisher, reset, and save on stop. The state is guarded by mutex_, the override of the public
 * URL by a mutex of its own. The writer gets its text by calling back into serialise, which takes
 * mutex_ itself.
 */
#include "platform.hpp"

#include "log.hpp"
#include "seed.hpp"
#include "snapshot.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessary::sim {

namespace {

nlohmann::json read_json_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  try {
    return nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(file.string() + " is not valid JSON: " + e.what());
  }
}

}  // namespace

// The other members read config_, not the moved-from parameter; this works because config_ is
// declared first in the class and so is initialised first.
Platform::Platform(PlatformConfig config)
    : config_(std::move(config)),
      content_(config_.data_dir),
      publisher_(config_.broker_uri),
      writer_(config_.data_dir / "state.json", [this] { return serialise(); }) {}

Platform::~Platform() { stop(); }

std::int64_t Platform::now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

State Platform::load_seed() const {
  if (config_.seed_file.empty()) throw std::runtime_error("no seed file given (--seed)");
  return state_from_seed(read_json_file(config_.seed_file), content_, now());
}

void Platform::start() {
  const auto snapshot = config_.data_dir / "state.json";
  {
    std::lock_guard lock(mutex_);
    if (std::filesystem::exists(snapshot)) {
      state_ = state_from_snapshot(read_json_file(snapshot));
      log_line("state loaded from " + snapshot.string());
    } else {
      state_ = load_seed();
      log_line("state seeded from " + config_.seed_file.string());
    }
  }
  // Done after the lock is released, because serialise locks mutex_, which is not recursive.
  writer_.flush();
  writer_.start();
  publisher_.start();
}

void Platform::stop() {
  publisher_.stop();
  writer_.stop();
}

void Platform::reset() {
  {
    // The new state is built completely before it is assigned, so if load_seed throws, state_
    // keeps its old value.
    std::lock_guard lock(mutex_);
    state_ = load_seed();
  }
  faults_.clear();
  change_requests_.clear();
  set_files_url("");
  publisher_.forget_recent();
  writer_.flush();
}

std::string Platform::public_url() const {
  std::lock_guard lock(files_url_mutex_);
  return files_url_.empty() ? config_.public_url : files_url_;
}

void Platform::set_files_url(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::lock_guard lock(files_url_mutex_);
  files_url_ = std::move(url);
}

void Platform::save_now() { writer_.flush(); }

std::string Platform::serialise() const {
  nlohmann::json snapshot;
  {
    // Only the copy into JSON is made under the lock; the slower conversion to text happens
    // outside it, so changes are not held up.
    std::lock_guard lock(mutex_);
    snapshot = snapshot_of(state_);
  }
  // Invalid UTF-8 is replaced instead of making dump throw, so one bad string cannot prevent a
  // snapshot.
  return snapshot.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessary::sim
