#pragma once
// Receives a multipart/form-data body: small text fields are kept, the file part "userfile"
// is streamed to a temporary file while it arrives, so memory stays flat for any size.
#include "content_store.hpp"

#include <httplib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tessary::sim {

class MultipartUpload {
public:
  explicit MultipartUpload(const ContentStore& store) : store_(store) {}

  enum class Outcome { Ok, NotMultipart, Malformed };
  Outcome read(const httplib::Request& req, const httplib::ContentReader& reader);

  std::optional<std::string> field(const std::string& name) const;
  ContentStore::Upload* file() { return file_.get(); }
  const std::string& filename() const { return filename_; }

private:
  const ContentStore& store_;
  std::map<std::string, std::string> fields_;
  std::unique_ptr<ContentStore::Upload> file_;
  std::string filename_;
};

}  // namespace tessary::sim
