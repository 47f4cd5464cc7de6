#pragma once
// File contents on disk: DATA/content/<cloudfile id>. Uploads are written to DATA/tmp first
// and renamed into place once complete, so a broken upload never becomes content.
#include "crypto.hpp"
#include "model.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tessary::sim {

struct StoredContent {
  std::int64_t size = 0;
  std::string sha256;
};

class ContentStore {
public:
  // A content being received; removed from disk unless committed.
  class Upload {
  public:
    explicit Upload(std::filesystem::path temp);
    ~Upload();
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;

    bool write(const char* data, std::size_t size);
    std::int64_t size() const { return size_; }
    bool failed() const { return failed_; }

  private:
    friend class ContentStore;
    std::filesystem::path temp_;
    int fd_ = -1;
    std::int64_t size_ = 0;
    bool failed_ = false;
    bool committed_ = false;
    Sha256 hash_;
  };

  explicit ContentStore(std::filesystem::path data_dir);

  std::unique_ptr<Upload> begin_upload() const;
  // Moves a finished upload into place under `id`.
  StoredContent commit(Upload& upload, Id id) const;
  StoredContent store(Id id, std::string_view bytes) const;
  // Deterministic pseudo-random bytes (seeds, admin), written in chunks.
  StoredContent store_generated(Id id, std::int64_t size, std::uint64_t seed) const;
  std::filesystem::path path_of(Id id) const;
  bool exists(Id id) const;
  void clear() const;  // removes every content and temporary file

private:
  std::filesystem::path content_dir_;
  std::filesystem::path temp_dir_;
};

}  // namespace tessary::sim
