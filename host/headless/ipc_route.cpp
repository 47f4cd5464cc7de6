/*
 * Turns an HTTP POST into a dispatcher call and holds the request's thread until the call is
 * answered or abandoned. A malformed body is refused before anything is dispatched; after that,
 * the dispatcher's callback and the waiting handler meet in a shared call object under its mutex.
 */
#include "host/headless/ipc_route.hpp"

#include <string>
#include <utility>

#include "host/headless/json_answers.hpp"

namespace tessary::host::headless {

using nlohmann::json;

void add_ipc_route(httplib::Server& server, commands::Dispatcher& dispatcher,
                   std::shared_ptr<WaitingCalls> waiting) {
  // The token, the host and the size were checked before the body was read (add_admission).
  server.Post("/ipc", [&dispatcher, waiting](const httplib::Request& req, httplib::Response& res) {
    // The false turns exceptions off, so bad JSON comes back as a discarded value.
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      send_json(res, 400, error_body(R"(the body must be a JSON object {"cmd": string, "args": object})"));
      return;
    }
    const auto cmd = body.find("cmd");
    if (cmd == body.end() || !cmd->is_string()) {
      send_json(res, 400, error_body(R"(the body lacks "cmd", the command's name as a string)"));
      return;
    }
    const auto args_member = body.find("args");
    // Missing args count as an empty object, but an explicit null is kept and refused below.
    const json args = args_member == body.end() ? json::object() : *args_member;
    if (!args.is_object()) {
      send_json(res, 400, error_body(R"("args" must be a JSON object of named arguments)"));
      return;
    }

    auto call = waiting->open();
    // call is captured by value, because after an abandoned wait this handler's locals are gone
    // when a late answer comes.
    dispatcher.invoke(cmd->get<std::string>(), args, [call](bool ok, ordered_json value) {
      std::lock_guard lock(call->mutex);
      call->answer = Answer{ok, std::move(value)};
      call->done.notify_all();
    });
    std::unique_lock lock(call->mutex);
    // The predicate is tested before sleeping, so an answer given during invoke is not missed.
    call->done.wait(lock, [&] { return call->answer.has_value() || call->abandoned; });
    // An answer wins over abandonment when both are set. A failed command still gets status 200,
    // with "ok" false in the body.
    if (call->answer) {
      const ordered_json answer = call->answer->ok
                                      ? ordered_json{{"ok", true}, {"value", std::move(call->answer->value)}}
                                      : ordered_json{{"ok", false}, {"error", std::move(call->answer->value)}};
      lock.unlock();
      waiting->close(call);
      send_json(res, 200, answer);
    } else {
      lock.unlock();
      waiting->close(call);
      send_json(res, 503, error_body("Tessary Drive is shutting down"));
    }
  });
}

}  // namespace tessary::host::headless
