// anthropic: our client of the Anthropic Messages API over libcurl.
// Anthropic() takes its key from ANTHROPIC_API_KEY and its address from
// ANTHROPIC_BASE_URL (default the public API); messages.stream(**kw) is a
// scoped streamed request whose get_final_message() assembles the message
// from the server-sent events; messages.create(**kw) is a plain request.
// Every keyword becomes a top-level field of the request body. A busy or
// failing server (429, 500, 502, 503, 504, 529) is asked again twice, after
// a backoff or its retry-after.
#include <pybind11/pybind11.h>

#include "core/json.h"
#include "platform/providers/bind/objects.h"

namespace py = pybind11;
namespace pb = providers::bind;

namespace {

// Holds no path, because request() appends "/v1/messages" to whichever base is in use.
constexpr const char* kDefaultBase = "https://api.anthropic.com";
// The API uses this header value to choose the request and response format, so a change here has
// to fit what the message assembler reads.
constexpr const char* kVersion = "2023-06-01";

// Held through shared_ptr by Messages and MessageStream, so a stream keeps its key, address and
// limits even after Python has dropped the client object.
struct Client {
  std::string key;
  std::string base;
  pb::Errors errors;
  pb::Limits limits;

  // The body is taken by value, so setting "stream" does not touch the copy a MessageStream keeps.
  // For a streamed request the flag overrides any `stream` keyword from the caller.
  providers::Request request(core::Json body, bool stream) const {
    if (stream) body["stream"] = true;
    providers::Request r;
    limits.apply(r);
    r.url = base + "/v1/messages";
    r.headers = {{"x-api-key", key}, {"anthropic-version", kVersion}, {"content-type", "application/json"}};
    if (stream) r.headers.emplace_back("accept", "text/event-stream");
    // ASCII-escaped: a file name's lone surrogate has no UTF-8 form on the wire.
    r.body = core::dumps(body, core::DumpOptions::compact(true));
    return r;
  }
};

struct Messages {
  std::shared_ptr<Client> client;
};

// One streamed message: the request opens on entry and closes on exit.
struct MessageStream {
  // Nothing is sent when this object is made: `body` waits for enter(), and `response` stays null
  // until then.
  std::shared_ptr<Client> client;
  core::Json body;
  std::unique_ptr<providers::Response> response;
  std::optional<py::object> final_message;

  void enter() {
    // The retry count applies to opening the request. get_final_message() does not send it again
    // if the stream breaks off later.
    response = pb::open(client->errors, client->request(body, true), client->key, client->limits.retries);
  }

  py::object get_final_message() {
    // The finished message is kept, so later calls return the same object, even after close() has
    // dropped the response.
    if (final_message) return *final_message;
    // Reached before enter(), and also after close() if the message was not assembled by then.
    if (!response) throw py::value_error("the stream is not open: use it in a with statement");
    providers::EventStream events;
    providers::MessageAssembler message;
    std::optional<std::string> broken;
    while (!message.stopped()) {
      // Complete events are drained before more bytes are read, because one piece may hold several
      // events or just part of one.
      while (auto event = events.next()) {
        // An event without data has no JSON to parse, so it is skipped rather than treated as
        // broken.
        if (event->second.empty()) continue;
        try {
          message.on_event(event->first, core::parse_json(event->second));
        } catch (const std::exception& e) {
          // The text is kept and raised after the loops. This break leaves the inner loop only,
          // which is why the outer loop tests `broken` again.
          broken = e.what();
          break;
        }
        // Once the message has stopped, any events still queued are ignored.
        if (message.stopped()) break;
      }
      if (broken || message.stopped()) break;
      std::optional<std::string> piece = pb::read_piece(client->errors, *response, client->key);
      // No piece means the body has ended; whether that came too early is decided below.
      if (!piece) break;
      events.feed(*piece);
    }
    // Tested before the check for an early end, since a broken message has not stopped either and
    // would be reported as a connection error. The text passes through without_key first because
    // it may quote what the server sent.
    if (broken) pb::raise(client->errors.api_error, pb::without_key(*broken, client->key));
    if (!message.stopped()) pb::raise(client->errors.connection_error, "the message stream ended before the message did");
    final_message = pb::objects(message.message());
    return *final_message;
  }

