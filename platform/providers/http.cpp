#include "platform/providers/http.h"

#include <curl/curl.h>

#include <mutex>

namespace providers {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme, host;
};

UrlParts url_parts(const std::string& url) {
  CURLU* u = curl_url();
  UrlParts out;
  if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) out.scheme = part;
    curl_free(part);
    part = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) out.host = part;
    curl_free(part);
  }
  curl_url_cleanup(u);
  return out;
}

bool is_loopback_http(const UrlParts& p) { return p.scheme == "http" && p.host == "127.0.0.1"; }

}  // namespace

void check_address(const std::string& url) {
  const UrlParts p = url_parts(url);
  if (p.scheme == "https" && !p.host.empty()) return;
  if (is_loopback_http(p)) return;
  throw RefusedAddress("refusing to send a key to " + (p.scheme.empty() ? std::string("an address") : p.scheme) +
                       "://" + p.host + ": only https, or plain http to 127.0.0.1, may carry it");
}

struct Response::Impl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  std::string body;       // the request body, alive for the transfer
  std::string received;   // body bytes not yet handed out
  bool done = false;
  CURLcode result = CURLE_OK;
  char error[CURL_ERROR_SIZE] = {0};

  static std::size_t on_data(char* data, std::size_t size, std::size_t n, void* self) {
    static_cast<Impl*>(self)->received.append(data, size * n);
    return size * n;
  }

  // Runs the transfer until bytes arrived or it ended.
  void pump(bool until_headers) {
    while (!done && received.empty()) {
      if (until_headers) {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        if (code != 0) return;
      }
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        done = true;
        result = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (done || !received.empty()) break;
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  [[noreturn]] void fail() {
    std::string what = error[0] ? std::string(error) : std::string(curl_easy_strerror(result));
    throw ConnectionError("connection to the provider failed: " + what);
  }
};

Response::Response(const Request& request) : impl_(std::make_unique<Impl>()) {
  check_address(request.url);
  global_init();
  Impl& s = *impl_;
  s.easy = curl_easy_init();
  s.multi = curl_multi_init();
  if (!s.easy || !s.multi) throw ConnectionError("could not start a request");
  s.body = request.body;
  for (const auto& [name, value] : request.headers) s.headers = curl_slist_append(s.headers, (name + ": " + value).c_str());
  curl_easy_setopt(s.easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(s.easy, CURLOPT_HTTPHEADER, s.headers);
  curl_easy_setopt(s.easy, CURLOPT_POST, 1L);
  curl_easy_setopt(s.easy, CURLOPT_POSTFIELDS, s.body.data());
  curl_easy_setopt(s.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body.size()));
  curl_easy_setopt(s.easy, CURLOPT_WRITEFUNCTION, &Impl::on_data);
  curl_easy_setopt(s.easy, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(s.easy, CURLOPT_ERRORBUFFER, s.error);
  curl_easy_setopt(s.easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(s.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(s.easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(s.easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(s.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(s.easy, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
  curl_easy_setopt(s.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(s.easy, CURLOPT_LOW_SPEED_TIME, request.idle_timeout_s);
  // The loopback address is reached directly, never through a proxy named
  // in the environment.
  if (is_loopback_http(url_parts(request.url))) curl_easy_setopt(s.easy, CURLOPT_PROXY, "");
  curl_multi_add_handle(s.multi, s.easy);
}

Response::~Response() {
  if (!impl_) return;
  if (impl_->multi && impl_->easy) curl_multi_remove_handle(impl_->multi, impl_->easy);
  if (impl_->easy) curl_easy_cleanup(impl_->easy);
  if (impl_->multi) curl_multi_cleanup(impl_->multi);
  curl_slist_free_all(impl_->headers);
}

long Response::status() {
  impl_->pump(true);
  long code = 0;
  curl_easy_getinfo(impl_->easy, CURLINFO_RESPONSE_CODE, &code);
  if (code == 0 && impl_->done) impl_->fail();
  return code;
}

std::optional<std::string> Response::read() {
  impl_->pump(false);
  if (!impl_->received.empty()) {
    std::string out;
    out.swap(impl_->received);
    return out;
  }
  if (impl_->result != CURLE_OK) impl_->fail();
  return std::nullopt;
}

std::string Response::read_all() {
  std::string out;
  while (std::optional<std::string> piece = read()) out += *piece;
  return out;
}

void EventStream::feed(std::string_view bytes) {
  if (pos_ > 0 && pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::pair<std::string, std::string>> EventStream::next() {
  // An event ends at a blank line; CR LF, CR and LF all end a line.
  while (true) {
    std::string event, data;
    bool has_data = false;
    std::size_t i = pos_;
    bool complete = false;
    while (i < buffer_.size()) {
      std::size_t eol = buffer_.find_first_of("\r\n", i);
      if (eol == std::string::npos) break;
      std::size_t next = eol + 1;
      if (buffer_[eol] == '\r') {
        if (next >= buffer_.size()) break;  // a CR LF may be split
        if (buffer_[next] == '\n') ++next;
      }
      const std::string_view line(buffer_.data() + i, eol - i);
      i = next;
      if (line.empty()) {
        complete = true;
        break;
      }
      if (line.front() == ':') continue;
      const std::size_t colon = line.find(':');
      std::string_view field = line.substr(0, colon);
      std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (field == "event") {
        event = value;
      } else if (field == "data") {
        if (has_data) data.push_back('\n');
        data.append(value);
        has_data = true;
      }
    }
    if (!complete) return std::nullopt;
    pos_ = i;
    if (has_data || !event.empty()) return std::make_pair(event, data);
  }
}

}  // namespace providers
