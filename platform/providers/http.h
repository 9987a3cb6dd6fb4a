// One HTTPS request to a model provider, read as it arrives. A key only
// travels over TLS with the certificate and host checks on; plain http is
// allowed only to 127.0.0.1 and then never through a proxy; redirects are
// never followed. No text this layer raises carries a header.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace providers {

// The connection failed, timed out or broke off.
struct ConnectionError : std::runtime_error {
  using std::runtime_error::runtime_error;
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
  long idle_timeout_s = 600;  // no byte for this long ends the request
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

  // The status, once the headers are in (waits for them).
  long status();
  // The next piece of the body; nullopt at its end. A broken transfer raises
  // ConnectionError.
  std::optional<std::string> read();
  // The rest of the body.
  std::string read_all();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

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