  // Drops the response whether or not it was read to its end. A message already assembled stays
  // available.
  void close() { response.reset(); }
};

// The environment is read once per client, so later changes to the variables do not affect a
// client that exists.
std::shared_ptr<Client> make_client() {
  auto c = std::make_shared<Client>();
  const char* key = std::getenv("ANTHROPIC_API_KEY");
  // A variable set to the empty string counts as not set.
  if (!key || !*key) throw py::value_error("ANTHROPIC_API_KEY is not set");
  c->key = key;
  // Trailing slashes are trimmed next, since a base ending in "/" would give "//v1/messages" in
  // the request address.
  c->base = pb::env_or("ANTHROPIC_BASE_URL", kDefaultBase);
  while (!c->base.empty() && c->base.back() == '/') c->base.pop_back();
  // The check sees the trimmed address, the one requests will use, and runs before any request
  // carries the key. A refusal reaches Python as a ValueError when the client is constructed.
  try {
    providers::check_address(c->base);
  } catch (const providers::RefusedAddress& e) {
    throw py::value_error(e.what());
  }
  return c;
}

}  // namespace

PYBIND11_MODULE(anthropic, m) {
  core::py::register_errors();
  m.doc() = "Client of the Anthropic Messages API (streaming and plain requests).";
  // Static so that the captureless constructor lambda below can use it; each client gets a copy.
  static pb::Errors errors = pb::add_errors(m);

  py::class_<MessageStream>(m, "MessageStream")
      .def("__enter__", [](py::object self) {
        // `self` is taken as a Python object and returned, so the name after `as` is the very
        // object whose stream was opened.
        self.cast<MessageStream&>().enter();
        return self;
      })
      .def("__exit__", [](MessageStream& s, py::args) {
        s.close();
        // False lets an exception raised inside the with block carry on to the caller.
        return false;
      })
      .def("get_final_message", &MessageStream::get_final_message,
           "The whole message, assembled from the stream's events.");

  py::class_<Messages>(m, "Messages")
      .def("stream", [](const Messages& ms, py::kwargs kwargs) {
        // The keywords become the body now, but the request goes out on __enter__.
        return MessageStream{ms.client, pb::request_body(kwargs), nullptr, std::nullopt};
      }, "A streamed request: use it in a with statement, then call get_final_message().")
      .def("create", [](const Messages& ms, py::kwargs kwargs) {
        const Client& c = *ms.client;
        // No stream flag is added here, so the answer is read whole and parsed as one JSON
        // document, without the event assembler.
        auto response = pb::open(c.errors, c.request(pb::request_body(kwargs), false), c.key, c.limits.retries);
        const std::string body = pb::read_rest(c.errors, *response, c.key);
        return pb::objects(core::parse_json(body));
      }, "A plain request: the message.");

  py::class_<Client, std::shared_ptr<Client>>(m, "Anthropic")
      .def(py::init([](const py::object& max_retries, const py::object& timeout) {
             // make_client fills in the key and address only. Errors and limits must be set before
             // the client is returned, because every request uses them.
             auto c = make_client();
             c->errors = errors;
             c->limits = pb::limits_of(max_retries, timeout);
             return c;
           }),
           py::kw_only(), py::arg("max_retries") = py::none(), py::arg("timeout") = py::none(),
           "A client; max_retries (default 2) and timeout (the seconds a stalled answer may take, default 600) "
           "as the provider's own library takes them.")
      .def_property_readonly("messages", [](const std::shared_ptr<Client>& c) { return Messages{c}; })
      .def("__repr__", [](const Client& c) { return "<anthropic.Anthropic base_url='" + c.base + "'>"; });
}
