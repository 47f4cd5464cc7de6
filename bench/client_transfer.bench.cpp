// Upload and download of one large file through the local stack (bench/client_transfer starts
// it): time, throughput and how far the client's resident memory grows while the bytes stream.
// Environment: TESSARY_BENCH_SIZE_MB (default 1024), TESSARY_BENCH_DIR (where the files go).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/auth/sign_in_api.hpp"
#include "core/platform/api_client.hpp"
#include "core/platform/download_client.hpp"
#include "core/platform/env.hpp"
#include "core/platform/request.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessary;

// Signs in, writes one generated file, sends it once as a warm-up, then times an upload and a
// download of what that upload returned. Around each transfer the current resident size is read,
// the peak is reset, and the new peak is read once the clock has stopped, so growth is peak minus
// baseline. The download takes its URL from the upload's answer, so a refused upload ends the run.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The field has to open the line, colon included; stol skips the padding and stops at the
    // unit, so "VmRSS:   2048 kB" gives 2048.
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  // A field that is not found, or a file that cannot be opened, gives 0.
  return 0;
}

// Resets the peak resident size, so the next peak is the transfer's.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::size_t size_mb() {
  const char* value = std::getenv("TESSARY_BENCH_SIZE_MB");
  return value ? std::stoul(value) : 1024;
}

fs::path folder() {
  const char* value = std::getenv("TESSARY_BENCH_DIR");
  return value ? fs::path(value) : fs::temp_directory_path();
}

fs::path make_file(std::size_t megabytes) {
  const fs::path path = folder() / "client_transfer.bin";
  // One 1 MiB block is refilled at its head and written again, so memory use here does not grow
  // with the file's size. The fixed seed gives the same bytes on every run.
  std::string block(1 << 20, '\0');
  std::mt19937_64 generator(42);
  for (std::size_t i = 0; i < block.size(); i += 8) {
    const auto value = generator();
    std::memcpy(block.data() + i, &value, 8);
  }
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < megabytes; ++i) {
    std::memcpy(block.data(), &i, sizeof i);  // no two blocks alike
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return path;
}

// Holds the sign-in in two forms: uploads take the ready headers, while the download client is
// created from the token.
struct Session {
  std::string token;
  platform::HttpHeaders headers;
  std::string api;
};

Session sign_in() {
  platform::env::write_environment();
  const auto settings = platform::ApiSettings::from_environment();
  const auto answer = auth::sign_in_api::login(settings, "demo", "demo");
  Session session{answer.at("auth_token"), {}, settings.apiBaseUrl};
  session.headers = platform::ApiClient::create(session.token).headers();
  return session;
}

void report(benchmark::State& state, const char* what, std::size_t megabytes, double seconds,
            long baseline_kib, long peak_kib) {
  // The inputs are KiB: a baseline of 51200 and a peak of 61440 give 10 MB.
  const double growth_mb = static_cast<double>(peak_kib - baseline_kib) / 1024.0;
  // Each call sets the same counter names, so after both transfers they hold the download's
  // figures; the upload's stay in its line on stderr.
  state.counters["MB_per_s"] = static_cast<double>(megabytes) / seconds;
  state.counters["rss_growth_MB"] = growth_mb;
  std::fprintf(stderr, "%s %zu MB: %.1f s, %.0f MB/s, RSS %.1f MB -> peak %.1f MB (growth %.1f MB)\n", what,
               megabytes, seconds, static_cast<double>(megabytes) / seconds,
               static_cast<double>(baseline_kib) / 1024.0, static_cast<double>(peak_kib) / 1024.0, growth_mb);
}

void BM_UploadThenDownload(benchmark::State& state) {
  const std::size_t megabytes = size_mb();
  const Session session = sign_in();
  const fs::path source = make_file(megabytes);
  const fs::path target = folder() / ".client_transfer.download";
  const std::string upload_url = session.api + "/upload/box_resource";

  // Warm up: TLS, curl and the log are set up before the baseline is taken.
  platform::request::upload_box_resource(
      {upload_url, source.string(), "warm.bin", "test_box", "", session.headers});

  for (auto _ : state) {
    long baseline = status_kib("VmRSS:");
    reset_peak();
    auto start = std::chrono::steady_clock::now();
    const auto answer = platform::request::upload_box_resource(
        {upload_url, source.string(), "big.bin", "test_box", "", session.headers});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report(state, "upload", megabytes, seconds, baseline, status_kib("VmHWM:"));
    if (!answer.contains("result")) {
      state.SkipWithError(("upload refused: " + answer.dump()).c_str());
      // SkipWithError does not leave the loop by itself; without the break the download would look
      // for a URL in a refused answer. The files are still removed below.
      break;
    }

    baseline = status_kib("VmRSS:");
    reset_peak();
    start = std::chrono::steady_clock::now();
    const auto bytes =
        platform::DownloadClient::create(session.token).get(answer["result"]["url"], target);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report(state, "download", megabytes, seconds, baseline, status_kib("VmHWM:"));
    // Compares lengths only, not contents.
    if (bytes != fs::file_size(source)) state.SkipWithError("download size differs");
  }
  fs::remove(source);
  fs::remove(target);
}

// One iteration covers both transfers. Real time counts the waits on the network, which CPU time
// would leave out.
BENCHMARK(BM_UploadThenDownload)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
