/*
 * Connects the page's commands to the credential store and the sign-in state, and reports changes
 * of that state back to the page. Handlers decode their arguments first, then call the store or
 * AuthContext and shape the result as JSON. Failures are not caught here, so exceptions pass to
 * whoever runs the command. Answers that carry credentialStore read the store's availability after
 * the sign-in work, because it reflects the store's latest call.
 */
#include "core/commands/auth_commands.hpp"

#include "core/platform/logger.hpp"

namespace tessary::commands {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The notice that invites the user to install this application.
constexpr int install_drive_notice = 24;

// Whether the store took the record (or, before a second step, answered the read): the page
// warns that the sign-in will not survive a restart, which otherwise only the log would say.
std::string store_state(const auth::CredentialStore& store) {
  return std::string(auth::availability_name(store.availability()));
}

// `store` comes by reference and is asked only in here, after the caller's sign_in has finished,
// so the state includes what that sign-in did to the store.
ordered_json sign_in_answer(const auth::SignInResult& result, const auth::CredentialStore& store) {
  if (result.status == auth::SignInResult::Status::signed_in) {
    return {{"status", "signed_in"}, {"credentialStore", store_state(store)}};
  }
  // The page gets the token because auth_second_factor expects it back along with the code and the
  // mfaType.
  return {{"status", "second_factor"}, {"mfaType", result.mfaType}, {"token", result.token},
          {"credentialStore", store_state(store)}};
}

}  // namespace

void add_auth_commands(CommandTable& table, auth::AuthServices& services) {
  // The handlers capture these references, not copies; both objects belong to `services`.
  auth::CredentialStore& store = services.store();
  auth::AuthContext& auth = services.auth();

  // The answer is a JSON string holding the stored text, not the parsed record. The store's error
  // texts come back the same way, so the page has to tell them apart.
  table.add("get_auth_data", RunsOn::main_thread, [&store](const Arguments&, CommandContext&) {
    return ordered_json(store.get_auth_data());
  });
  table.add("set_auth_data", RunsOn::main_thread, [&store](const Arguments& args, CommandContext&) {
    // The answer is null even when the store refused the text, since set_auth_data reports no
    // failure to its caller.
    store.set_auth_data(args.get<std::string>("value"));
    return ordered_json(nullptr);
  });
  table.add("delete_auth_data", RunsOn::main_thread, [&store](const Arguments&, CommandContext&) {
    store.delete_auth_data();
    return ordered_json(nullptr);
  });

  table.add("auth_sign_in", RunsOn::runtime, [&auth, &store](const Arguments& args, CommandContext&) {
    const auto login = args.get<std::string>("login");
    const auto password = args.get<std::string>("password");
    return sign_in_answer(auth.sign_in(login, password), store);
  });
  table.add("auth_second_factor", RunsOn::runtime, [&auth, &store](const Arguments& args, CommandContext&) {
    const auto code = args.get<std::string>("code");
    const auto token = args.get<std::string>("token");
    const auto mfa_type = args.get<std::string>("mfaType");
    // Every result other than signed_in becomes "incomplete", so a value added to
    // SecondFactorResult would land here too.
    if (auth.second_factor(code, token, mfa_type) != auth::SecondFactorResult::signed_in) {
      return ordered_json{{"status", "incomplete"}};
    }
    return ordered_json{{"status", "signed_in"}, {"credentialStore", store_state(store)}};
  });
  table.add("auth_check", RunsOn::runtime, [&auth, &store](const Arguments&, CommandContext&) {
    // Kept in a variable so that the check is done before the store's state is read.
    const bool signed_in = auth.check();
    return ordered_json{{"signedIn", signed_in}, {"credentialStore", store_state(store)}};
  });
  table.add("auth_current", RunsOn::runtime, [&auth](const Arguments&, CommandContext&) {
    const auth::AuthData data = auth.auth_data();
    // An absent login is sent as null, so the member is always present. The tokens in the record
    // are left out of the answer.
    return ordered_json{{"login", data.login ? json(*data.login) : json(nullptr)},
                        {"isAuthenticated", data.isAuthenticated}};
  });
  table.add("auth_log_off", RunsOn::runtime, [&auth](const Arguments&, CommandContext&) {
    auth.log_off(auth.call_context("ProfileItem"));
    return ordered_json(nullptr);
  });
  // The error boundary's way out when the platform no longer knows the token.
  table.add("auth_reset", RunsOn::runtime, [&auth](const Arguments&, CommandContext&) {
    auth.reset_auth_data();
    return ordered_json(nullptr);
  });

  table.add("get_profile", RunsOn::runtime, [&auth](const Arguments&, CommandContext&) {
    return ordered_json(auth.api_client(auth.call_context("ProfileItem")).get("/person/me"));
  });
  table.add("get_boxes_page", RunsOn::runtime, [&auth](const Arguments& args, CommandContext&) {
    const auto page = args.get<std::int64_t>("page");
    // The decoder accepts any 64-bit integer, so the lower limit is checked here, before a client
    // is made. Page 0 is rejected with "invalid args `page` for command `get_boxes_page`: invalid
    // value: integer `0`, expected a page number from 1".
    if (page < 1) args.invalid("page", "invalid value: integer `" + std::to_string(page) + "`, expected a page number from 1");
    const platform::ApiClient client = auth.api_client(auth.call_context("BoxesPage"));
    return ordered_json(client.get("/me/boxes", {{"page", std::to_string(page)}}));
  });
  table.add("remove_install_notice", RunsOn::runtime, [&auth](const Arguments&, CommandContext&) {
    // The platform's answer is dropped; the page learns of a failure only through an exception.
    auth.api_client(auth.call_context("BoxesPage"))
        .post("/person/remove_notice", json{{"notice_id", install_drive_notice}});
    return ordered_json(nullptr);
  });
}

void announce_auth_state(auth::AuthServices& services, Shell& shell, std::function<void(bool)> also) {
  // `also` is moved into the callback and lives with it, while `shell` is held by reference. The
  // page's event goes out before `also` runs.
  services.auth().on_state_change([&shell, also = std::move(also)](bool signed_in) {
    shell.emit("auth://state", json{{"signedIn", signed_in}});
    // The default argument is an empty function, and calling that would throw.
    if (also) also(signed_in);
  });
}

}  // namespace tessary::commands
