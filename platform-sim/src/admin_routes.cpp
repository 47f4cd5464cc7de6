/*
 * Registers the admin HTTP routes, which inspect and alter a running simulator: its accounts,
 * spheres, items, push messages and injected faults. Each route is wrapped by admin, for JSON
 * bodies, or admin_raw, for streamed content; the wrapper checks the token, prepares the body and
 * turns exceptions into error responses, so a route just returns JSON or throws. Routes reach the
 * state through platform.read or platform.change, and a change also passes along the Effects that
 * item operations fill. Item routes first settle the acting user, then the folder or target, and
 * only then store content or change the item.
 */
#include "routes.hpp"

#include "accounts.hpp"
#include "box_resources.hpp"
#include "cloudfiles.hpp"
#include "crypto.hpp"
#include "described_items.hpp"
#include "http_support.hpp"
#include "log.hpp"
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

using AdminRoute = std::function<json(const Request&, const json& body)>;

// An empty configured token refuses every call. Without that test a request lacking the header
// would match, since a missing header reads as an empty string. The constant-time comparison keeps
// the response time from telling how much of a guess was right.
bool admitted(const std::string& admin_token, const Request& req) {
  return !admin_token.empty() &&
         constant_time_equal(req.get_header_value("X-Admin-Token"), admin_token);
}

// The work is passed as a function so that it runs inside the try, which also covers the body
// parsing done by admin. The specific handlers stand before std::exception because the first
// matching one wins; an unexpected exception is logged in detail, but the caller sees only
// "error-internal".
void answer(Response& res, const std::function<json()>& work, const Request& req) {
  try {
    http::send_result(res, work());
  } catch (const http::BadBody& e) {
    http::send_error(res, 400, e.what());
  } catch (const PlatformError& e) {
    http::send_error(res, e.status(), e.what(), e.parameter());
  } catch (const std::exception& e) {
    log_line(std::string("admin: internal error on ") + req.path + ": " + e.what());
    http::send_error(res, 500, "error-internal");
  }
}

// The returned handler owns copies of the token and the route, since the server calls it long
// after this function has returned. The body is parsed only once the token has been accepted.
httplib::Server::Handler admin(const std::string& admin_token, AdminRoute route) {
  return [admin_token, route = std::move(route)](const Request& req, Response& res) {
    if (!admitted(admin_token, req)) {
      http::send_error(res, 401, "error-admin-token");
      return;
    }
    answer(res, [&] { return route(req, http::parse_body(req)); }, req);
  };
}

using RawRoute = std::function<json(const Request&, ContentStore::Upload&)>;

// Admin calls whose body is the raw content, streamed to a temporary file.
httplib::Server::HandlerWithContentReader admin_raw(Platform& platform, const std::string& admin_token,
                                                    RawRoute route) {
  // The platform is captured by reference and must outlive the server's handlers; the token and
  // the route are held by value.
  return [&platform, admin_token, route = std::move(route)](const Request& req, Response& res,
                                                            const ContentReader& reader) {
    if (!admitted(admin_token, req)) {
      // With a content reader the body is still unread at this point. It is drained before the
      // refusal so that its bytes are not left on the connection ahead of the next request.
      http::drain(req, reader);
      http::send_error(res, 401, "error-admin-token");
      return;
    }
    if (req.is_multipart_form_data()) {
      http::drain(req, reader);
      http::send_error(res, 400, "error-invalid-body");
      return;
    }
    // The content is received in full before the route runs, so a transfer that breaks off never
    // starts a state change.
    auto upload = platform.content().begin_upload();
    // The receiver returns the result of the write, so a failed write stops the reading and ends
    // in the same 400 as a broken transfer.
    if (!reader([&](const char* data, std::size_t size) { return upload->write(data, size); })) {
      http::send_error(res, 400, "error-bad-request");
      return;
    }
    answer(res, [&] { return route(req, *upload); }, req);
  };
}

