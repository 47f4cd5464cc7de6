/*
 * Starts and stops a local stack of servers through shell scripts and talks to it with libcurl. A
 * process has one stack at most: it is made at first use under a mutex, while a lock file makes
 * other processes wait their turn. Starting takes the lock, makes a state folder, forks a watcher,
 * runs the start script and reads the resulting addresses from an environment file. The admin, API
 * and upload helpers build their requests from those addresses, so they need a started stack.
 * Stopping runs the stop script, removes the folder, and then lets go of the watcher and the lock.
 */
#include "integration/support/local_stack.hpp"

#include <curl/curl.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

#include "tessary/build_config.hpp"

namespace tessary::testing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const fs::path source_dir{TESSARY_SOURCE_DIR};
const fs::path binary_dir{TESSARY_BINARY_DIR};

fs::path temp_root() {
  // An empty TMPDIR counts as unset; otherwise the paths built on it would become relative to the
  // current folder.
  const char* tmp = std::getenv("TMPDIR");
  return fs::path{tmp != nullptr && *tmp != '\0' ? tmp : "/tmp"};
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single-quoted shell string cannot contain a single quote, so the string is closed, an
      // escaped quote added and the string opened again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

void curl_init_once() {
  // The once flag lets several threads make their first request together with a single global
  // initialisation.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  // libcurl takes any other number than the one it offered as a failure and aborts the transfer.
  return size * count;
}

// Called with one header line at a time. "Content-Type: text/html\r\n" is stored as "content-type"
// with "text/html", so lookups need lower-case names. A repeated header keeps its last value, and
// a line without a colon, such as the status line, is skipped.
size_t collect_header(char* data, size_t size, size_t count, void* target) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    auto first = value.find_first_not_of(" \t");
    auto last = value.find_last_not_of(" \t\r\n");
    // A value of nothing but blanks has no first character to cut from and becomes empty.
    value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
  }
  return size * count;
}

// Reads KEY='value' lines as stack/start writes them (single quotes, ' written as '\'').
std::map<std::string, std::string> read_env_file(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw StackError("cannot read " + file.string());
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value;
    // A value is a run of quoted pieces, escaped quotes and bare characters joined together; each
    // branch moves i past what it took. For 'it'\''s' the pieces are it, a quote and s.
    for (size_t i = eq + 1; i < line.size();) {
      if (line[i] == '\'') {
        auto close = line.find('\'', i + 1);
        // The file is read line by line, so a quoted piece has to close on the line it opened on.
        if (close == std::string::npos) throw StackError("malformed line in " + file.string() + ": " + line);
        value += line.substr(i + 1, close - i - 1);
        i = close + 1;
      } else if (line.compare(i, 2, "\\'") == 0) {
        value += '\'';
        i += 2;
      } else {
        value += line[i++];
      }
    }
    values[line.substr(0, eq)] = value;
  }
  return values;
}

