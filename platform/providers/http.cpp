/*
 * Sends one POST through libcurl and hands its answer out piece by piece, with retries and an
 * event parser on top. The Response constructor only sets the transfer up; status() and read()
 * drive it through Impl::pump, which runs libcurl until the callbacks have stored final headers or
 * body bytes. Bytes wait in received until read() takes them, so body data that comes in with the
 * headers is kept. open_request makes a new Response for each attempt and asks retry_delay how
 * long to wait between them. EventStream shares no state with the transfer: its caller feeds it
 * bytes and takes whole events.
 */
#include "platform/providers/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

namespace providers {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme, host;
};

// Leaves both parts empty when the URL does not parse, which check_address then refuses. Strings
// from curl_url_get belong to the caller, so each is freed here; part goes back to null between
// the two calls so that a failed second one cannot free the first string twice.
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

// Seconds as libcurl's whole-second options take them: at least 1, and
// far below what a long holds.
long whole_seconds(double s) {
  // Written as a negation so that NaN also ends up at 1. Zero must not get through, because
  // libcurl takes a time of 0 as no limit at all.
  if (!(s >= 1)) return 1;
  return s > 1e9 ? 1000000000L : static_cast<long>(s);
}

// The same for the millisecond options.
long milliseconds(double s) {
  // NaN, negative and tiny values become 1 ms, since 0 would switch the deadline off. Otherwise
  // 0.25 gives 250.
  if (!(s > 0.001)) return 1;
  return s > 1e9 ? 1000000000000L : static_cast<long>(s * 1000);
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A plain decimal number (a retry-after of seconds or milliseconds).
std::optional<double> number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "5s" is no number, and from_chars also accepts "inf" and
  // "nan", which isfinite turns away. Negative values do pass; retry_delay filters them by range.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Uniform in [0, 1), for the backoff's jitter.
double jitter() {
  // One engine per thread, so concurrent requests need no lock around its state.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

// Runs first in the Response constructor, before any handle exists or a byte is sent. The message
// names just the scheme and host, leaving out the path, the query and any user part of the URL.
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
  // body_bytes counts what has arrived in total, including pieces already handed out, so a caller
  // that drains quickly is still held to the limit.
  std::size_t body_bytes = 0, max_body_bytes = kMaxBodyBytes;
  bool too_large = false;
  // The header block being read, and whether the final one is complete.
  std::vector<std::pair<std::string, std::string>> answer_headers;
  bool final_headers = false;
  // Once set it stays set: later pump calls return at once, and result holds the outcome for good.
  bool done = false;
  CURLcode result = CURLE_OK;
  char error[CURL_ERROR_SIZE] = {0};

  static std::size_t on_data(char* data, std::size_t size, std::size_t n, void* self) {
    Impl& s = *static_cast<Impl*>(self);
    const std::size_t got = size * n;
    // Compared by subtraction so the sum cannot overflow; body_bytes never exceeds the limit, so
    // the difference cannot wrap either. With a limit of 100 and 90 received, 10 more bytes pass
    // and 11 abort.
    if (got > s.max_body_bytes - s.body_bytes) {
      s.too_large = true;
      return 0;  // aborts the transfer
    }
    s.body_bytes += got;
    s.received.append(data, got);
    return got;
  }

  // Each header line of each answer, interim ones included; a status line
  // starts a new block, a blank line ends it.
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self) {
    Impl& s = *static_cast<Impl*>(self);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      s.answer_headers.clear();
    } else if (line.empty()) {
      // The code belongs to the block that just ended. A 1xx block leaves final_headers unset, so
      // pump keeps waiting, and the next status line clears that block's fields.
      long code = 0;
      curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) s.final_headers = true;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      s.answer_headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // Anything but the full count would make libcurl abort the transfer, so lines that are not
    // understood are counted as taken too.
    return size * n;
  }

  // Runs the transfer until bytes arrived (or, for the headers, the final
  // answer's headers are in) or it ended.
  void pump(bool until_headers) {
    while (!done && (until_headers ? !final_headers : received.empty())) {
      int running = 0;
      // A failure of the multi handle brings no completion message, so the end is recorded by
      // hand; otherwise this loop would go on.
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
      // Checked again before polling, so a caller does not sit in the wait when what it wants has
      // just arrived. The 1000 ms is just an upper bound: socket activity ends the poll early.
      if (done || (until_headers ? final_headers : !received.empty())) break;
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  [[noreturn]] void fail() {
    // Tested first, because libcurl reports the abort from on_data as a plain write error, which
    // would hide the real cause. The shift turns bytes into MiB: 67108864 reads as 64.
    if (too_large)
      throw ConnectionError("the provider's response passed its limit of " + std::to_string(max_body_bytes >> 20) +
                            " MiB");
    std::string what = error[0] ? std::string(error) : std::string(curl_easy_strerror(result));
    if (result == CURLE_OPERATION_TIMEDOUT) throw TimedOut("the request to the provider timed out: " + what);
    throw ConnectionError("connection to the provider failed: " + what);
  }
};

// No network traffic happens here; the first pump, from status() or read(), starts it.
Response::Response(const Request& request) : impl_(std::make_unique<Impl>()) {
  check_address(request.url);
  global_init();
  Impl& s = *impl_;
  s.easy = curl_easy_init();
  s.multi = curl_multi_init();
  if (!s.easy || !s.multi) throw ConnectionError("could not start a request");
  s.body = request.body;
  s.max_body_bytes = request.max_body_bytes;
  for (const auto& [name, value] : request.headers) s.headers = curl_slist_append(s.headers, (name + ": " + value).c_str());
  // No "Expect: 100-continue" for large bodies: the body goes at once.
  s.headers = curl_slist_append(s.headers, "Expect:");
  curl_easy_setopt(s.easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(s.easy, CURLOPT_HTTPHEADER, s.headers);
  curl_easy_setopt(s.easy, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, which is why the body was first copied into Impl.
  // The explicit size on the next line lets a body with NUL bytes go out whole.
  curl_easy_setopt(s.easy, CURLOPT_POSTFIELDS, s.body.data());
  curl_easy_setopt(s.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body.size()));
  curl_easy_setopt(s.easy, CURLOPT_WRITEFUNCTION, &Impl::on_data);
  curl_easy_setopt(s.easy, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(s.easy, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(s.easy, CURLOPT_HEADERDATA, &s);
  // Keeps a proxy's reply to CONNECT away from on_header, which would take its lines for the
  // provider's headers.
  curl_easy_setopt(s.easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(s.easy, CURLOPT_ERRORBUFFER, s.error);
  // A 3xx comes back as an ordinary status, so the request headers are not resent to the address
  // it names.
  curl_easy_setopt(s.easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(s.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(s.easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(s.easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its timeouts, which does not mix with threads.
  curl_easy_setopt(s.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(s.easy, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
  // Works as a pair with the next option: a transfer slower than this for the whole idle window
  // ends with CURLE_OPERATION_TIMEDOUT, which fail() raises as TimedOut.
  curl_easy_setopt(s.easy, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerS);
  curl_easy_setopt(s.easy, CURLOPT_LOW_SPEED_TIME, whole_seconds(request.idle_timeout_s));
  curl_easy_setopt(s.easy, CURLOPT_TIMEOUT_MS, milliseconds(request.deadline_s));
  // The loopback address is reached directly, never through a proxy named
  // in the environment.
  if (is_loopback_http(url_parts(request.url))) curl_easy_setopt(s.easy, CURLOPT_PROXY, "");
  curl_multi_add_handle(s.multi, s.easy);
}

// The order matters: the easy handle leaves the multi handle before either is cleaned up, and the
// header list goes last because the easy handle still refers to it. This also works in
// mid-transfer and then abandons the rest of the answer.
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
  // Raises only when the transfer ended without a complete final header block. If it broke after
  // the headers, the status is still returned and read() reports the break.
  if (!impl_->final_headers && impl_->done && (code < 200 || impl_->result != CURLE_OK)) impl_->fail();
  return code;
}

// With a repeated header the first one wins.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : impl_->answer_headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

std::optional<std::string> Response::read() {
  impl_->pump(false);
  // Bytes already received go out before an error is raised, so a broken transfer first yields its
  // last piece and throws on the following call. The swap empties received, which makes the next
  // pump wait for new data.
  if (!impl_->received.empty()) {
    std::string out;
    out.swap(impl_->received);
    return out;
  }
  if (impl_->result != CURLE_OK) impl_->fail();
  return std::nullopt;
}

// If the transfer breaks, the exception passes through and the pieces gathered so far are lost,
// unlike in read_error_body.
std::string Response::read_all() {
  std::string out;
  while (std::optional<std::string> piece = read()) out += *piece;
  return out;
}

std::string Response::read_error_body() {
  std::string out;
  try {
    while (out.size() < kErrorBodyKeep) {
      std::optional<std::string> piece = read();
      if (!piece) break;
      out += *piece;
    }
  } catch (const ConnectionError&) {
    // What arrived before the break still says what went wrong.
  }
  // The last piece may overshoot the limit. The cut is made by bytes and can split a UTF-8
  // character.
  if (out.size() > kErrorBodyKeep) out.resize(kErrorBodyKeep);
  return out;
}

bool retryable_status(long status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504 || status == 529;
}

double retry_delay(int retries_done, const std::optional<std::string>& retry_after_ms,
                   const std::optional<std::string>& retry_after, double jitter, const RetryPolicy& policy) {
  std::optional<double> asked;
  // The millisecond header wins if it parses: "1500" asks for 1.5 s. An unreadable one leaves
  // asked empty and the other header is tried, but a readable value out of range leads straight to
  // the backoff.
  if (retry_after_ms) {
    if (std::optional<double> ms = number(*retry_after_ms)) asked = *ms / 1000;
  }
  if (!asked && retry_after) {
    if (std::optional<double> s = number(*retry_after)) {
      asked = s;
    } else {
      // curl_getdate gives -1 for text that is no date. A date already past yields a negative
      // wait, which the range check below drops.
      const time_t when = curl_getdate(retry_after->c_str(), nullptr);
      if (when >= 0) asked = std::difftime(when, std::time(nullptr));
    }
  }
  if (asked && *asked > 0 && *asked <= policy.longest_retry_after_s) return *asked;
  // With the default policy the waits before jitter are 0.5, 1, 2, 4, 8, 8 and so on. A jitter of
  // 0.5 then turns 1 s into 0.875 s. Capping the exponent at 30 keeps the power bounded for any
  // retry count.
  const double backoff = std::min(policy.initial_s * std::pow(2.0, std::min(retries_done, 30)), policy.max_s);
  return backoff * (1 - 0.25 * std::clamp(jitter, 0.0, 1.0));
}

Opened open_request(const Request& request, const RetryPolicy& policy, const std::function<void(double)>& sleep) {
  // max_retries counts repeats, so 2 allows three attempts. An exception from the constructor or
  // status() leaves the loop at once.
  for (int retries = 0;; ++retries) {
    Opened out;
    out.response = std::make_unique<Response>(request);
    out.status = out.response->status();
    if (out.status >= 200 && out.status < 300) return out;
    // Read before deciding on a retry, so the last attempt returns with its error text filled in.
    out.error_body = out.response->read_error_body();
    if (!retryable_status(out.status) || retries >= policy.max_retries) return out;
    const double wait = retry_delay(retries, out.response->header("retry-after-ms"), out.response->header("retry-after"),
                                    jitter(), policy);
    // Closes the connection before the wait instead of holding it open; the retry headers had to
    // be read before this point.
    out.response.reset();
    if (sleep)
      sleep(wait);
    else
      std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  }
}

void EventStream::feed(std::string_view bytes) {
  // What was taken is dropped once it is most of the buffer, so a long
  // stream read in odd cuts does not keep all of itself.
  if (pos_ > 0 && pos_ * 2 >= buffer_.size()) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<std::pair<std::string, std::string>> EventStream::next() {
  // An event ends at a blank line; CR LF, CR and LF all end a line.
  while (true) {
    std::string event, data;
    bool has_data = false;
    // Scanning works on a local position, and pos_ moves only past a complete event. An unfinished
    // event is therefore read again from its start after the next feed().
    std::size_t i = pos_;
    bool complete = false;
    while (i < buffer_.size()) {
      std::size_t eol = buffer_.find_first_of("\r\n", i);
      if (eol == std::string::npos) break;
      std::size_t next = eol + 1;
      if (buffer_[eol] == '\r') {
        // Waits for the next byte: taking the CR alone would turn a following LF into an extra
        // blank line and end the event too early.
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
      // Only one space is removed, so "data:  x" yields " x".
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (field == "event") {
        event = value;
      } else if (field == "data") {
        // Several data lines form one value: "data: a" and "data: b" give "a", a newline and "b".
        if (has_data) data.push_back('\n');
        data.append(value);
        has_data = true;
      }
    }
    if (!complete) return std::nullopt;
    pos_ = i;
    // A block with neither data nor an event name, such as a lone comment, is consumed and the
    // loop goes on to the next one.
    if (has_data || !event.empty()) return std::make_pair(event, data);
  }
}

}  // namespace providers
