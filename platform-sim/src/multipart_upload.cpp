/*
 * Sorts a request body into fields and one upload through the library's two callbacks: the first
 * sees each part begin and chooses its destination, the second delivers its data there in pieces.
 * current, in_file and skipping carry that choice between them.
 */
#include "multipart_upload.hpp"

#include "http_support.hpp"

namespace tessary::sim {

namespace {
constexpr std::size_t field_limit = 4096;
}

MultipartUpload::Outcome MultipartUpload::read(const httplib::Request& req,
                                               const httplib::ContentReader& reader) {
  if (!req.is_multipart_form_data()) {
    http::drain(req, reader);
    return Outcome::NotMultipart;
  }
  std::string current;
  bool in_file = false;
  bool skipping = false;
  const bool ok = reader(
      [&](const httplib::MultipartFormData& part) {
        current = part.name;
        in_file = false;
        skipping = false;
        if (part.name == "userfile") {
          // A second file part is ignored: the first one is the upload.
          if (file_) {
            skipping = true;
            return true;
          }
          file_ = store_.begin_upload();
          filename_ = part.filename;
          in_file = true;
        } else {
          // A repeated field starts over, so its last value wins; an empty one still exists.
          fields_[current].clear();
        }
        return true;
      },
      [&](const char* data, std::size_t size) {
        if (skipping) return true;
        if (in_file) return file_->write(data, size);
        auto& value = fields_[current];
        // Exactly 4096 bytes fit; one more stops the reading and makes the outcome Malformed.
        if (value.size() + size > field_limit) return false;
        value.append(data, size);
        return true;
      });
  return ok ? Outcome::Ok : Outcome::Malformed;
}

std::optional<std::string> MultipartUpload::field(const std::string& name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tessary::sim