// Required means present, not filled: "?path=" passes and yields an empty string. For an optional
// parameter, missing and empty look the same to the caller.
std::string query(const Request& req, const char* name, bool required = true) {
  if (!req.has_param(name)) {
    if (required) throw PlatformError(Refusal::BadRequest, "error-missing-parameter", name);
    return {};
  }
  return req.get_param_value(name);
}

// Only "1" and "true" switch a flag on; a missing parameter, "yes" or "True" counts as off.
bool query_flag(const Request& req, const char* name) {
  const std::string value = query(req, name, false);
  return value == "1" || value == "true";
}

// The acting user: an existing account; `force` skips membership, rights and locks.
box::Actor actor_of(const State& state, const std::string& login, bool force) {
  // The account must exist even with `force`, so changes always carry the login of a known user.
  if (login.empty()) throw PlatformError(Refusal::BadRequest, "error-missing-parameter", "as");
  if (state.find_account(login) == nullptr) {
    throw PlatformError(Refusal::NotFound, "error-user-not-found", "as");
  }
  return box::Actor{login, false, force};
}

box::Actor actor_from_body(const State& state, const json& body) {
  return actor_of(state, params::required_text(body, "as"), params::flag(body, "force").value_or(false));
}

// Splits at the last slash, after dropping trailing ones. "/a/b/" gives "/a" and "b", "b" gives ""
// and "b", and "/" gives two empty strings because the trimming keeps one character. The folder
// part may keep its leading slash, which folder_at skips.
std::pair<std::string, std::string> split_path(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return {"", trimmed};
  return {trimmed.substr(0, slash), trimmed.substr(slash + 1)};
}

// The folder at `path` ("" or "/" for the top). With `create_missing`, missing folders are
// created on the actor's behalf (and announced like any other creation).
Id folder_at(State& state, const box::Actor& actor, const std::string& sphere, const std::string& path,
             bool create_missing, const ContentStore& store, Effects& effects) {
  // 0 stands for the top of the sphere, so a path without components returns 0 and touches
  // nothing.
  Id parent = 0;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    start = end + 1;
    // Leading, doubled and trailing slashes produce empty components, so "/a//b/" walks just "a"
    // and "b".
    if (component.empty()) continue;
    const Resource* found = state.live_child_named(sphere, parent, component);
    if (found == nullptr) {
      if (!create_missing) throw PlatformError(Refusal::NotFound, "error-parent-not-found", "path");
      // The new folder becomes the parent for the next component, so a whole missing chain is
      // built from the top down in one call.
      found = &described::create(state, store, actor, sphere, parent, component,
                                 json{{"type", "folder"}}, Platform::now(), effects);
    }
    // A file in the middle of the path, or at its end, cannot serve as a parent.
    if (found->type != static_cast<int>(ResourceType::BoxDir)) {
      throw PlatformError(Refusal::Conflict, "error-invalid-parent", "path");
    }
    parent = found->id;
  }
  return parent;
}

// Turns an unknown id into a 404, so callers can use the reference without a null check.
const Resource& admin_resource(const State& state, Id id) {
  const Resource* resource = state.find_resource(id);
  if (resource == nullptr) throw PlatformError(Refusal::NotFound, "error-resource-not-found");
  return *resource;
}

// Leaves the resource alone when no version is asked for, when it already has one or when its type
// holds no content. The version copies the content id, size and creation time from the resource,
// so those must be set before this is called.
void set_version_flag(State& state, Resource& resource, bool versioned, const std::string& author) {
  if (!versioned || resource.version || !holds_content(resource.type)) return;
  Version version;
  version.id = state.next_version_id++;
  version.cloudfile_id = resource.cloudfile_id;
  version.size = resource.size;
  version.created_at = resource.created_at;
  version.author = author;
  resource.version = version;
}

}  // namespace

