#pragma once
#include <memory>

#include "core/auth/auth.hpp"
#include "core/auth/credential_store.hpp"

namespace tessary::auth {

// The credential store and the sign-in state of the process, made once at start and kept
// for its life; the commands, the sync control and the push handlers share them.
class AuthServices {
 public:
  // The Secret Service store, asked for at once, and the platform settings of the environment.
  AuthServices() : AuthServices(early_secret_service()) {}
  explicit AuthServices(std::unique_ptr<CredentialStore> store,
                        AuthContext::SettingsSource settings = &platform::ApiSettings::from_environment)
      : store_(std::move(store)), auth_(*store_, std::move(settings)) {}
  AuthServices(const AuthServices&) = delete;
  AuthServices& operator=(const AuthServices&) = delete;

  CredentialStore& store() { return *store_; }

  static std::unique_ptr<CredentialStore> early_secret_service() {
    auto store = std::make_unique<SecretServiceStore>();
    store->start_service_early();
    return store;
  }
  AuthContext& auth() { return auth_; }

 private:
  std::unique_ptr<CredentialStore> store_;
  AuthContext auth_;
};

}  // namespace tessary::auth
