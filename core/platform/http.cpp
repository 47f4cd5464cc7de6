#include "core/platform/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/platform/proxy_tunnel.hpp"
#include "core/platform/tls_trust.hpp"

namespace tessary::platform {

namespace {

constexpr int max_redirects = 5;
constexpr long connect_timeout_seconds = 30;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// TLS sessions and name look-ups are shared by every handle of the process: a new connection
// resumes a session instead of a full handshake.
class Shared {
 public:
  static CURLSH* get() {
    // Left to the process's end, like the kept handles that point at it.
    static Shared* shared = new Shared;
    return shared->handle_;
  }

 private:
  Shared() : handle_(curl_share_init()) {
    if (!handle_) return;
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->mutexes_[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->mutexes_[static_cast<std::size_t>(data) % kLocks].unlock();
  }

  static constexpr std::size_t kLocks = 8;
  CURLSH* handle_ = nullptr;
  std::mutex mutexes_[kLocks];
};

// Handles are kept between exchanges in one pool of the process: their connections and their
// loaded trust store are reused, so a pass of thousands of small requests pays one TLS
// handshake per connection instead of one per request, whichever thread sends it (threads of
// a listing or of a task run come and go; their connections stay). A handle serves one
// exchange at a time and is reset after each use; the most recently used is taken first.
class HandleLease {
 public:
  HandleLease() {
    {
      std::lock_guard lock(pool().mutex);
      if (!pool().idle.empty()) {
        handle_ = pool().idle.back();
        pool().idle.pop_back();
      }
    }
    if (!handle_) handle_ = curl_easy_init();
  }
  ~HandleLease() {
    if (!handle_) return;
    // Options point into the finished exchange (error buffer, headers, body): drop them now;
    // connections and the trust store stay.
    curl_easy_reset(handle_);
    {
      std::lock_guard lock(pool().mutex);
      if (pool().idle.size() < kKeptHandles) {
        pool().idle.push_back(handle_);
        return;
      }
    }
    curl_easy_cleanup(handle_);
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  CURL* get() const { return handle_; }

 private:
  // More than the exchanges that ever run at once (listing and task threads).
  static constexpr std::size_t kKeptHandles = 16;
  struct Pool {
    std::mutex mutex;
    std::vector<CURL*> idle;
    // Left to the process's end: a static's destructor would race threads still exiting.
  };
  static Pool& pool() {
    static Pool* kept = new Pool;
    return *kept;
  }

  CURL* handle_ = nullptr;
};

// A request body curl reads through a callback and may not rewind once any byte of it was
// handed out. curl sends a request again by itself when a reused connection turns out to be
// closed before any answer; for a POST the platform may already have acted on the first one
// (a resource created twice), so that resend must fail instead of happening.
struct OnceBody {
  const std::string* text = nullptr;
  std::size_t offset = 0;
  bool rewindRefused = false;

  static size_t read(char* buffer, size_t size, size_t count, void* user) {
    auto* body = static_cast<OnceBody*>(user);
    const std::size_t n = std::min(size * count, body->text->size() - body->offset);
    std::memcpy(buffer, body->text->data() + body->offset, n);
    body->offset += n;
    return n;
  }
  static int seek(void* user, curl_off_t offset, int origin) {
    auto* body = static_cast<OnceBody*>(user);
    if (origin == SEEK_SET && offset == 0 && body->offset == 0) return CURL_SEEKFUNC_OK;
    body->rewindRefused = true;
    return CURL_SEEKFUNC_FAIL;
  }
};

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string with_query(const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& query) {
  if (query.empty()) return url;
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  for (const auto& [name, value] : query) {
    const std::string pair = name + "=" + value;
    curl_url_set(handle.get(), CURLUPART_QUERY, pair.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE);
  }
  char* text = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return url;
  std::string out(text);
  curl_free(text);
  return out;
}

// A quoted form-data parameter as browsers write it: the quote and line breaks
// percent-encoded, so a file name can neither end the parameter nor start a header.
std::string form_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else if (c != '\0') {
      out += c;
    }
  }
  return out;
}

struct Exchange {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
};

// How often the request's interruption is asked while bytes flow (curl calls the progress
// function far more often, and at least once a second when nothing moves).
constexpr std::chrono::milliseconds interruption_interval{200};

// Watches one exchange from curl's progress function: no byte either way for the stall limit
// ends it, and so does an interruption.
struct Progress {
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds stall_limit{0};
  const std::function<void()>* interruption = nullptr;
  Clock::time_point last_moved = Clock::now();
  Clock::time_point last_asked = Clock::now();
  curl_off_t moved = 0;
  bool stalled = false;
  std::exception_ptr interrupted;
};

int watch_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* progress = static_cast<Progress*>(user);
  const auto now = Progress::Clock::now();
  if (downloaded + uploaded != progress->moved) {
    progress->moved = downloaded + uploaded;
    progress->last_moved = now;
  } else if (now - progress->last_moved >= progress->stall_limit) {
    progress->stalled = true;
    return 1;
  }
  if (progress->interruption && *progress->interruption && now - progress->last_asked >= interruption_interval) {
    progress->last_asked = now;
    try {
      (*progress->interruption)();
    } catch (...) {
      progress->interrupted = std::current_exception();
      return 1;
    }
  }
  return 0;
}

std::string stall_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
  if (is_redirect(status)) return length;  // only the final answer's body is handed on
  try {
    return (*exchange->sink)(std::string_view(data, length), status) ? length : 0;
  } catch (...) {
    return 0;
  }
}