// The handlers keep references to the platform and its content store, so both must outlive the
// server. The token is copied into each handler by the wrappers, and `now` captures nothing, so it
// can be copied freely.
void install_admin_routes(httplib::Server& server, Platform& platform, std::string admin_token) {
  const std::string& token = admin_token;
  auto& store = platform.content();
  auto now = [] { return Platform::now(); };

  // --- general ---------------------------------------------------------------------------
  server.Get("/admin/state", admin(token, [&platform, now](const Request&, const json&) {
    // The counts, lists and settings come from one read of the state. The broker and the faults
    // belong to the platform, not to State, and are added after that read.
    json summary = platform.read([&](const State& state) {
      json users = json::array();
      for (const auto& [login, account] : state.accounts) users.push_back(login);
      json organizations = json::array();
      for (const auto& [id, o] : state.organizations) organizations.push_back({{"id", id}, {"name", o.name}});
      json sphere_list = json::array();
      for (const auto& [external_id, sphere] : state.spheres) sphere_list.push_back(sphere_admin_json(state, sphere));
      return json{{"users", users},
                  {"organizations", organizations},
                  {"spheres", sphere_list},
                  {"resources", state.resources.size()},
                  {"cloudfiles", state.cloudfiles.size()},
                  {"settings", {{"per_page", state.settings.per_page},
                                {"token_lifetime", state.settings.token_lifetime},
                                {"mfa_token_lifetime", state.settings.mfa_token_lifetime},
                                {"rotate_token_on_renew", state.settings.rotate_token_on_renew}}},
                  {"now", now()}};
    });
    summary["broker"] = {{"uri", platform.publisher().uri()}, {"connected", platform.publisher().connected()}};
    summary["faults"] = platform.faults().list();
    return summary;
  }));
  server.Post("/admin/reset", admin(token, [&platform](const Request&, const json&) {
    platform.reset();
    return json(nullptr);
  }));
  server.Post("/admin/save", admin(token, [&platform](const Request&, const json&) {
    platform.save_now();
    return json(nullptr);
  }));
  server.Put("/admin/settings", admin(token, [&platform](const Request&, const json& body) {
    if (auto url = params::text(body, "files_url")) {
      if (!url->empty() && url->rfind("https://", 0) != 0 && url->rfind("http://", 0) != 0) {
        throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "files_url");
      }
      platform.set_files_url(*url);
    }
    return platform.change([&](State& state, Effects&) {
      Settings& s = state.settings;
      if (auto v = params::integer(body, "per_page")) {
        // Checked as the wide integer, before the cast to int, so a huge value is refused instead
        // of being cut down to one that fits.
        if (*v < 1 || *v > 1000) throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "per_page");
        s.per_page = static_cast<int>(*v);
      }
      if (auto v = params::integer(body, "token_lifetime")) s.token_lifetime = *v;
      if (auto v = params::integer(body, "mfa_token_lifetime")) s.mfa_token_lifetime = *v;
      if (auto v = params::flag(body, "rotate_token_on_renew")) s.rotate_token_on_renew = *v;
      return json{{"per_page", s.per_page}, {"token_lifetime", s.token_lifetime},
                  {"mfa_token_lifetime", s.mfa_token_lifetime},
                  {"rotate_token_on_renew", s.rotate_token_on_renew}, {"files_url", platform.public_url()}};
    });
  }));

  // --- users -----------------------------------------------------------------------------
  server.Post("/admin/users", admin(token, [&platform, now](const Request&, const json& body) {
    return platform.change([&](State& state, Effects&) {
      return account_admin_json(state, accounts::create(state, body), now());
    });
  }));
  // The pattern takes exactly one path segment as the login, so longer paths such as the
  // expire-token one do not match here. matches[0] is the whole path, which is why the captures
  // start at 1.
  server.Put(R"(/admin/users/([^/]+))", admin(token, [&platform, now](const Request& req, const json& body) {
    const std::string login = req.matches[1].str();
    return platform.change([&](State& state, Effects&) {
      return account_admin_json(state, accounts::update(state, login, body), now());
    });
  }));
  server.Get(R"(/admin/users/([^/]+))", admin(token, [&platform, now](const Request& req, const json&) {
    const std::string login = req.matches[1].str();
    return platform.read([&](const State& state) {
      const Account* account = state.find_account(login);
      if (account == nullptr) throw PlatformError(Refusal::NotFound, "error-user-not-found");
      return account_admin_json(state, *account, now());
    });
  }));
  server.Post(R"(/admin/users/([^/]+)/expire-token)", admin(token, [&platform, now](const Request& req, const json& body) {
    const std::string login = req.matches[1].str();
    // Without `expires_in`, 0 is passed on. The login is checked inside the change, so an unknown
    // user gets a 404 and not a result for no tokens.
    const std::int64_t expires_in = params::integer(body, "expires_in").value_or(0);
    return platform.change([&](State& state, Effects&) {
      if (state.find_account(login) == nullptr) throw PlatformError(Refusal::NotFound, "error-user-not-found");
      return json{{"tokens", sign_in::expire_tokens(state, login, expires_in, now())}};
    });
  }));
  server.Post(R"(/admin/users/([^/]+)/boxes)", admin(token, [&platform](const Request& req, const json& body) {
    const std::string login = req.matches[1].str();
    return platform.change([&](State& state, Effects&) { return spheres::add_boxes(state, login, body); });
  }));

  // --- organisations and spheres ---------------------------------------------------------
  server.Post("/admin/organizations", admin(token, [&platform](const Request&, const json& body) {
    return platform.change([&](State& state, Effects&) {
      const Organization& o = spheres::create_organization(state, body);
      return json{{"id", o.id}, {"name", o.name}};
    });
  }));
  server.Post("/admin/spheres", admin(token, [&platform](const Request&, const json& body) {
    return platform.change([&](State& state, Effects&) {
      return sphere_admin_json(state, spheres::create(state, body));
    });
  }));
  server.Put(R"(/admin/spheres/([^/]+))", admin(token, [&platform](const Request& req, const json& body) {
    const std::string external_id = req.matches[1].str();
    // `as` is optional here and is not looked up among the accounts, unlike the item calls, which
    // need an existing user; "platform" stands in when it is missing.
    const std::string author = params::text(body, "as").value_or("platform");
    return platform.change([&](State& state, Effects& effects) {
      return sphere_admin_json(state, spheres::update(state, external_id, body, author, effects));
    });
  }));
  server.Post(R"(/admin/spheres/([^/]+)/members)", admin(token, [&platform](const Request& req, const json& body) {
    const std::string external_id = req.matches[1].str();
    const std::string login = params::required_text(body, "login");
    // The default applies only when `roles` is missing; an empty array given on purpose is passed
    // on as an empty list.
    const auto roles = params::texts(body, "roles").value_or(std::vector<std::string>{"MEMBER"});
    return platform.change([&](State& state, Effects&) {
      return sphere_admin_json(state, spheres::set_member(state, external_id, login, roles));
    });
  }));
  server.Delete(R"(/admin/spheres/([^/]+)/members/([^/]+))", admin(token, [&platform](const Request& req, const json&) {
    const std::string external_id = req.matches[1].str();
    const std::string login = req.matches[2].str();
    // The author is read from the query string, as this route does not use its body.
    const std::string author = req.has_param("as") ? req.get_param_value("as") : "platform";
    return platform.change([&](State& state, Effects& effects) {
      return sphere_admin_json(state, spheres::remove_member(state, external_id, login, author, effects));
    });
  }));
  server.Get(R"(/admin/spheres/([^/]+)/tree)", admin(token, [&platform](const Request& req, const json&) {
    const std::string external_id = req.matches[1].str();
    // count=1: the number of live items only, for a caller that waits on a large box and must
    // not hold its whole listing (a benchmark measuring its own memory).
    const bool count_only = req.has_param("count") && req.get_param_value("count") == "1";
    return platform.read([&](const State& state) {
      if (!count_only) return box::tree(state, external_id);
      return json{{"external_id", external_id}, {"count", box::live_count(state, external_id)}};
    });
  }));
  server.Get(R"(/admin/spheres/([^/]+)/resource)", admin(token, [&platform](const Request& req, const json&) {
    const std::string external_id = req.matches[1].str();
    const std::string path = query(req, "path");
    return platform.read([&](const State& state) {
      const Resource* found = box::resolve(state, external_id, path);
      if (found == nullptr) throw PlatformError(Refusal::NotFound, "error-resource-not-found");
      return item_json(state, *found);
    });
  }));

  // --- items -----------------------------------------------------------------------------
  server.Post(R"(/admin/spheres/([^/]+)/resources)", admin(token, [&platform, &store, now](const Request& req, const json& body) {
    const std::string external_id = req.matches[1].str();
    const std::string path = params::required_text(body, "path");
    return platform.change([&](State& state, Effects& effects) {
      // The actor is settled first, so an unknown user is refused before any missing folder is
      // created.
      const box::Actor actor = actor_from_body(state, body);
      // For "/Docs/2024/a.txt" the folder path is "/Docs/2024" and the name "a.txt". Unless
      // `parents` is true, a missing folder on the way is a 404.
      const auto [folder_path, name] = split_path(path);
      const Id parent = folder_at(state, actor, external_id, folder_path,
                                  params::flag(body, "parents").value_or(false), store, effects);
      // The whole body is handed over, since the description of the item sits beside `path` and
      // `as` in the same object.
      Resource& created = described::create(state, store, actor, external_id, parent, name, body, now(), effects);
      return item_json(state, created);
    });
  }));
  server.Post(R"(/admin/spheres/([^/]+)/files)", admin_raw(platform, token, [&platform, &store, now](const Request& req, ContentStore::Upload& upload) {
    const std::string external_id = req.matches[1].str();
    const std::string path = query(req, "path");
    return platform.change([&](State& state, Effects& effects) {
      // The body is the file itself, so everything else comes from the query: `as` and `path` are
      // required, while `force`, `parents` and `versioned` are flags that default to off.
      const box::Actor actor = actor_of(state, query(req, "as"), query_flag(req, "force"));
      const auto [folder_path, full_name] = split_path(path);
      const Id parent = folder_at(state, actor, external_id, folder_path, query_flag(req, "parents"), store, effects);
      // The right to upload and the free name are both checked before commit_upload, so a refusal
      // at either point adds no cloudfile to the state.
      box::check_upload(state, actor, external_id, parent);
      const auto [name, ext] = box::split_name(full_name, static_cast<int>(ResourceType::BoxFile));
      box::NewResource request{name, ext, static_cast<int>(ResourceType::BoxFile), parent, 0, {}};
      // The lookup uses the full name, while the request carries the name and extension apart.
      if (state.live_child_named(external_id, parent, full_name) != nullptr) {
        throw PlatformError(Refusal::Conflict, "error-name-already-exists");
      }
      // The content must be committed before the item is created, because the item refers to it by
      // this id.
      request.cloudfile_id =
          cloudfiles::commit_upload(state, store, upload, external_id, actor.login, full_name, now()).id;
      Resource& created = box::create(state, actor, external_id, request, now(), effects);
      // Runs after the creation because the first version is copied from the finished item;
      // without `versioned` it does nothing.
      set_version_flag(state, created, query_flag(req, "versioned"), actor.login);
      return item_json(state, created);
    });
  }));
  server.Get(R"(/admin/resources/(\d+))", admin(token, [&platform](const Request& req, const json&) {
    const Id id = http::path_id(req, 1);
    return platform.read([&](const State& state) { return item_json(state, admin_resource(state, id)); });
  }));
  server.Put(R"(/admin/resources/(\d+))", admin(token, [&platform, &store, now](const Request& req, const json& body) {
    const Id id = http::path_id(req, 1);
    return platform.change([&](State& state, Effects& effects) {
      const box::Actor actor = actor_from_body(state, body);
      box::ResourceChange request;
      // These stay empty when the body lacks them, so the request carries only the members that
      // were given.
      request.name = params::text(body, "name");
      request.ext = params::text(body, "ext");
      request.parent_id = params::id(body, "parent_id");
      // A path wins over `parent_id` when both are given. It is resolved in the item's own sphere
      // and creates nothing: a missing folder is a 404, and "" or "/" means the top.
      if (auto parent_path = params::text(body, "parent_path")) {
        const std::string sphere = admin_resource(state, id).sphere;
        request.parent_id = folder_at(state, actor, sphere, *parent_path, false, store, effects);
      }
      return item_json(state, box::change(state, actor, id, request, now(), effects));
    });
  }));
  server.Post(R"(/admin/resources/(\d+)/delete)", admin(token, [&platform, now](const Request& req, const json& body) {
    const Id id = http::path_id(req, 1);
    return platform.change([&](State& state, Effects& effects) {
      // Deleting goes through the same box::change as renaming and moving, with is_deleted as the
      // only member set.
      box::ResourceChange request;
      request.is_deleted = true;
      return item_json(state, box::change(state, actor_from_body(state, body), id, request, now(), effects));
    });
  }));
  server.Post(R"(/admin/resources/(\d+)/lock)", admin(token, [&platform, now](const Request& req, const json& body) {
    const Id id = http::path_id(req, 1);
    // A body without `locked` locks the item; unlocking needs an explicit false.
    const bool locked = params::flag(body, "locked").value_or(true);
    return platform.change([&](State& state, Effects& effects) {
      return item_json(state, box::set_lock(state, actor_from_body(state, body), id, locked, now(), effects));
    });
  }));
  server.Post(R"(/admin/resources/(\d+)/restrict)", admin(token, [&platform, now](const Request& req, const json& body) {
    const Id id = http::path_id(req, 1);
    // Restricting is the default, and a missing `allowed` becomes an empty list. Lifting the
    // restriction takes an explicit `restricted` of false.
    const bool restricted = params::flag(body, "restricted").value_or(true);
    const auto allowed = params::texts(body, "allowed").value_or(std::vector<std::string>{});
    return platform.change([&](State& state, Effects& effects) {
      return item_json(state, box::set_restriction(state, actor_from_body(state, body), id, restricted,
                                                   allowed, now(), effects));
    });
  }));
  server.Post(R"(/admin/resources/(\d+)/content)", admin(token, [&platform, &store, now](const Request& req, const json& body) {
    const Id id = http::path_id(req, 1);
    return platform.change([&](State& state, Effects& effects) {
      const box::Actor actor = actor_from_body(state, body);
      const Resource& target = admin_resource(state, id);
      if (!holds_content(target.type)) throw PlatformError(Refusal::Conflict, "error-invalid-type");
      // Copied out of the target because the calls below modify the state the reference points
      // into.
      const std::string sphere = target.sphere;
      const std::string name = target.full_name();
      // Runs before the content is added, so a refused change leaves no unused cloudfile behind.
      // nullopt means the caller states no version to compare with.
      box::check_version(state, actor, id, std::nullopt);
      const Id cloudfile = cloudfiles::add_described(state, store, body, sphere, actor.login, name, now()).id;
      return item_json(state, box::replace_content(state, actor, id, cloudfile, now(), effects));
    });
  }));
  server.Post(R"(/admin/resources/(\d+)/content-raw)", admin_raw(platform, token, [&platform, &store, now](const Request& req, ContentStore::Upload& upload) {
    const Id id = http::path_id(req, 1);
    return platform.change([&](State& state, Effects& effects) {
      const box::Actor actor = actor_of(state, query(req, "as"), query_flag(req, "force"));
      const Resource& target = admin_resource(state, id);
      // Same order as the described variant: type and version checks come before the commit, and
      // the item is switched to the new content last. Only the source differs, here the uploaded
      // body.
      if (!holds_content(target.type)) throw PlatformError(Refusal::Conflict, "error-invalid-type");
      const std::string sphere = target.sphere;
      const std::string name = target.full_name();
      box::check_version(state, actor, id, std::nullopt);
      const Id cloudfile = cloudfiles::commit_upload(state, store, upload, sphere, actor.login, name, now()).id;
      return item_json(state, box::replace_content(state, actor, id, cloudfile, now(), effects));
    });
  }));

  // --- push ------------------------------------------------------------------------------
  server.Post("/admin/publish", admin(token, [&platform](const Request&, const json& body) {
    const auto sphere = params::text(body, "sphere");
    const auto topic = params::text(body, "topic");
    // At least one of the two is needed to know where to publish. This check is also what makes
    // the use of *sphere at the end valid when no topic is given.
    if (!sphere && !topic) throw PlatformError(Refusal::BadRequest, "error-missing-parameter", "sphere");
    PushMessage message;
    // The first member found decides the form: `event` builds a standard message, `payload` is
    // sent exactly as written, and `message` is serialised as JSON. A body with both `event` and
    // `payload` therefore ignores the payload.
    if (auto event = params::text(body, "event")) {
      // A topic alone is not enough here, because the standard message is built from the sphere.
      if (!sphere) throw PlatformError(Refusal::BadRequest, "error-missing-parameter", "sphere");
      message = standard_message(*sphere, *event, body.value("data", json::object()),
                                 params::text(body, "action").value_or(""));
    } else if (auto payload = params::text(body, "payload")) {
      message.payload = *payload;
    } else if (body.contains("message")) {
      message.payload = http::dump(body.at("message"));
    } else {
      throw PlatformError(Refusal::BadRequest, "error-missing-parameter", "message");
    }
    // An explicit topic overrides the sphere's own, so an event built for one sphere can be sent
    // on another topic.
    message.topic = topic ? *topic : topic_of(*sphere);
    return json{{"seq", platform.publisher().publish(message)}};
  }));
  server.Get("/admin/events", admin(token, [&platform](const Request& req, const json&) {
    // Without the parameter the listing is asked for from 0.
    std::uint64_t since = 0;
    if (req.has_param("since")) {
      auto parsed = params::parse_integer(req.get_param_value("since"));
      // Negative numbers are refused before the cast, where -1 would turn into the largest
      // unsigned value.
      if (!parsed || *parsed < 0) throw PlatformError(Refusal::BadRequest, "error-invalid-parameter", "since");
      since = static_cast<std::uint64_t>(*parsed);
    }
    return platform.publisher().recent(since);
  }));
  server.Get("/admin/broker", admin(token, [&platform](const Request&, const json&) {
    return json{{"uri", platform.publisher().uri()}, {"connected", platform.publisher().connected()}};
  }));
  server.Post("/admin/broker/restart", admin(token, [&platform](const Request&, const json&) {
    platform.publisher().restart_connection();
    return json(nullptr);
  }));

  // --- requests ---------------------------------------------------------------------------
  server.Get("/admin/requests", admin(token, [&platform](const Request&, const json&) {
    return platform.change_requests().summary();
  }));
  server.Delete("/admin/requests", admin(token, [&platform](const Request&, const json&) {
    platform.change_requests().clear();
    return json(nullptr);
  }));

  // --- faults ----------------------------------------------------------------------------
  server.Post("/admin/faults", admin(token, [&platform](const Request&, const json& body) {
    // The returned id is what a later DELETE takes to remove this one fault.
    return json{{"id", platform.faults().add(body)}};
  }));
  server.Get("/admin/faults", admin(token, [&platform](const Request&, const json&) {
    return platform.faults().list();
  }));
  server.Delete("/admin/faults", admin(token, [&platform](const Request&, const json&) {
    platform.faults().clear();
    return json(nullptr);
  }));
  // The digits are part of the pattern, so this route and the one above stay apart: DELETE without
  // an id clears the faults, with an id it removes one.
  server.Delete(R"(/admin/faults/(\d+))", admin(token, [&platform](const Request& req, const json&) {
    const Id id = http::path_id(req, 1);
    // remove reports whether the id was known, so deleting the same fault twice gives a 404 the
    // second time.
    if (!platform.faults().remove(id)) throw PlatformError(Refusal::NotFound, "error-fault-not-found");
    return json(nullptr);
  }));
}

}  // namespace tessary::sim
