// The credential store against the real Secret Service: run inside scripts/lib/test-session
// (a private D-Bus session with an unlocked gnome-keyring in a throwaway home).
#include "core/auth/credential_store.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/auth/auth_services.hpp"
#include "core/commands/auth_commands.hpp"
#include "core/commands/dispatcher.hpp"
#include "core/platform/log.hpp"
#include "core/platform/runtime.hpp"
#include "unit/support/recording_shell.hpp"

extern char** environ;

namespace tessary::auth {
namespace {

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("TESSARY_CREDENTIAL_STORE_CHILD")) GTEST_SKIP() << "run by the parent test only";
    store_.delete_auth_data();
  }
  void TearDown() override {
    if (!std::getenv("TESSARY_CREDENTIAL_STORE_CHILD")) store_.delete_auth_data();
  }
  SecretServiceStore store_;
};

TEST_F(SecretService, KeepsOneItemWithTheTextAsWritten) {
  EXPECT_EQ(store_.get_auth_data(), R"({ "error": "Not found" })");
  EXPECT_EQ(not_found_text.size(), 24u);

  const std::string record =
      R"({"login":"démo","accessToken":"t","expirationTimestamp":1,"isAuthenticated":true,"refreshToken":null})";
  const std::string texts[] = {
      "x",
      "y",  // replaces, one item
      record,
      R"({ "error": "Not found" })",  // looks like an error: returned unchanged
      std::string("with\0nul", 8),
      "",
  };
  for (const std::string& text : texts) {
    store_.set_auth_data(text);
    EXPECT_EQ(store_.get_auth_data(), text);
  }
  EXPECT_EQ(store_.availability(), StoreAvailability::ok);

  store_.delete_auth_data();
  EXPECT_EQ(store_.get_auth_data(), std::string(not_found_text));
  store_.delete_auth_data();  // nothing stored: still done
  EXPECT_EQ(store_.get_auth_data(), std::string(not_found_text));
}

TEST_F(SecretService, AnotherProcessReadsTheSameItem) {
  // The item outlives the process that wrote it: a new store object, a new connection.
  store_.set_auth_data("kept");
  SecretServiceStore other;
  EXPECT_EQ(other.get_auth_data(), "kept");
}

// Child side: runs only when started by the test below, on a session bus where the Secret
// Service is missing or does not answer.
TEST(SecretServiceMissing, ChildReadsDenied) {
  if (!std::getenv("TESSARY_CREDENTIAL_STORE_CHILD")) GTEST_SKIP() << "started by ReadsAnswerDenied";
  std::mutex mutex;
  std::vector<std::string> lines;
  platform::log::set_window_sink([&](const nlohmann::json& payload) {
    std::lock_guard lock(mutex);
    lines.push_back(payload["message"]);
  });
  SecretServiceStore store;
  const std::string answer = store.get_auth_data();
  const auto after_read = store.availability();
  store.set_auth_data("secret-value");
  store.delete_auth_data();

  // What the page's sign-in check is told: nothing stored, and why the user may need to look.
  AuthServices services;
  test_support::RecordingShell shell;
  platform::Runtime runtime(1);
  auto table = std::make_shared<commands::CommandTable>();
  commands::add_auth_commands(*table, services);
  commands::Dispatcher dispatcher(shell, runtime, table);
  const auto check = test_support::call(dispatcher, "auth_check", nlohmann::json::object());
  runtime.join();
  platform::log::set_window_sink({});

  std::ofstream out(std::getenv("TESSARY_CREDENTIAL_STORE_CHILD"));
  out << answer << "\n" << availability_name(after_read) << "\n" << check.value.dump() << "\n";
  for (const std::string& line : lines) out << line << "\n";
}

