// Shims of the Anthropic Messages loop: the system blocks, the moving cache
// marker, and the loop's host over the session object.
#include <string>

#include "colloquy/bind/session/turn_host.h"
#include "colloquy/session/loop.h"
#include "colloquy/session/message_walks.h"
#include "colloquy/session/requests.h"
#include "colloquy/session/response_reads.h"
#include "core/py/host_tree.h"

namespace colloquy::bind::chat {

namespace {

namespace ss = colloquy::session;
using Tree = cp::HostTree;

py::object anthropic_system(const py::object& self) { return ss::anthropic_system<Tree>(self); }

void move_cache_breakpoint(const py::object& self) {
  py::object messages = self.attr("messages");
  ss::move_cache_marker<Tree>(messages);
}

class AnthropicSteps final : public SessionSteps<ss::TreeAnthropicHost<Tree>> {
 public:
  using SessionSteps::SessionSteps;

  void move_cache_breakpoint() override { self_.attr("_move_cache_breakpoint")(); }

  void request() override {
    py::object kw = ss::anthropic_request<Tree>(m_, self_, [&] { return self_.attr("_anthropic_system")(); });
    // The stream's scope is left on every path, as a with statement leaves it.
    response_ = cp::within(self_.attr("client").attr("messages").attr("stream")(**kw),
                           [](const py::object& stream) { return stream.attr("get_final_message")(); });
  }

  void tally_usage() override { self_.attr("_tally_usage")(cp::field_of(response_, "usage")); }

  std::size_t tool_uses() override {
    py::object received = cp::field_of(response_, "content");
    content_ = PyList_Check(received.ptr()) ? received
               : received.is_none()           ? py::list()
                                              : py::list(received);
    uses_ = ss::blocks_of_type<Tree>(content_, "tool_use");
    return uses_.size();
  }

  void take_tool_uses() override {
    clear_round();
    // A shallow copy of each input, so the wrapper's coercions stay out of
    // the history.
    for (const py::object& use : uses_)
      round_.add(m_.attr("_canon_tool")(cp::field_of(use, "name")), cp::dict_copy_or_same(cp::field_of(use, "input")));
  }
};

py::str ask_anthropic(py::module_ m, const py::object& self) {
  AnthropicSteps steps(std::move(m), self);
  return cp::str_of(ss::run_anthropic_turn(steps));
}

}  // namespace

void define_anthropic_loop(py::module_ m, py::object& cls) {
  define_method(cls, "_anthropic_system", &anthropic_system,
         "The system prompt as text blocks, the cache marker on the static part.");
  define_method(cls, "_move_cache_breakpoint", &move_cache_breakpoint,
         "Moves the conversation's cache marker to the newest user message.");
  cp::define_module_method(cls, "_ask_anthropic", m, &ask_anthropic,
                           "Runs the turn's rounds against the Anthropic Messages API; the answer as Markdown text.");
}

}  // namespace colloquy::bind::chat
