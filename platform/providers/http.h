// One HTTPS request to a model provider, read as it arrives. A key only
// travels over TLS with the certificate and host checks on; plain http is
// allowed only to 127.0.0.1 and then never through a proxy; redirects are
// never followed. No text this layer raises carries a header.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace providers {

// A response body may not grow past this; a stream counts all its events.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
// The part of an error body that is read; the rest is never fetched.
inline constexpr std::size_t kErrorBodyKeep = std::size_t{64} << 10;
// Below this many bytes a second for the idle window, a transfer counts as
// stalled: a server that drips a byte now and then ends like a silent one.
inline constexpr long kLowSpeedBytesPerS = 64;

// The connection failed, timed out or broke off.
struct ConnectionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The request passed its idle window or its deadline.
struct TimedOut : ConnectionError {
  using ConnectionError::ConnectionError;
};
// The address may not carry a key (plain http to any host but 127.0.0.1).
struct RefusedAddress : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  long connect_timeout_s = 30;
  // Slower than kLowSpeedBytesPerS for this long ends the request.
  double idle_timeout_s = 600;
  // The whole of one attempt, streaming included: a long answer at a slow
  // model's pace takes under an hour.
  double deadline_s = 7200;
  std::size_t max_body_bytes = kMaxBodyBytes;
};

// Raises RefusedAddress unless url is https, or http to 127.0.0.1.
void check_address(const std::string& url);

// A request in flight. read() waits for the next bytes of the body; it does
// not touch the host interpreter, so callers release the GIL around it.
class Response {
 public:
  explicit Response(const Request& request);
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  // The final status, once its headers are all in (waits for them); interim
  // 1xx answers are skipped.
  long status();
  // A header of the final answer (the name in any case), after status().
  std::optional<std::string> header(std::string_view name) const;
  // The next piece of the body; nullopt at its end. A broken transfer raises
  // ConnectionError (TimedOut when it passed its time), and so does a body
  // past the request's max_body_bytes.
  std::optional<std::string> read();
  // The rest of the body.
  std::string read_all();
  // At most the first kErrorBodyKeep bytes of the body; the transfer stops there.
  std::string read_error_body();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Retries as the providers' own client libraries make them.
struct RetryPolicy {
  int max_retries = 2;
  double initial_s = 0.5;
  double max_s = 8;
  // A retry-after longer than this is not waited for; the backoff applies.
  double longest_retry_after_s = 60;
};

// 429, 500, 502, 503, 504 and 529: a busy or failing server, worth asking again.
bool retryable_status(long status);

// Seconds before retry number retries_done + 1: the server's retry-after-ms
// or retry-after (seconds or an HTTP date) when it lies in (0, longest];
// else initial * 2^retries_done capped at max, less up to a quarter of
// jitter (jitter in [0, 1)).
double retry_delay(int retries_done, const std::optional<std::string>& retry_after_ms,
                   const std::optional<std::string>& retry_after, double jitter, const RetryPolicy& policy);

// A request whose final answer is in: 2xx with the body to read, or an error
// status with the start of its body.
struct Opened {
  std::unique_ptr<Response> response;
  long status = 0;
  std::string error_body;
};

// Sends the request, again after a retryable status as the policy says
// (sleeping between attempts); a connection failure is not retried.
Opened open_request(const Request& request, const RetryPolicy& policy,
                    const std::function<void(double)>& sleep = nullptr);

// Server-sent events: feed bytes, take whole events (event name, data).
class EventStream {
 public:
  void feed(std::string_view bytes);
  // The next complete event, nullopt when none is complete yet.
  std::optional<std::pair<std::string, std::string>> next();

 private:
  std::string buffer_;
  std::size_t pos_ = 0;
};

}  // namespace providers
