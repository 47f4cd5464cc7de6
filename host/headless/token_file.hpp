#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>

// --token-file: the page's address and the token, for a script that starts the program.
namespace tessary::host::headless {

// Throws std::system_error when the file cannot be written.
void write_token_file(const std::filesystem::path& path, const nlohmann::json& content);

}  // namespace tessary::host::headless