size_t read_part(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<ByteSource*>(user);
  try {
    const std::ptrdiff_t got = (*source)(buffer, size * count);
    if (got < 0) return CURL_READFUNC_ABORT;
    return static_cast<size_t>(got);
  } catch (...) {
    return CURL_READFUNC_ABORT;
  }
}

// What curl points into while one exchange runs: it lives until the exchange has ended, and
// stays where it was made.
struct Transfer {
  Transfer(CURL* h, const BodySink& sink, std::chrono::milliseconds stall_limit,
           const std::function<void()>& interruption)
      : handle(h), exchange{h, &sink} {
    progress.stall_limit = stall_limit;
    progress.interruption = &interruption;
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* handle;
  char error_text[CURL_ERROR_SIZE] = {};
  Exchange exchange;
  Progress progress;
  OnceBody once_body;
  std::unique_ptr<curl_mime, MimeFree> mime;
};

void check_request(const HttpRequest& request) {
  if (!is_token(request.method)) throw HttpError("Invalid HTTP method: \"" + request.method + "\"");
  for (const auto& [name, value] : request.headers) check_header(name, value);
}

void append_line(std::unique_ptr<curl_slist, SlistFree>& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (!grown) throw HttpError("Out of memory");
  (void)list.release();
  list.reset(grown);
}

std::unique_ptr<curl_slist, SlistFree> header_list(const HttpHeaders& headers) {
  std::unique_ptr<curl_slist, SlistFree> list;
  bool has_expect = false;
  for (const auto& [name, value] : headers) {
    has_expect = has_expect || same_name(name, "Expect");
    // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    append_line(list, line.c_str());
  }
  // No "100-continue" round trip before streamed bodies: it only delays them.
  if (!has_expect) append_line(list, "Expect:");
  return list;
}

// The connection to `url`: TLS with verification (plain http only to a tests' loopback
// server), no redirect followed by curl itself (each hop's host is checked first).
void set_connection(Transfer& transfer, const std::string& url, bool plain_loopback, bool fresh_connection) {
  CURL* h = transfer.handle;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, plain_loopback ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.error_text);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Connection set-up is bounded; an exchange under way is not (large files on slow links),
  // but a dead peer is noticed through TCP keep-alive.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  apply_tls_trust(h);
  if (CURLSH* shared = Shared::get()) curl_easy_setopt(h, CURLOPT_SHARE, shared);
  if (fresh_connection) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
}

void set_route(CURL* h, const ProxyRoute& route) {
  if (route.direct()) {
    // "" rules out curl's own reading of the environment: the settings said direct.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    return;
  }
  curl_easy_setopt(h, CURLOPT_PROXY, route.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  // A tunnel even for plain http: the proxy never sees a request, its headers or the token.
  curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
}

// The answer's body to the sink, and the exchange watched for stalls and interruptions.
void set_answer(Transfer& transfer) {
  CURL* h = transfer.handle;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer.exchange);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &watch_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer.progress);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

void set_form(Transfer& transfer, const std::vector<FormPart>& form) {
  transfer.mime.reset(curl_mime_init(transfer.handle));
  for (const FormPart& part : form) {
    curl_mimepart* field = curl_mime_addpart(transfer.mime.get());
    if (part.filename) {
      // Our own disposition: given a file name, curl would also add a content type
      // guessed from its extension, and the part must carry none.
      const std::string disposition = "Content-Disposition: form-data; name=\"" + form_quoted(part.name) +
                                      "\"; filename=\"" + form_quoted(*part.filename) + "\"";
      curl_mime_headers(field, curl_slist_append(nullptr, disposition.c_str()), 1);
    } else {
      curl_mime_name(field, part.name.c_str());
    }
    if (part.source) {
      // Unknown length: sent as it is read, with chunked transfer coding. Without a seek
      // function the part cannot be rewound once read, so curl never resends the form on
      // its own after a reused connection closed (see OnceBody).
      curl_mime_data_cb(field, -1, &read_part, nullptr, nullptr, const_cast<ByteSource*>(&part.source));
    } else {
      curl_mime_data(field, part.text.data(), part.text.size());
    }
  }
  curl_easy_setopt(transfer.handle, CURLOPT_MIMEPOST, transfer.mime.get());
}

