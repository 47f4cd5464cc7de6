// The program behind a proxy: the system's settings (here the environment, read through GIO)
// name the stack's tinyproxy, a firewall rule refuses every direct connection to the TLS
// front's ports except the proxy's own, and the core still signs in, passes a box (listing,
// download, upload) and gets a push message. A proxy that refuses fails quickly, names itself
// without its credentials, and is never bypassed.
//
// The test takes a network namespace of its own (as root), so its rule touches nothing else.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "core/auth/sign_in_api.hpp"
#include "core/platform/api_client.hpp"
#include "core/platform/call_context.hpp"
#include "core/platform/env.hpp"
#include "core/platform/http.hpp"
#include "core/platform/http_error.hpp"
#include "core/platform/log.hpp"
#include "core/platform/logger.hpp"
#include "core/platform/proxy_settings.hpp"
#include "core/platform/runtime.hpp"
#include "core/push/mqtt_client.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "integration/support/local_stack.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kBox = "proxy_box";
constexpr const char* kTopic = "sphere-proxy_box";
constexpr const char* kPassword = "pr0xy-S3cret";
const std::string kCredentials = std::string("tess:") + kPassword;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Why this machine cannot run the test, or "" when it can. Taken once, before any thread:
// the namespace is the process's from then on (threads and the stack's processes inherit it).
const std::string& unavailable() {
  static const std::string why = []() -> std::string {
    if (::geteuid() != 0) return "needs root: a network namespace and a firewall rule of its own";
    if (run("command -v iptables") != 0) return "iptables is missing (packaging/debian-packages.txt)";
    if (run("command -v tinyproxy") != 0 || run("id tinyproxy") != 0) {
      return "tinyproxy is missing (packaging/debian-packages.txt)";
    }
    if (::unshare(CLONE_NEWNET) != 0) return std::string("cannot take a network namespace: ") + std::strerror(errno);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0) return "no loopback interface";
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    const bool up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    if (!up) return "cannot bring the loopback interface up";
    if (run("iptables -w -S OUTPUT") != 0) return "this kernel has no usable iptables (nf_tables)";
    // The settings under test are the environment's: a GNOME session running the test would
    // otherwise have GIO read the desktop's instead.
    ::setenv("GIO_USE_PROXY_RESOLVER", "libproxy", 1);
    return "";
  }();
  return why;
}

// The rule that leaves the proxy as the only way to the platform's ports.
const std::string kRule =
    "OUTPUT -o lo -p tcp -m multiport --dports 8443,8883 -m owner ! --uid-owner tinyproxy -j REJECT --reject-with tcp-reset";

void clearProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

class BehindAProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!unavailable().empty()) GTEST_SKIP() << unavailable();
    stack_ = &LocalStack::get();
    stack_->reset();
    platform::env::write_environment();
    clearProxyEnvironment();
    stack_->admin("POST", "/spheres",
                  {{"external_id", kBox}, {"name", "Proxy Box"}, {"box_enabled", true},
                   {"members", json::array({{{"login", "demo"}, {"roles", {"ADMIN"}}},
                                            {{"login", "alice"}, {"roles", {"ADMIN"}}}})}});
    proxyUrl_ = start_stack_proxy(*stack_, kCredentials);
    platform::log::set_window_sink([this](const json& payload) {
      std::lock_guard guard(mutex_);
      lines_.push_back(payload.value("message", ""));
    });
  }
  void TearDown() override {
    if (!unavailable().empty()) return;
    platform::log::set_window_sink({});
    if (ruled_) run("iptables -w -D " + kRule);
    clearProxyEnvironment();
    if (stack_) stop_stack_proxy(*stack_);
    std::error_code ignored;
    if (!home_.empty()) fs::remove_all(home_, ignored);
  }

  void refuseDirectRoutes() {
    ASSERT_EQ(run("iptables -w -A " + kRule), 0) << "cannot add the firewall rule";
    ruled_ = true;
  }
  // The system's settings as a user sets them: through the environment, read by GIO.
  void useProxy(const std::string& proxy) { ::setenv("https_proxy", proxy.c_str(), 1); }
  std::string withCredentials(const std::string& credentials) const {
    return "http://" + credentials + "@" + proxyUrl_.substr(std::string("http://").size());
  }
  std::vector<std::string> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  void expectNoLineHolds(const std::string& secret) {
    for (const std::string& line : lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }

  push::MqttOptions pushOptions() const {
    push::MqttOptions options;
    options.address = stack_->wss_url();
    options.trustFile = stack_->ca_file();
    options.waitLimit = 30s;
    options.retryPause = 500ms;
    options.fastAttempts = 2;
    options.longestPause = 2s;
    return options;
  }

  LocalStack* stack_ = nullptr;
  std::string proxyUrl_;
  bool ruled_ = false;
  fs::path home_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(BehindAProxy, EverythingGoesThroughTheProxyAndOnlyThere) {
  const std::string resources = std::string("/spheres/") + kBox + "/resources";
  stack_->admin("POST", resources, {{"as", "alice"}, {"path", "/from-platform.txt"}, {"type", "file"},
                                    {"content", "made on the platform"}});
  refuseDirectRoutes();
  // The rule holds: straight to the TLS front is refused for this process.
  const HttpAnswer direct = stack_->https("GET", stack_->public_url() + "/healthz");
  ASSERT_EQ(direct.status, 0) << "the direct route is still open";
  ASSERT_FALSE(direct.error.empty());

  useProxy(withCredentials(kCredentials));

  // Sign-in through the core's API client.
  const json signedIn = auth::sign_in_api::login(platform::ApiSettings::from_environment(), "demo", "demo");
  ASSERT_TRUE(signedIn.contains("auth_token")) << signedIn;
  platform::CallContext context;
  context.auth.data.accessToken = signedIn["auth_token"].get<std::string>();
  context.auth.data.login = "demo";
  context.auth.data.isAuthenticated = true;
  context.log = platform::LogContext{platform::make_process_id(std::string(kBox)), "SyncControl"};

  // A pass of the box: the listing, a download and an upload.
  std::random_device random;
  home_ = fs::temp_directory_path() / ("tessary-proxy-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  fs::create_directories(home_ / "Documents");
  fs::create_directories(home_ / "config");
  {
    auto runtime = std::make_unique<platform::Runtime>(2);
    auto owned = std::make_unique<sync::SyncEngine>(
        sync::EngineLocations{home_ / "config" / ".sync", (home_ / "Documents").string()},
        sync::RemoteResources([] { return platform::ApiSettings::from_environment(); }));
    sync::SyncEngine& engine = *owned;
    engine.control().loadStoredState();
    sync::BoxState box;
    box.name = "Proxy Box";
    box.status = sync::SyncStatus::IN_PROGRESS;
    engine.kept().putBox(kBox, box);
    const fs::path folder(engine.folders().boxFolder(kBox));
    fs::create_directories(folder);
    std::ofstream(folder / "from-desktop.txt", std::ios::binary) << "made on the desktop";

    engine.control().forceBoxSync(kBox, context);

    std::ifstream downloaded(folder / "from-platform.txt", std::ios::binary);
    std::stringstream content;
    content << downloaded.rdbuf();
    EXPECT_EQ(content.str(), "made on the platform");
    EXPECT_EQ(engine.state().getBox(kBox).value().status, sync::SyncStatus::SYNCED);
    owned.reset();
    runtime->join();
  }
  const json tree = stack_->admin("GET", std::string("/spheres/") + kBox + "/tree");
  bool uploaded = false;
  for (const auto& item : tree.at("items")) uploaded = uploaded || item.value("path", "") == "/from-desktop.txt";
  EXPECT_TRUE(uploaded) << "the local file did not reach the platform: " << tree.dump();

  // The push connection comes up through the proxy and delivers a message.
  std::vector<std::string> texts;
  push::MqttClient client(pushOptions());
  client.setDelivery([&](const std::string& text) {
    std::lock_guard guard(mutex_);
    texts.push_back(text);
  });
  client.start();
  ASSERT_TRUE(eventually([&] { return client.connected(); })) << "no push connection through the proxy";
  client.subscribeMany({kTopic});
  stack_->admin("POST", resources, {{"as", "alice"}, {"path", "/pushed.txt"}, {"type", "file"}, {"content", "x"}});
  EXPECT_TRUE(eventually([&] {
    std::lock_guard guard(mutex_);
    return !texts.empty() && texts.front().rfind(std::string(kTopic) + ": ", 0) == 0;
  })) << "no push message through the proxy";
  client.stop();

  // The proxy carried both: the API's host and the broker's, as tunnels.
  const std::string log = stack_proxy_log(*stack_);
  EXPECT_NE(log.find("CONNECT localhost:8443"), std::string::npos) << log;
  EXPECT_NE(log.find("CONNECT localhost:8883"), std::string::npos) << log;
  expectNoLineHolds(kPassword);
}

// With the direct route open, a proxy that refuses must fail the exchange, not be bypassed.
TEST_F(BehindAProxy, ARefusingProxyFailsQuicklyAndNamesItself) {
  ASSERT_EQ(stack_->https("GET", stack_->public_url() + "/healthz").status, 200) << "the direct route is closed";
  const int closedPort = free_loopback_port();
  struct Case {
    std::string name;
    std::string proxy;
    std::string shown;
    long status;  // the proxy's answer to CONNECT; 0: no proxy to answer
  };
  const std::vector<Case> cases{
      {"no credentials", proxyUrl_, proxyUrl_, 407},
      // tinyproxy answers 401 to credentials it refuses.
      {"wrong credentials", withCredentials("tess:wrong-" + std::string(kPassword)), proxyUrl_, 401},
      {"nothing listening", "http://tess:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(closedPort),
       "http://127.0.0.1:" + std::to_string(closedPort), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useProxy(c.proxy);
    // The system's settings, asked afresh for each case.
    const platform::ProxySettings settings(&platform::ProxySettings::ask_system, 0ms);

    const auto started = std::chrono::steady_clock::now();
    const platform::Http http(platform::PlatformHosts::of_build(), platform::Http::default_stall_limit, settings);
    platform::HttpRequest request;
    request.method = "POST";
    request.url = stack_->api_base_url() + "/person/login";
    request.headers = {{"content-type", "application/json"}};
    request.body = json{{"signin-login", "demo"}, {"signin-password", "demo"}}.dump();
    try {
      http.send(request);
      ADD_FAILURE() << "the request went through";
    } catch (const platform::HttpError& failure) {
      const std::string expected =
          c.status == 0 ? "Cannot connect to the proxy " + c.shown + ": "
                        : "The proxy " + c.shown + " refused the connection to localhost:8443 (status " +
                              std::to_string(c.status) + ": it asks for credentials)";
      EXPECT_EQ(failure.message().rfind(expected, 0), 0u) << failure.message();
      EXPECT_EQ(failure.message().find(kPassword), std::string::npos) << failure.message();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "a bound against a hang";

    push::MqttOptions options = pushOptions();
    options.proxies = &settings;
    push::MqttClient client(options);
    client.start();
    std::string error;
    EXPECT_TRUE(eventually([&] {
      for (const std::string& line : lines()) {
        if (line.find("Error connecting to the broker: ") != std::string::npos) error = line;
      }
      return !error.empty();
    }, 30s)) << "no error line for the push connection";
    EXPECT_NE(error.find(c.shown), std::string::npos) << error;
    if (c.status != 0) {
      EXPECT_NE(error.find(" refused the connection to localhost:8883 (status " + std::to_string(c.status)), std::string::npos)
          << error;
    } else {
      EXPECT_NE(error.find("Cannot connect to the proxy " + c.shown), std::string::npos) << error;
    }
    EXPECT_FALSE(client.connected());
    client.stop();
    expectNoLineHolds(kPassword);
    std::lock_guard guard(mutex_);
    lines_.clear();
  }
}

}  // namespace
}  // namespace tessary::testing
