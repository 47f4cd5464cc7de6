/*
 * Registers the HTTP routes of the API and turns each call into one operation on the State held by
 * Platform, run through platform.read or platform.change. Two wrappers carry the shared work: api
 * for JSON calls and upload for multipart ones. Both apply a configured fault first, then check
 * the application header and, where asked for, the bearer, and only then run the route lambda and
 * wrap its JSON result. A refusal travels as a PlatformError from wherever it is raised up to the
 * wrapper, which writes the error answer, so the route lambdas only parse parameters and pick the
 * operation.
 */
#include "routes.hpp"

#include "box_resources.hpp"
#include "cloudfiles.hpp"
#include "crypto.hpp"
#include "http_support.hpp"
#include "log.hpp"
#include "multipart_upload.hpp"
#include "params.hpp"
#include "sign_in.hpp"
#include "spheres.hpp"
#include "views.hpp"

#include <functional>

namespace tessary::sim {

using json = nlohmann::json;
using httplib::ContentReader;
using httplib::Request;
using httplib::Response;

namespace {

// X-Application: Base64 of CLIENT_ID ":::" CLIENT_TOKEN of a client the platform knows.
void check_application(const Platform& platform, const Request& req) {
  // A failed decode is mapped to npos, so a header that is absent or not Base64 gets the same
  // refusal as one without the separator.
  const auto decoded = base64_decode(req.get_header_value("X-Application"));
  const auto separator = decoded ? decoded->find(":::") : std::string::npos;
  if (separator == std::string::npos) {
    throw PlatformError(Refusal::Forbidden, "error-bad-application");
  }
  // The first ":::" splits the pair. For "web:::k1" it sits at 3, so the id is "web" and the token
  // starts at 6. A token may therefore contain ":::" itself, but an id cannot.
  const std::string id = decoded->substr(0, separator);
  const std::string token = decoded->substr(separator + 3);
  const bool known = platform.read([&](const State& state) {
    for (const auto& client : state.clients) {
      // Both parts must match on the same client entry. The token goes through constant_time_equal
      // so that the time taken does not show how much of it was right.
      if (client.client_id == id && constant_time_equal(client.client_token, token)) return true;
    }
    return false;
  });
  if (!known) throw PlatformError(Refusal::Forbidden, "error-bad-application");
}

// Resolves the bearer against the current state and clock on each request, so a session that has
// ended in between is noticed by the next call.
std::string authenticated_login(const Platform& platform, const Request& req) {
  const std::string bearer = http::bearer_of(req);
  return platform.read(
      [&](const State& state) { return sign_in::authenticate(state, bearer, Platform::now()); });
}

// Refusals go out with HTTP status 200 and the error in the body. The Refusal kind is not used
// here, so a client has to look at the error and not at the status.
void answer_refusal(Response& res, const PlatformError& e) {
  http::send_error(res, 200, e.what(), e.parameter());
}

using JsonRoute = std::function<json(const Request&, const json& body, const std::string& login)>;

// One JSON call of the API: fault, application, body, bearer (when needed), envelope.
httplib::Server::Handler api(Platform& platform, bool bearer, JsonRoute route) {
  // The handler owns its route but holds platform by reference, so the Platform must outlive the
  // server this is registered on.
  return [&platform, bearer, route = std::move(route)](const Request& req, Response& res) {
    // A true result means the fault has already answered, so nothing else may touch the response.
    // There is no reader to pass, because httplib has read the body before a handler of this kind
    // runs.
    if (http::apply_fault(platform, req, res, nullptr)) return;
    try {
      check_application(platform, req);
      const json body = http::parse_body(req);
      // Routes registered with bearer false receive an empty login and must not treat it as an
      // identity.
      const std::string login = bearer ? authenticated_login(platform, req) : std::string();
      http::send_result(res, route(req, body, login));
    } catch (const http::BadBody& e) {
      // An unparsable body is the one failure this wrapper answers with 400. Catch clauses are
      // tried in order, so the specific ones must stay above std::exception.
      http::send_error(res, 400, e.what());
    } catch (const PlatformError& e) {
      answer_refusal(res, e);
    } catch (const std::exception& e) {
      // The exception text goes to the log only; the client gets a fixed code.
      log_line(std::string("internal error on ") + req.path + ": " + e.what());
      http::send_error(res, 500, "error-internal");
    }
  };
}

// Marks the caller as an API user without force, so the box functions apply their membership,
// visibility and lock rules to it.
box::Actor api_actor(const std::string& login) { return box::Actor{login, true, false}; }

// Reads one part of a version number from a form field. The result is never empty, since a missing
// or bad field throws, so callers may dereference it directly. The range 0 to 1000000 is checked
// before the cast, which keeps the narrowing to int lossless.
std::optional<int> version_number(const MultipartUpload& upload, const char* name) {
  const auto text = upload.field(name);
  if (!text) throw PlatformError(Refusal::BadRequest, "error-missing-parameter", name);
  const auto value = params::parse_integer(*text);
  if (!value || *value < 0 || *value > 1000000) {
    throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", name);
  }
  return static_cast<int>(*value);
}

// The two multipart calls share their preamble: fault, application, bearer, then the body.
using UploadRoute = std::function<json(MultipartUpload&, const Request&, const std::string& login)>;

// Wraps a route that receives a file. Application and bearer are checked before the body is read,
// so a refused caller gets no content staged.
httplib::Server::HandlerWithContentReader upload(Platform& platform, UploadRoute route) {
  return [&platform, route = std::move(route)](const Request& req, Response& res,
                                               const ContentReader& reader) {
    if (http::apply_fault(platform, req, res, &reader)) return;
    std::string login;
    try {
      check_application(platform, req);
      login = authenticated_login(platform, req);
    } catch (const PlatformError& e) {
      // The body is still unread here. It is drained before the answer, because on a kept-alive
      // connection leftover bytes would be taken for the next request.
      http::drain(req, reader);
      answer_refusal(res, e);
      return;
    }
    try {
      // Lives until the answer has been written, so a route may use it by reference but must not
      // keep that reference.
      MultipartUpload received(platform.content());
      switch (received.read(req, reader)) {
        case MultipartUpload::Outcome::NotMultipart:
          throw PlatformError(Refusal::BadRequest, "error-missing-file");
        case MultipartUpload::Outcome::Malformed:
          // Broken multipart data is answered with 400 at once, while a request that is not
          // multipart, or has no file, takes the refusal path and ends with status 200.
          http::send_error(res, 400, "error-malformed-multipart");
          return;
        case MultipartUpload::Outcome::Ok:
          break;
      }
      // Past this point file() is not null, which is what lets the routes dereference it without a
      // check of their own.
      if (received.file() == nullptr) throw PlatformError(Refusal::BadRequest, "error-missing-file");
      http::send_result(res, route(received, req, login));
    } catch (const PlatformError& e) {
      answer_refusal(res, e);
    } catch (const std::exception& e) {
      log_line(std::string("internal error on ") + req.path + ": " + e.what());
      http::send_error(res, 500, "error-internal");
    }
  };
}

}  // namespace

void install_api_routes(httplib::Server& server, Platform& platform) {
  // Called inside the change callbacks, so the time is that of the operation and not of the
  // installation of the routes.
  const auto now = [] { return Platform::now(); };

  server.Post("/api/person/login", api(platform, false, [&platform, now](const Request&, const json& body, const std::string&) {
    return platform.change([&](State& state, Effects&) { return sign_in::login(state, body, now()); });
  }));
  server.Post("/api/totp/authenticate", api(platform, false, [&platform, now](const Request&, const json& body, const std::string&) {
    return platform.change([&](State& state, Effects&) { return sign_in::second_factor(state, "TOTP", body, now()); });
  }));
  server.Post("/api/otptel/authenticate", api(platform, false, [&platform, now](const Request&, const json& body, const std::string&) {
    return platform.change([&](State& state, Effects&) { return sign_in::second_factor(state, "OTPtel", body, now()); });
  }));
  server.Post("/api/person/statusAuthByToken", api(platform, false, [&platform, now](const Request&, const json& body, const std::string&) {
    return platform.change([&](State& state, Effects&) { return sign_in::status(state, body, now()); });
  }));
  server.Post("/api/person/logoff", api(platform, false, [&platform, now](const Request& req, const json&, const std::string&) {
    // This route reads the bearer itself and is registered with bearer false, so the wrapper does
    // not refuse a log-off whose token no longer authenticates.
    const std::string bearer = http::bearer_of(req);
    return platform.change([&](State& state, Effects&) {
      sign_in::log_off(state, bearer, now());
      return json(true);
    });
  }));
  server.Get("/api/person/me", api(platform, true, [&platform](const Request&, const json&, const std::string& login) {
    return platform.read([&](const State& state) {
      // Authentication ran in an earlier read, so the account is looked up again and may be gone
      // by now.
      const Account* account = state.find_account(login);
      if (account == nullptr) throw PlatformError(Refusal::Unauthorized, "user_not_authenticated");
      return profile_json(*account);
    });
  }));
  server.Get("/api/me/boxes", api(platform, true, [&platform](const Request& req, const json&, const std::string& login) {
    // Only the syntax of page is checked here; zero or a negative number reaches boxes_page
    // unchanged.
    std::int64_t page = 1;
    if (req.has_param("page")) {
      auto parsed = params::parse_integer(req.get_param_value("page"));
      if (!parsed) throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "page");
      page = *parsed;
    }
    return platform.read([&](const State& state) { return spheres::boxes_page(state, login, page); });
  }));
  server.Post("/api/person/remove_notice", api(platform, true, [&platform](const Request&, const json& body, const std::string& login) {
    return platform.change([&](State& state, Effects&) { return sign_in::remove_notice(state, login, body); });
  }));
  server.Get(R"(/api/me/spheres/([^/]+)/rights)", api(platform, true, [&platform](const Request& req, const json&, const std::string& login) {
    const std::string external_id = req.matches[1].str();
    return platform.read([&](const State& state) { return spheres::rights(state, login, external_id); });
  }));
  server.Get("/api/sphere/getOptions", api(platform, true, [&platform](const Request& req, const json&, const std::string& login) {
    if (!req.has_param("external_id")) {
      throw PlatformError(Refusal::BadRequest, "error-missing-parameter", "external_id");
    }
    const std::string external_id = req.get_param_value("external_id");
    return platform.read([&](const State& state) { return spheres::options(state, login, external_id); });
  }));
  server.Get(R"(/api/spheres/([^/]+)/boxresources)", api(platform, true, [&platform](const Request& req, const json&, const std::string& login) {
    const std::string external_id = req.matches[1].str();
    return platform.read([&](const State& state) {
      return box::list(state, api_actor(login), external_id, platform.public_url());
    });
  }));
  server.Post(R"(/api/spheres/([^/]+)/boxresources)", api(platform, true, [&platform, now](const Request& req, const json& body, const std::string& login) {
    const std::string external_id = req.matches[1].str();
    box::NewResource request;
    request.name = params::required_text(body, "name");
    request.ext = params::text(body, "ext").value_or("");
    const auto type = params::integer(body, "type");
    if (!type) throw PlatformError(Refusal::BadRequest, "error-missing-parameter", "type");
    request.type = static_cast<int>(*type);
    // A missing id becomes 0. For the parent that means the top level of the sphere; for the
    // cloudfile it means none, which box::create refuses for types that hold content.
    request.parent_id = params::id(body, "parent_id").value_or(0);
    request.cloudfile_id = params::id(body, "cloudfile_id").value_or(0);
    return platform.change([&](State& state, Effects& effects) {
      const Resource& created = box::create(state, api_actor(login), external_id, request, now(), effects);
      return resource_json(state, created, platform.public_url());
    });
  }));
  // httplib matches the pattern against the whole path, so a path ending in /children does not
  // land here.
  server.Get(R"(/api/boxresources/(\d+))", api(platform, true, [&platform](const Request& req, const json&, const std::string& login) {
    const Id id = http::path_id(req, 1);
    return platform.read([&](const State& state) {
      return resource_json(state, box::get(state, api_actor(login), id), platform.public_url());
    });
  }));
  server.Put(R"(/api/boxresources/(\d+))", api(platform, true, [&platform, now](const Request& req, const json& body, const std::string& login) {
    const Id id = http::path_id(req, 1);
    box::ResourceChange request;
    // Absent fields stay empty and leave the resource as it is. For is_deleted the three cases
    // differ: true deletes, false restores, absent does neither. The extension is not read, so a
    // rename through this route keeps it.
    request.parent_id = params::id(body, "parent_id");
    request.name = params::text(body, "name");
    request.is_deleted = params::flag(body, "is_deleted");
    request.cloudfile_id = params::id(body, "cloudfile_id");
    return platform.change([&](State& state, Effects& effects) {
      const Resource& changed = box::change(state, api_actor(login), id, request, now(), effects);
      return resource_json(state, changed, platform.public_url());
    });
  }));
  server.Get(R"(/api/boxresources/(\d+)/children)", api(platform, true, [&platform](const Request& req, const json&, const std::string& login) {
    const Id id = http::path_id(req, 1);
    return platform.read([&](const State& state) {
      return box::children(state, api_actor(login), id, platform.public_url());
    });
  }));

