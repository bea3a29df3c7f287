#include "base/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <stop_token>
#include <string_view>

#include "base/bounded_read.h"

namespace pellora::http {
namespace {

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct BodySink {
  BoundedBuffer buffer;
  CURL* easy = nullptr;
  const std::function<bool(long)>* wanted = nullptr;
  bool skipped = false;  // the status said the body is not wanted

  // Returning less than offered aborts the transfer with CURLE_WRITE_ERROR.
  static size_t Write(char* data, size_t size, size_t count, void* self) {
    auto* sink = static_cast<BodySink*>(self);
    return sink->buffer.Append({data, size * count}) ? size * count : 0;
  }
  // At the blank line that ends a final answer's head, stops the transfer
  // when its status wants no body, so a stalled body costs nothing.
  static size_t Header(char* data, size_t size, size_t count, void* self) {
    auto* sink = static_cast<BodySink*>(self);
    const std::string_view line(data, size * count);
    if (*sink->wanted && (line == "\r\n" || line == "\n")) {
      long status = 0;
      curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200 && !(*sink->wanted)(status)) {
        sink->skipped = true;
        return 0;
      }
    }
    return size * count;
  }
};

long TimeoutMillis(const Context& ctx, std::chrono::milliseconds limit) {
  auto timeout = limit;
  if (auto left = ctx.Remaining()) {
    timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(*left));
  }
  return std::max<long>(1, static_cast<long>(timeout.count()));
}

void SetMethodAndBody(CURL* easy, const Request& request) {
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "POST" || !request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
}

void SetProxy(CURL* easy, const Request& request) {
  switch (request.proxy) {
    case ProxyUse::kEnvironment:
      break;  // libcurl reads the proxy environment variables itself
    case ProxyUse::kNone:
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      break;
    case ProxyUse::kExplicit:
      curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy_url.c_str());
      break;
  }
}

// Runs one transfer on its own multi handle so that a cancelled Context can
// wake the wait at once.
CURLcode Perform(const Context& ctx, CURL* easy) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  curl_multi_add_handle(multi.get(), easy);
  CURLM* raw = multi.get();
  std::stop_callback wake(ctx.StopToken(), [raw] { curl_multi_wakeup(raw); });
  CURLcode result = CURLE_OK;
  for (int running = 1; running > 0;) {
    if (ctx.Done()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_perform(raw, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running > 0) curl_multi_poll(raw, nullptr, 0, 1000, nullptr);
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(raw, &left)) {
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  }
  curl_multi_remove_handle(raw, easy);
  return result;
}

}  // namespace

// Connections, TLS sessions and DNS answers shared by every call.
struct Client::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) { static_cast<Shared*>(self)->locks[data].unlock(); }
};

Client::Client() : shared_(std::make_unique<Shared>()) {
  GlobalInitOnce();
  shared_->share = curl_share_init();
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::Lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

Client::~Client() { curl_share_cleanup(shared_->share); }

Result<Response> Client::Do(const Context& ctx, const Request& request) const {
  if (ctx.Done()) return Fail(kTransportFailed);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Fail(kTransportFailed);
  CURL* h = easy.get();
  BodySink sink{BoundedBuffer(request.max_body), h, &request.body_wanted};

  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, TimeoutMillis(ctx, request.timeout));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &BodySink::Write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &BodySink::Header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  SetMethodAndBody(h, request);
  SetProxy(h, request);

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode result = Perform(ctx, h);
  Response response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (result == CURLE_OK) {
    response.body = sink.buffer.Take();
    return response;
  }
  if (sink.skipped) return response;
  if (response.status == 0) return Fail(kTransportFailed);
  response.body_unreadable = true;
  return response;
}

}  // namespace pellora::http