// A method other than GET and HEAD, with the request's body (a POST always has one, empty if
// need be).
void set_body(Transfer& transfer, const HttpRequest& request) {
  CURL* h = transfer.handle;
  if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (!request.body && request.method != "POST") return;
  // curl reads the fields while it sends: they must live until the exchange ends.
  static const std::string no_body;
  const std::string* body = request.body ? &*request.body : &no_body;
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  if (request.method != "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
    return;
  }
  transfer.once_body.text = body;
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &OnceBody::read);
  curl_easy_setopt(h, CURLOPT_READDATA, &transfer.once_body);
  curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &OnceBody::seek);
  curl_easy_setopt(h, CURLOPT_SEEKDATA, &transfer.once_body);
}

// The request's header fields, method and body.
void set_request(Transfer& transfer, const HttpRequest& request, curl_slist* headers) {
  curl_easy_setopt(transfer.handle, CURLOPT_HTTPHEADER, headers);
  if (!request.form.empty()) {
    set_form(transfer, request.form);
  } else if (request.method == "GET") {
    curl_easy_setopt(transfer.handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(transfer.handle, CURLOPT_NOBODY, 1L);
  } else {
    set_body(transfer, request);
  }
}

// The HttpError of an exchange curl ended with `code`, through `route` to `url`.
[[noreturn]] void throw_failure(const Transfer& transfer, CURLcode code, const ProxyRoute& route,
                                const std::string& url) {
  CURL* h = transfer.handle;
  const std::string text = transfer.error_text[0] ? transfer.error_text : curl_easy_strerror(code);
  long connects = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
  // "reused": the exchange went out on a connection kept from an earlier one, which the
  // peer may have closed meanwhile (or curl wanted to send the body again after that and
  // was refused); a caller may then look before sending again.
  const bool reused = connects == 0 || code == CURLE_SEND_FAIL_REWIND;
  if (!route.direct()) {
    long tunnel_status = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
    throw HttpError(tunnel_failure_text(route, host_and_port(url), static_cast<int>(code), tunnel_status, text),
                    {{"code", static_cast<int>(code)}, {"reused", reused}, {"proxy", route.shown}});
  }
  throw HttpError(text, {{"code", static_cast<int>(code)}, {"reused", reused}});
}

// The status of the answer the exchange ended with, or the failure that ended it: what the
// interruption threw, a stall, or curl's failure.
long answer_status(const Transfer& transfer, CURLcode code, const ProxyRoute& route, const std::string& url) {
  if (transfer.progress.interrupted) std::rethrow_exception(transfer.progress.interrupted);
  if (code == CURLE_ABORTED_BY_CALLBACK && transfer.progress.stalled) {
    throw HttpError("The transfer stalled: nothing received or sent for " + stall_text(transfer.progress.stall_limit),
                    {{"code", static_cast<int>(code)}, {"stalled", true}});
  }
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  if (code == CURLE_WRITE_ERROR && status != 0 && !is_redirect(status)) {
    return status;  // the sink stopped the transfer: its caller knows why
  }
  if (code != CURLE_OK) throw_failure(transfer, code, route, url);
  return status;
}

}  // namespace

void check_header(const std::string& name, const std::string& value) {
  if (!is_token(name)) throw HttpError("Invalid HTTP header name: \"" + name + "\"");
  const bool clean = std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
  // The value itself is left out of the message: it may be a token.
  if (!clean) throw HttpError("Invalid HTTP header value for \"" + name + "\"");
}

Http::Http(PlatformHosts hosts, std::chrono::milliseconds stall_limit, const ProxySettings& proxies)
    : hosts_(std::move(hosts)), stall_limit_(stall_limit), proxies_(&proxies) {
  global_init();
}

HttpResponse Http::send(const HttpRequest& request) const {
  HttpResponse response;
  response.status = send(request, [&response](std::string_view chunk, long) {
    response.body.append(chunk);
    return true;
  });
  return response;
}

long Http::send(const HttpRequest& request, const BodySink& sink) const {
  check_request(request);
  std::string url = with_query(request.url, request.query);
  hosts_.check(url);
  // Built once: the form's sources are read once, and the header list does not change.
  const std::unique_ptr<curl_slist, SlistFree> headers = header_list(request.headers);

  // The interruption is asked once before anything is sent: a pass stopped meanwhile sends nothing.
  if (request.interruption) request.interruption();

  for (int hop = 0;; ++hop) {
    // Asked before a handle is taken: settings that cannot be read send nothing.
    const ProxyRoute route = proxies_->route(url);
    HandleLease handle;
    if (!handle.get()) throw HttpError("Out of memory");
    Transfer transfer(handle.get(), sink, stall_limit_, request.interruption);
    set_connection(transfer, url, hosts_.plain_loopback(), request.fresh_connection);
    set_route(transfer.handle, route);
    set_answer(transfer);
    set_request(transfer, request, headers.get());

    const long status = answer_status(transfer, curl_easy_perform(transfer.handle), route, url);
    if (!is_redirect(status) || request.method != "GET" || !request.form.empty()) return status;

    char* location = nullptr;
    curl_easy_getinfo(transfer.handle, CURLINFO_REDIRECT_URL, &location);
    if (!location) return status;
    if (hop + 1 >= max_redirects) throw HttpError("Too many redirects");
    url = location;
    hosts_.check(url);
  }
}

}  // namespace tessary::platform
