// openai: our client of OpenAI-compatible chat completions over libcurl.
// OpenAI(base_url=..., api_key=...); chat.completions.create(**kw) posts to
// base_url + "/chat/completions" with bearer auth: with stream=True an
// iterator of the chunks as they arrive, else one completion. Every keyword
// becomes a top-level field of the request body. A busy or failing server
// (429, 500, 502, 503, 504, 529) is asked again twice, after a backoff or
// its retry-after; max_retries and timeout (the idle window) as the
// provider's own library takes them.
#include <pybind11/pybind11.h>

#include "core/json.h"
#include "core/py/args.h"
#include "platform/providers/bind/objects.h"

namespace py = pybind11;
namespace pb = providers::bind;

namespace {

struct Client {
  std::string key;
  std::string base;
  pb::Errors errors;
  pb::Limits limits;

  providers::Request request(const core::Json& body, bool stream) const {
    providers::Request r;
    limits.apply(r);
    r.url = base + "/chat/completions";
    r.headers = {{"authorization", "Bearer " + key}, {"content-type", "application/json"}};
    if (stream) r.headers.emplace_back("accept", "text/event-stream");
    // ASCII-escaped: a file name's lone surrogate has no UTF-8 form on the wire.
    r.body = core::dumps(body, core::DumpOptions::compact(true));
    return r;
  }
};

// The chunks of one streamed completion, read as they arrive, up to the end
// marker.
struct ChunkStream {
  std::shared_ptr<Client> client;
  std::unique_ptr<providers::Response> response;
  providers::EventStream events;
  bool ended = false;

  py::object next() {
    while (!ended) {
      while (auto event = events.next()) {
        const std::string& data = event->second;
        if (data.empty()) continue;
        if (data == "[DONE]") {
          ended = true;
          response.reset();
          throw py::stop_iteration();
        }
        core::Json chunk;
        try {
          chunk = core::parse_json(data);
        } catch (const std::exception&) {
          pb::raise(client->errors.api_error, "the provider sent a chunk that is not JSON");
        }
        if (chunk.is_object() && chunk.contains("error"))
          pb::raise(client->errors.api_error, pb::without_key(providers::error_message(data), client->key));
        return pb::objects(chunk);
      }
      std::optional<std::string> piece = pb::read_piece(client->errors, *response, client->key);
      if (!piece) break;
      events.feed(*piece);
    }
    if (!ended) {
      ended = true;
      response.reset();
      pb::raise(client->errors.connection_error, "the completion stream ended before its end marker");
    }
    throw py::stop_iteration();
  }
};

struct Completions {
  std::shared_ptr<Client> client;
};

struct Chat {
  std::shared_ptr<Client> client;
};

}  // namespace

PYBIND11_MODULE(openai, m) {
  core::py::register_errors();
  m.doc() = "Client of OpenAI-compatible chat completions (streaming and plain requests).";
  static pb::Errors errors = pb::add_errors(m);

  py::class_<ChunkStream>(m, "Stream")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &ChunkStream::next);

  py::class_<Completions>(m, "Completions")
      .def("create", [](const Completions& cs, py::kwargs kwargs) -> py::object {
        const Client& c = *cs.client;
        const core::Json body = pb::request_body(kwargs);
        const bool stream = body.contains("stream") && body["stream"].is_boolean() && body["stream"].get<bool>();
        auto response = pb::open(c.errors, c.request(body, stream), c.key, c.limits.retries);
        if (stream) return py::cast(ChunkStream{cs.client, std::move(response), {}, false});
        return pb::objects(core::parse_json(pb::read_rest(c.errors, *response, c.key)));
      }, "A chat completion; with stream=True an iterator of its chunks as they arrive.");

  py::class_<Chat>(m, "Chat").def_property_readonly("completions", [](const Chat& ch) { return Completions{ch.client}; });

  py::class_<Client, std::shared_ptr<Client>>(m, "OpenAI")
      .def(py::init([](const py::object& base_url, const py::object& api_key, const py::object& max_retries,
                       const py::object& timeout) {
             auto c = std::make_shared<Client>();
             c->base = core::py::str_arg(base_url, "base_url");
             while (!c->base.empty() && c->base.back() == '/') c->base.pop_back();
             c->key = core::py::str_arg(api_key, "api_key");
             c->errors = errors;
             c->limits = pb::limits_of(max_retries, timeout);
             try {
               providers::check_address(c->base);
             } catch (const providers::RefusedAddress& e) {
               throw py::value_error(e.what());
             }
             return c;
           }),
           py::kw_only(), py::arg("base_url"), py::arg("api_key"), py::arg("max_retries") = py::none(),
           py::arg("timeout") = py::none())
      .def_property_readonly("chat", [](const std::shared_ptr<Client>& c) { return Chat{c}; })
      .def_property_readonly("base_url", [](const Client& c) { return c.base; })
      .def("__repr__", [](const Client& c) { return "<openai.OpenAI base_url='" + c.base + "'>"; });
}
