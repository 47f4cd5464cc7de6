/*
 * Checks which settings parse_command_line reads from an argument list and which message it throws
 * for a bad one. The tests go through two helpers: one builds an argc/argv pair and returns the
 * parsed result, the other runs the first and turns a thrown std::invalid_argument into its text.
 */
#include "host/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessary::host {
namespace {

// The program name goes in first, as the parser expects it at argv[0]. Pointers are collected
// after that insertion, because inserting moves the strings; they stay valid until `args` goes out
// of scope.
CommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tessary-drive");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// Gives nullopt when the arguments are accepted. Other exception types pass through and fail the
// test.
std::optional<std::string> mistake(std::vector<std::string> args) {
  try {
    parse(std::move(args));
  } catch (const std::invalid_argument& failure) {
    return failure.what();
  }
  return std::nullopt;
}

TEST(CommandLine, ModesAndOptions) {
  EXPECT_EQ(parse({}).mode, CommandLine::Mode::desktop);
  EXPECT_FALSE(parse({}).hidden);
  EXPECT_TRUE(parse({"--hidden"}).hidden);
  EXPECT_EQ(parse({"--version"}).mode, CommandLine::Mode::version);
  EXPECT_EQ(parse({"--help"}).mode, CommandLine::Mode::help);
  // --version and --help answer whatever else is there, a mistake included.
  EXPECT_EQ(parse({"--headless", "--nope", "--version"}).mode, CommandLine::Mode::version);
  // Help wins over version even when it comes second.
  EXPECT_EQ(parse({"--version", "--help"}).mode, CommandLine::Mode::help);

  const CommandLine headless = parse({"--headless", "--port", "8123", "--token-file=/tmp/t.json"});
  EXPECT_EQ(headless.mode, CommandLine::Mode::headless);
  EXPECT_EQ(headless.headless.port, 8123);
  EXPECT_EQ(headless.headless.token_file, std::filesystem::path("/tmp/t.json"));
  // Both "--port 8123" and "--port=9" are accepted, and an option may stand before the --headless
  // it depends on.
  EXPECT_EQ(parse({"--port=9", "--headless"}).headless.port, 9);
}

TEST(CommandLine, MistakesAreNamedInOneLine) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--no-such-option"}, "unknown option \"--no-such-option\""},
      {{"-v"}, "unknown option \"-v\""},
      {{"--headless", "extra"}, "unknown option \"extra\""},
      {{"--headless", "--port"}, "--port needs a value"},
      {{"--headless", "--port", "0"}, "--port needs a port number from 1 to 65535, not \"0\""},
      {{"--headless", "--port=70000"}, "--port needs a port number from 1 to 65535, not \"70000\""},
      {{"--headless", "--token-file="}, "--token-file needs a path"},
      {{"--port", "8123"}, "--port and --token-file go with --headless"},
  };
  // The last argument labels a failure, so a case needs at least one argument.
  for (const auto& c : cases) EXPECT_EQ(mistake(c.args), c.message) << c.args.back();
}

TEST(CommandLine, HelpListsEveryOptionAndVersionNamesTheProduct) {
  for (const char* option : {"--headless", "--port", "--token-file", "--hidden", "--version", "--help"}) {
    EXPECT_NE(help_text().find(option), std::string::npos) << option;
  }
  // The whole line is pinned, so a new version number has to be entered here as well.
  EXPECT_EQ(version_line(), "Tessary Drive 1.2.0");
}

}  // namespace
}  // namespace tessary::host
