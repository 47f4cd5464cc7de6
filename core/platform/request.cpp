#include "core/platform/request.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/platform/log.hpp"
#include "core/fs/os_error.hpp"

namespace tessary::platform::request {

namespace {

using nlohmann::ordered_json;

// The file being sent, read as curl asks for it.
class SourceFile {
 public:
  explicit SourceFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail(errno, "open");
    struct stat info {};
    if (::fstat(fd_, &info) != 0) fail(errno, "fstat");
    // A folder opens, but has no bytes to send: fail before anything goes out.
    if (S_ISDIR(info.st_mode)) fail(EISDIR, "read");
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  ~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  std::ptrdiff_t read(char* buffer, std::size_t size) {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, size);
      if (got >= 0) return got;
      if (errno == EINTR) continue;
      error_ = errno;
      return -1;
    }
  }

  int error() const { return error_; }

  [[noreturn]] void fail(int number, const char* callee) const {
    throw fs::OsError(number, callee, path_);
  }

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
};

bool is_content_type(const std::string& name) {
  static constexpr std::string_view content_type = "content-type";
  return name.size() == content_type.size() &&
         std::equal(name.begin(), name.end(), content_type.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

ordered_json send_form(const std::string& url, const std::string& filepath, const std::string& filename,
               std::vector<FormPart> fields, const HttpHeaders& headers, const Http& http,
               std::string_view failure_message, std::string_view log_text,
               const std::function<void()>& interruption) {
  std::string body;
  long status = 0;
  // A kept connection that closed under the form is sent once more on a new one: the worst
  // the first can have left on the platform is content no item points at.
  for (int attempt = 0;; ++attempt) {
    SourceFile file(filepath);

    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.interruption = interruption;
    request.fresh_connection = attempt > 0;
    std::copy_if(headers.begin(), headers.end(), std::back_inserter(request.headers),
                 [](const auto& header) { return !is_content_type(header.first); });
    request.form = fields;
    request.form.push_back(FormPart{"userfile", {}, filename,
                                    [&file](char* buffer, std::size_t size) {
                                      return file.read(buffer, size);
                                    }});

    body.clear();
    try {
      status = http.send(request, [&body](std::string_view chunk, long answer_status) {
        if (answer_status != 200) return false;  // the body of a refusal is not read
        body.append(chunk);
        return true;
      });
      break;
    } catch (const HttpError& failure) {
      if (file.error() != 0) file.fail(file.error(), "read");  // the disk failed, not the network
      const bool reused = failure.data().is_object() && failure.data().value("reused", false) == true;
      if (attempt > 0 || !reused) throw;
    }
  }

  if (status != 200) {
    log::write(log::Level::error, "app::request",
               std::string(log_text) + std::to_string(status));
    return {{"error", {{"message", failure_message}, {"status", status}}}};
  }
  try {
    return ordered_json::parse(body);
  } catch (const ordered_json::parse_error& e) {
    throw HttpError(std::string("error decoding response body: ") + e.what());
  }
}

}  // namespace

ordered_json upload_box_resource(const UploadBoxResource& args, const Http& http) {
  return send_form(args.url, args.filepath, args.filename,
                   {FormPart{"sphere_id", args.sphereid, std::nullopt, {}},
                    FormPart{"parent_id", args.parentid, std::nullopt, {}}},
                   args.headers, http, "Failed to create resource content remotely",
                   "Error to upload box resource: status ", args.interruption);
}

ordered_json create_box_resource_version(const CreateBoxResourceVersion& args, const Http& http) {
  return send_form(args.url, args.filepath, args.filename,
                   {FormPart{"minor", args.minor, std::nullopt, {}},
                    FormPart{"major", args.major, std::nullopt, {}}},
                   args.headers, http, "Failed to create box resource version remotely",
                   "Error to create box resource version: status ", args.interruption);
}

}  // namespace tessary::platform::request