std::string base64(const std::string& text) {
  // Four characters for each three bytes begun, plus one for the terminating null EVP_EncodeBlock
  // writes. Five bytes need 4 * 2 + 1 = 9.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  // The returned length leaves out the null, so this cuts it off: 8 characters remain of the 9
  // above.
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace

json HttpAnswer::json() const {
  try {
    // The type is written in full because inside this method the plain name json means the method
    // itself.
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& failure) {
    throw std::runtime_error("answer " + std::to_string(status) + " is not JSON (" + failure.what() +
                             "): " + body.substr(0, 500));
  }
}

// A failed transfer does not throw: it comes back with curl_code and error set. An HTTP error
// status is an ordinary answer here, so callers have to check the status themselves.
HttpAnswer http(const HttpRequest& request) {
  curl_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  HttpAnswer answer;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  curl_slist* header_list = nullptr;
  for (const auto& header : request.headers) header_list = curl_slist_append(header_list, header.c_str());
  // libcurl keeps a pointer to this list without copying it, so its owner has to live until the
  // transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(header_list, &curl_slist_free_all);

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
  // This bounds the whole transfer, connecting included; libcurl reads 0 as no limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer.headers);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.method == "HEAD") {
    // HEAD needs this option rather than just a custom method name, with which libcurl would wait
    // for a body that does not come.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    // A GET with a body needs its name set as well, because setting post fields turns the request
    // into a POST.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    // The explicit size lets a body contain null bytes. The bytes are not copied, so the request
    // must outlive the transfer, as it does here.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method != "GET" && request.method != "HEAD") {
    // An empty body is announced (Content-Length: 0); without it a server waits for one.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
  }

  CURLcode code = curl_easy_perform(h);
  answer.curl_code = static_cast<int>(code);
  if (code != CURLE_OK) {
    // libcurl does not fill the buffer for each error, so the general text for the code stands in
    // when it is empty.
    answer.error = error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(code);
    return answer;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

StackLock::StackLock() {
  auto path = temp_root() / "tessary-local-stack.lock";
  // Close-on-exec keeps the scripts and the servers they start from inheriting the lock, which
  // would stay held as long as they run.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw StackError("cannot open " + path.string() + ": " + std::strerror(errno));
  // The first try does not block, so that a message can explain the wait before the blocking call
  // begins.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "[local stack] waiting for another test's stack to stop (%s)\n", path.c_str());
    while (::flock(fd_, LOCK_EX) != 0) {
      // A signal that interrupts the wait is no failure; the loop asks for the lock again.
      if (errno != EINTR) throw StackError("cannot lock " + path.string() + ": " + std::strerror(errno));
    }
  }
}

StackLock::~StackLock() {
  // A flock lasts until the last copy of the descriptor is closed, so the lock stays held while
  // the watcher has its copy. The file itself remains, because after a removal two processes could
  // lock two different files under one name.
  if (fd_ >= 0) ::close(fd_);
}

ScriptRun run_stack_script(const std::string& name, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment) {
  std::string command;
  // Written in front of the command, the assignments hold for this one script. The keys are not
  // quoted, so they must be plain shell names.
  for (const auto& [key, value] : environment) command += key + "=" + shell_quote(value) + " ";
  command += shell_quote((source_dir / "stack" / name).string());
  for (const auto& argument : arguments) command += " " + shell_quote(argument);
  command += " 2>&1";
  ScriptRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw StackError("cannot run " + command + ": " + std::strerror(errno));
  // Reading ends when the last holder of the pipe's write end closes it, so a server the script
  // leaves running must not keep the script's output open.
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  // A death by signal is reported the way shells do it, as 128 plus the signal number: signal 9
  // gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return run;
}

int free_loopback_port() {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) throw StackError(std::string("socket failed: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  // The address has port 0, which makes the kernel choose a free one; getsockname then tells
  // which. The socket is closed before returning, so that a server can bind the port itself.
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(sock);
  if (port < 0) throw StackError(std::string("no free loopback port: ") + std::strerror(errno));
  return port;
}

std::map<std::string, std::string> test_stack_environment() {
  // The port is chosen anew at each call, so two results can differ.
  return {{"TESSARY_STACK_SIM_PORT", std::to_string(free_loopback_port())}};
}

namespace {

// Guards the two variables below. Both are changed under it in get(), which also holds it during
// the whole start, so a second thread waits for the result.
std::mutex instance_mutex;
std::unique_ptr<LocalStack> instance;
std::optional<std::string> start_failure;

fs::path default_seed() {
  const char* seed = std::getenv("TESSARY_STACK_TEST_SEED");
  // The seed from the environment replaces the built-in one when it is set and not empty.
  if (seed != nullptr && *seed != '\0') return fs::path{seed};
  return source_dir / "platform-sim" / "seeds" / "test.json";
}

}  // namespace

LocalStack& LocalStack::get() { return get(default_seed()); }

LocalStack& LocalStack::get(const fs::path& seed) {
  std::lock_guard guard(instance_mutex);
  // Different spellings of one path have to compare equal: "seeds/../seeds/test.json" and
  // "seeds/test.json" give the same result. Symbolic links are not resolved.
  auto wanted = fs::absolute(seed).lexically_normal();
  if (instance) {
    if (instance->seed_ != wanted) {
      throw StackError("this test process already runs the stack with " + instance->seed_.string() +
                       "; one seed per process");
    }
    return *instance;
  }
  // After one failed start, later calls report the same text at once instead of going through the
  // start again.
  if (start_failure) throw StackError(*start_failure);
  std::unique_ptr<LocalStack> stack(new LocalStack(wanted));
  try {
    // If this throws, the destructor of the local object stops what was already started;
    // `instance` is set only after success.
    stack->start();
  } catch (const std::exception& error) {
    start_failure = error.what();
    throw;
  }
  instance = std::move(stack);
  return *instance;
}

LocalStack::LocalStack(fs::path seed) : seed_(std::move(seed)) {}

LocalStack::~LocalStack() { stop(); }

void LocalStack::start() {
  // The lock comes before everything else and may block here until another process's stack is
  // down.
  lock_.emplace();

  std::string pattern = (temp_root() / "tessary-stack.XXXXXX").string();
  // mkdtemp replaces the X characters in place, so afterwards the pattern holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw StackError(std::string("mkdtemp failed: ") + std::strerror(errno));
  state_dir_ = pattern;

  // A watcher in its own session stops the stack and removes its folder when this process
  // ends in any way, a crash or a kill included: it waits for the end of a pipe whose only
  // writer is this process. It also keeps the lock until the stack is down.
  std::array<int, 2> pipe_fds{};
  // Close-on-exec matters for the write end: a script that inherited it would keep the watcher's
  // cat from seeing the end of the pipe.
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) throw StackError(std::string("pipe2 failed: ") + std::strerror(errno));
  const std::string shell = "/bin/sh";
  // With sh -c the first argument after the script becomes $0, here the stop script, and the next
  // becomes $1, the state folder. Quoting them inside the script keeps paths with spaces whole.
  const std::string script = "cat >/dev/null; \"$0\" --state \"$1\" >/dev/null 2>&1; rm -rf \"$1\"";
  const std::string stop_script = (source_dir / "stack" / "stop").string();
  const std::string state = state_dir_.string();
  // The strings are built before the fork because allocating memory in the child would not be
  // async-signal-safe.
  std::array<char*, 6> argv{const_cast<char*>(shell.c_str()), const_cast<char*>("-c"),
                            const_cast<char*>(script.c_str()), const_cast<char*>(stop_script.c_str()),
                            const_cast<char*>(state.c_str()), nullptr};
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t watcher = ::fork();
  if (watcher < 0) throw StackError(std::string("fork failed: ") + std::strerror(errno));
  if (watcher == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::setsid();
    ::dup2(pipe_fds[0], 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    // dup2 clears close-on-exec on the copy it makes, but does nothing when both numbers are
    // equal. A lock that already is descriptor 3 therefore has its flag cleared directly, or exec
    // would close it.
    if (lock_->fd() == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else {
      ::dup2(lock_->fd(), 3);
    }
    ::execv(shell.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(devnull);
  ::close(pipe_fds[0]);
  // From here this process holds the one write end: the child's copy closes at exec.
  watcher_pipe_ = pipe_fds[1];
  // Set before the script runs, so that stop() also cleans up after a start that fails halfway.
  running_ = true;

  auto run = run_stack_script("start", {"--state", state, "--build", binary_dir.string(), "--seed", seed_.string()},
                              test_stack_environment());
  if (run.exit_code != 0) {
    throw StackError("stack/start failed (exit " + std::to_string(run.exit_code) + "):\n" + run.output);
  }
  auto env = read_env_file(state_dir_ / "stack.env");
  // A missing key fails the start with its name, instead of leaving an empty address for a later
  // request to trip over.
  auto value = [&](const std::string& key) {
    auto it = env.find(key);
    if (it == env.end()) throw StackError(key + " missing from " + (state_dir_ / "stack.env").string());
    return it->second;
  };
  api_base_url_ = value("TESSARY_STACK_API_BASE_URL");
  files_base_url_ = value("TESSARY_STACK_FILES_BASE_URL");
  public_url_ = value("TESSARY_STACK_PUBLIC_URL");
  wss_url_ = value("TESSARY_STACK_WSS_URL");
  mqtt_url_ = value("TESSARY_STACK_MQTT_URL");
  ca_file_ = value("TESSARY_STACK_CA_FILE");
  admin_base_url_ = value("TESSARY_STACK_ADMIN_BASE_URL");
  admin_token_ = value("TESSARY_STACK_ADMIN_TOKEN");
}

void LocalStack::stop() noexcept {
  if (!running_) return;
  // Cleared first, so a second call, such as the destructor's after an explicit stop, returns at
  // once.
  running_ = false;
  try {
    auto run = run_stack_script("stop", {"--state", state_dir_.string()});
    if (run.exit_code != 0) std::fprintf(stderr, "[local stack] stack/stop failed:\n%s", run.output.c_str());
    std::error_code ignored;
    fs::remove_all(state_dir_, ignored);
  } catch (const std::exception& error) {
    // The method is noexcept, so an exception that left it would end the process; it is printed
    // and the rest of the cleanup goes on.
    std::fprintf(stderr, "[local stack] %s\n", error.what());
  }
  // Closing the pipe ends the watcher's cat. The watcher then repeats the stop and the removal,
  // now with the folder normally gone, and exits, which drops its copy of the lock.
  if (watcher_pipe_ >= 0) ::close(watcher_pipe_);
  watcher_pipe_ = -1;
  lock_.reset();
}

json LocalStack::admin(const std::string& method, const std::string& path, const json& body) const {
  HttpRequest request;
  request.method = method;
  request.url = admin_base_url_ + path;
  request.headers = {"X-Admin-Token: " + admin_token_, "Accept: application/json"};
  // A null body means no body at all; an empty object is sent as {}.
  if (!body.is_null()) {
    request.headers.emplace_back("Content-Type: application/json");
    request.body = body.dump();
  }
  auto answer = http(request);
  // Unlike the API helpers, this one throws for a status other than 200, and gives libcurl's text
  // when the transfer itself failed.
  if (answer.status != 200) {
    std::string why = answer.error.empty() ? "status " + std::to_string(answer.status) + ": " + answer.body : answer.error;
    throw StackError("admin " + method + " " + path + " failed: " + why);
  }
  auto parsed = answer.json();
  // The envelope is taken off when there is one, so callers get the bare result; an answer without
  // "result" is returned whole.
  return parsed.contains("result") ? parsed["result"] : parsed;
}

void LocalStack::reset() const { admin("POST", "/reset"); }

std::string LocalStack::application_header() {
  // The two values are joined by three colons before encoding, in the form id:::token.
  std::string credentials = std::string(build_config::client_id) + ":::" + std::string(build_config::client_token);
  return "X-Application: " + base64(credentials);
}

HttpAnswer LocalStack::api(const std::string& method, const std::string& path, const json& body,
                           const std::optional<std::string>& token) const {
  std::vector<std::string> headers{"Content-Type: application/json", application_header(),
                                   "User-Agent: Tessary Drive/" + std::string(build_config::version) + " (linux)"};
  // Without a token the header is left out, as the sign-in call needs, which has none yet.
  if (token) headers.push_back("Authorization: Bearer " + *token);
  std::optional<std::string> payload;
  if (!body.is_null()) payload = body.dump();
  return https(method, api_base_url_ + path, headers, payload);
}

HttpAnswer LocalStack::https(const std::string& method, const std::string& url,
                             const std::vector<std::string>& headers,
                             const std::optional<std::string>& body) const {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = headers;
  request.body = body;
  // The given file becomes the trust list for the connection, in place of libcurl's default one.
  request.ca_file = ca_file_;
  return http(request);
}

namespace {

// Gives the C callback below a plain pointer through which it reaches the callable.
struct UploadSource {
  LocalStack::ReadChunk read;
};

size_t read_upload(char* buffer, size_t size, size_t count, void* source) {
  // Returning 0 tells libcurl that the file is complete, so a reader must return 0 only at the
  // end.
  return static_cast<UploadSource*>(source)->read(buffer, size * count);
}

int collect_sent_headers(CURL*, curl_infotype type, char* data, size_t size, void* target) {
  // In verbose mode libcurl reports several kinds of data here, and the request's header block is
  // the one kept. It arrives as one text and is split into lines without their \r; the request
  // line is among them.
  if (type == CURLINFO_HEADER_OUT) {
    std::istringstream lines(std::string(data, size));
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) static_cast<std::vector<std::string>*>(target)->push_back(line);
    }
  }
  return 0;
}

}  // namespace

HttpAnswer LocalStack::upload(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                              const std::string& file_name, ReadChunk read, const std::string& token,
                              std::vector<std::string>* sent_headers) const {
  curl_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(curl_mime_init(curl.get()), &curl_mime_free);
  for (const auto& [name, value] : fields) {
    curl_mimepart* part = curl_mime_addpart(form.get());
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, value.data(), value.size());
  }
  // The form keeps a pointer to this object, so it has to stay in place until the transfer ends.
  UploadSource source{std::move(read)};
  curl_mimepart* file = curl_mime_addpart(form.get());
  curl_mime_name(file, "userfile");
  curl_mime_filename(file, file_name.c_str());
  // The size -1 means unknown, so libcurl reads until the callback returns 0 and sends no total
  // length. There is no seek callback, so the data cannot be rewound and sent a second time.
  curl_mime_data_cb(file, -1, &read_upload, nullptr, nullptr, &source);

  std::vector<std::string> header_lines{application_header(), "Authorization: Bearer " + token,
                                        "User-Agent: Tessary Drive/" + std::string(build_config::version) + " (linux)"};
  curl_slist* list = nullptr;
  for (const auto& header : header_lines) list = curl_slist_append(list, header.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);

  HttpAnswer answer;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  CURL* h = curl.get();
  std::string url = api_base_url_ + path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer.headers);
  // Bounded: a stuck upload fails the test instead of hanging it.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // The limit is less than 1 byte a second for 60 seconds. The total time is not bounded here, so
  // a large upload that keeps moving can finish.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  if (sent_headers != nullptr) {
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &collect_sent_headers);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, sent_headers);
    // libcurl calls the debug function only in verbose mode, so without this line sent_headers
    // would stay as it was.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  }
  CURLcode code = curl_easy_perform(h);
  answer.curl_code = static_cast<int>(code);
  if (code != CURLE_OK) {
    answer.error = error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(code);
    return answer;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

HttpAnswer LocalStack::upload(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                              const std::string& file_name, const std::string& content, const std::string& token) const {
  size_t offset = 0;
  // Capturing by reference works because the upload is finished when the called overload returns.
  // With 10 bytes and a buffer of 4, the reader gives 4, 4 and 2 bytes, then 0, which ends the
  // file.
  return upload(path, fields, file_name,
                [&content, &offset](char* buffer, size_t size) {
                  size_t n = std::min(size, content.size() - offset);
                  std::memcpy(buffer, content.data() + offset, n);
                  offset += n;
                  return n;
                },
                token);
}

std::string LocalStack::sign_in(const std::string& login, const std::string& password) const {
  auto answer = api("POST", "/person/login", {{"signin-login", login}, {"signin-password", password}});
  if (answer.status != 200) throw StackError("sign-in of " + login + ": " + answer.error + " status " + std::to_string(answer.status));
  auto envelope = answer.json();
  // A missing "result" becomes an empty object, so the check below reports it with the whole
  // answer.
  const auto& result = envelope.value("result", json::object());
  if (!result.contains("auth_token") || !result["auth_token"].is_string()) {
    throw StackError("sign-in of " + login + " gave no token: " + answer.body);
  }
  return result["auth_token"].get<std::string>();
}

void LocalStack::stop_broker() const {
  auto run = run_stack_script("broker", {"stop", "--state", state_dir_.string()});
  if (run.exit_code != 0) throw StackError("stack/broker stop failed:\n" + run.output);
}

void LocalStack::start_broker() const {
  // The broker addresses were read once at the start of the stack and are not read again, so the
  // broker has to come back on the same ones.
  auto run = run_stack_script("broker", {"start", "--state", state_dir_.string()});
  if (run.exit_code != 0) throw StackError("stack/broker start failed:\n" + run.output);
}

std::string start_stack_proxy(const LocalStack& stack, const std::string& credentials) {
  std::vector<std::string> arguments{"start", "--state", stack.state_dir().string()};
  // Empty credentials mean the option is not passed at all.
  if (!credentials.empty()) {
    arguments.emplace_back("--credentials");
    arguments.push_back(credentials);
  }
  auto run = run_stack_script("proxy", arguments);
  if (run.exit_code != 0) throw StackError("stack/proxy start failed:\n" + run.output);
  // The script inherits this process's environment and so sees the same variable; when it is
  // unset, the fallback here has to agree with the port the script uses.
  const char* port = std::getenv("TESSARY_STACK_PROXY_PORT");
  return std::string("http://127.0.0.1:") + (port != nullptr && *port != '\0' ? port : "18474");
}

void stop_stack_proxy(const LocalStack& stack) {
  auto run = run_stack_script("proxy", {"stop", "--state", stack.state_dir().string()});
  if (run.exit_code != 0) throw StackError("stack/proxy stop failed:\n" + run.output);
}

std::string stack_proxy_log(const LocalStack& stack) {
  // A log that cannot be opened gives an empty string, not an error.
  std::ifstream in(stack.state_dir() / "logs" / "tinyproxy.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tessary::testing
