#pragma once
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace tessary {

// Every failure the program acts on carries a name (what kind of failure), a message and a
// JSON data record; callers catch by type where the behaviour says what happens next.
class Failure : public std::runtime_error {
 public:
  Failure(std::string name, const std::string& message, nlohmann::json data = nlohmann::json::object())
      : std::runtime_error(message), name_(std::move(name)), data_(std::move(data)) {}

  const std::string& name() const noexcept { return name_; }
  std::string message() const { return what(); }
  const nlohmann::json& data() const noexcept { return data_; }

  // {message, name, data}: how failures are written into logs and error entries.
  nlohmann::json to_json() const {
    return {{"message", message()}, {"name", name_}, {"data", data_}};
  }

 private:
  std::string name_;
  nlohmann::json data_;
};

#define TESSARY_DEFINE_FAILURE(Type)                                                     \
  class Type : public ::tessary::Failure {                                               \
   public:                                                                               \
    explicit Type(const std::string& message, nlohmann::json data = nlohmann::json::object()) \
        : Failure(#Type, message, std::move(data)) {}                                    \
  }

TESSARY_DEFINE_FAILURE(AuthenticationError);
TESSARY_DEFINE_FAILURE(StateError);
TESSARY_DEFINE_FAILURE(SyncError);
TESSARY_DEFINE_FAILURE(DomainError);
TESSARY_DEFINE_FAILURE(FileSystemError);
TESSARY_DEFINE_FAILURE(ApiError);

}  // namespace tessary