  // Stores content only. The answer describes a cloudfile, and a later call that passes its
  // cloudfile_id attaches it to a resource.
  server.Post("/api/upload/box_resource", upload(platform, [&platform, now](MultipartUpload& received, const Request&, const std::string& login) {
    const auto sphere = received.field("sphere_id");
    if (!sphere || sphere->empty()) {
      throw PlatformError(Refusal::BadRequest, "error-missing-parameter", "sphere_id");
    }
    // An absent or empty parent_id leaves this unset, which check_upload treats like 0, the top
    // level.
    std::optional<Id> parent;
    if (auto text = received.field("parent_id"); text && !text->empty()) {
      parent = params::parse_integer(*text);
      if (!parent) throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "parent_id");
    }
    return platform.change([&](State& state, Effects&) {
      // Must come before commit_upload, so that a refused upload does not become a cloudfile in
      // the state.
      box::check_upload(state, api_actor(login), *sphere, parent);
      const Cloudfile& stored = cloudfiles::commit_upload(state, platform.content(), *received.file(),
                                                          *sphere, login, received.filename(), now());
      return cloudfiles::upload_answer(stored, platform.public_url());
    });
  }));
  server.Post(R"(/api/boxresources/(\d+)/versions)", upload(platform, [&platform, now](MultipartUpload& received, const Request& req, const std::string& login) {
    const Id id = http::path_id(req, 1);
    // Braced initialisers run left to right, so when both fields are missing the error names
    // major.
    const box::ExpectedVersion expected{*version_number(received, "major"), *version_number(received, "minor")};
    return platform.change([&](State& state, Effects& effects) {
      // add_version repeats this check, but doing it here first refuses an outdated version before
      // the file is committed.
      box::check_version(state, api_actor(login), id, expected);
      // check_version has thrown if the resource does not exist, so the pointer can be
      // dereferenced.
      const std::string sphere = state.find_resource(id)->sphere;
      const Cloudfile& stored = cloudfiles::commit_upload(state, platform.content(), *received.file(),
                                                          sphere, login, received.filename(), now());
      return version_json(box::add_version(state, api_actor(login), id, expected, stored.id, now(), effects));
    });
  }));
}

}  // namespace tessary::sim
