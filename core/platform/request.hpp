#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/platform/http.hpp"

namespace tessary::platform::request {

// A new file in a box: form fields "sphere_id", "parent_id" (empty for the top level), then
// the file as "userfile".
struct UploadBoxResource {
  std::string url;
  std::string filepath;
  std::string filename;
  std::string sphereid;
  std::string parentid;
  HttpHeaders headers;
  std::function<void()> interruption;  // the request's (HttpRequest::interruption)
};

// A new version of a file: form fields "minor", "major", then the file as "userfile".
struct CreateBoxResourceVersion {
  std::string url;
  std::string filepath;
  std::string filename;
  std::string minor;
  std::string major;
  HttpHeaders headers;
  std::function<void()> interruption;  // the request's (HttpRequest::interruption)
};

// Sends the multipart form, the file streamed from disk (undeclared length, chunked), with
// the given headers minus any content-type (the form's own governs), on a kept connection;
// when that closes before any answer, once more on a new one (content without an item is all
// the first can have left). Status 200 gives the answer parsed as JSON; any other status gives
// {"error": {"message", "status"}} and an error line in the log. Throws FileSystemError when
// the file cannot be opened or read (nothing is sent when it cannot be opened) and HttpError
// when the exchange fails or a 200 answer is not JSON.
// Results keep the member order of the platform's answer.
nlohmann::ordered_json upload_box_resource(const UploadBoxResource& args, const Http& http = Http());
nlohmann::ordered_json create_box_resource_version(const CreateBoxResourceVersion& args,
                                           const Http& http = Http());

}  // namespace tessary::platform::request