// A private session bus with no service to activate; ends with the object.
class PrivateBus {
 public:
  // `starts_with`: the command the bus runs to start the Secret Service when asked for it.
  explicit PrivateBus(const std::string& name, const std::string& starts_with = "") {
    const std::string folder = ::testing::TempDir() + "credential_store_bus_" + name;
    std::filesystem::create_directories(folder);
    config_ = folder + "/bus.conf";
    std::ofstream(config_) << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                           << (starts_with.empty() ? "" : "<servicedir>" + folder + "</servicedir>")
                           << "<auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                              "<allow own=\"*\"/></policy></busconfig>\n";
    if (!starts_with.empty()) {
      std::ofstream(folder + "/org.freedesktop.secrets.service")
          << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=" << starts_with << "\n";
    }
    std::string pid;
    read_lines("dbus-daemon --fork --config-file=" + config_ + " --print-address=1 --print-pid=1", address_, pid);
    pids_.push_back(std::stoi(pid));
  }
  ~PrivateBus() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
  }
  // Takes the Secret Service's name with a connection that never reads its messages: calls to
  // it wait for an answer that never comes, as with a hung keyring daemon.
  void add_silent_secret_service() {
    std::string pid, ready;
    read_lines("/usr/bin/python3 -c 'import dbus, os, sys, time; bus = dbus.bus.BusConnection(sys.argv[1]); "
               "bus.request_name(\"org.freedesktop.secrets\"); print(os.getpid()); print(\"ready\", flush=True); "
               "sys.stdout.close(); time.sleep(600)' '" + address_ + "' &",
               pid, ready);
    ASSERT_EQ(ready, "ready");
    pids_.push_back(std::stoi(pid));
  }
  const std::string& address() const { return address_; }

 private:
  static void read_lines(const std::string& command, std::string& first, std::string& second) {
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    for (std::string* line : {&first, &second}) {
      if (std::fgets(buffer, sizeof buffer, pipe) == nullptr) break;
      *line = buffer;
      while (!line->empty() && line->back() == '\n') line->pop_back();
    }
    ::pclose(pipe);
  }
  std::string config_;
  std::string address_;
  std::vector<pid_t> pids_;
};

TEST(SecretServiceMissing, ReadsAnswerDeniedTheCheckSaysUnavailableAndTheLogSaysWhy) {
  if (std::getenv("TESSARY_CREDENTIAL_STORE_CHILD")) GTEST_SKIP();
  PrivateBus without_service("none");
  PrivateBus silent("silent");
  silent.add_silent_secret_service();
  // A keyring daemon that the bus starts but that never takes its name.
  PrivateBus never_starts("stalled", "/bin/sleep 60");
  const struct {
    std::string what;
    std::string bus;
    std::string why_read;
    std::string why_store;
  } cases[] = {
      {"no session bus", "unix:path=/nonexistent/tessary-bus", "no session bus: ", "no session bus: "},
      {"no Secret Service", without_service.address(), "no Secret Service on the session bus: ",
       "no Secret Service on the session bus: "},
      // Bounded by the store's own wait, not the bus's 25 s per call.
      {"a Secret Service that never answers", silent.address(), "the Secret Service did not answer within 3000 ms",
       "the Secret Service did not answer within 3000 ms"},
      // Waited for once; after that the calls fail at once while it still has not come.
      {"a Secret Service that never starts", never_starts.address(),
       "the Secret Service did not answer within 3000 ms", "the Secret Service did not start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string report = ::testing::TempDir() + "credential_store_child.txt";
    std::filesystem::remove(report);
    std::string child_variable = "TESSARY_CREDENTIAL_STORE_CHILD=" + report;
    std::string bus = "DBUS_SESSION_BUS_ADDRESS=" + c.bus;
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
      if (std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
      if (std::string_view(*entry).starts_with("DISPLAY=")) continue;  // no bus autolaunch
      environment.push_back(*entry);
    }
    environment.push_back(child_variable.data());
    environment.push_back(bus.data());
    environment.push_back(nullptr);

    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SecretServiceMissing.ChildReadsDenied";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environment.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream in(report);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    EXPECT_TRUE(text.starts_with("{ \"error\": \"Deny by the user\" }\nunavailable\n"
                                 "{\"signedIn\":false,\"credentialStore\":\"unavailable\"}\n"))
        << text;
    EXPECT_EQ(denied_text.size(), 31u);
    EXPECT_NE(text.find("[app::auth_data]"), std::string::npos) << text;
    EXPECT_NE(text.find("Reading the stored sign-in failed: " + c.why_read), std::string::npos) << text;
    EXPECT_NE(text.find("Storing the sign-in failed: " + c.why_store), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-value"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tessary::auth
