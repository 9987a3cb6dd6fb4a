// The steps both tool loops share, as the session object and the module
// give them: the session's own methods and fields read at each step, the
// module's functions looked up at each call. Base is the loop's tree host
// (colloquy/session/tree_loops.h), which keeps the round's calls.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "colloquy/bind/session/kit.h"
#include "colloquy/session/tree_loops.h"
#include "core/py/host_tree.h"

namespace colloquy::bind::chat {

template <class Base>
class SessionSteps : public Base {
 public:
  using Base::Base;

  void compact_history() override { self_.attr("_compact_history")(); }

  void fold_interjections() override {
    py::object interject = self_.attr("_drain_interjections")();
    if (!interject.is_none()) self_.attr("_append_interjection")(interject);
  }

  void record_narration(std::string_view said) override { self_.attr("_record_narration")(cp::str_of(said)); }

  std::optional<colloquy::session::CallOrder> edit_order() override {
    py::object edit = self_.attr("edit_config");
    if (!cp::truthy(edit)) return std::nullopt;
    py::list calls;
    for (std::size_t i = 0; i < round_.size(); ++i) calls.append(py::make_tuple(round_.name(i), round_.input(i)));
    py::tuple planned = m_.attr("_bottom_up_edit_order")(self_.attr("index"), edit[py::str("root")], calls);
    colloquy::session::CallOrder out;
    for (py::handle at : py::list(planned[0])) out.order.push_back(cp::int_arg(at, "edit order"));
    refused_ = py::dict(planned[1]);
    for (auto item : refused_)
      if (std::optional<std::int64_t> at = int_key(item.first)) out.refused.push_back(*at);
    return out;
  }

  void run_call(std::size_t i) override {
    round_.set_result(i, m_.attr("run_index_tool")(self_.attr("index"), round_.name(i), round_.input(i),
                                                   py::arg("session") = self_));
  }

  void take_refusal(std::size_t i) override { round_.set_result(i, refused_[py::int_(i)]); }

  void set_result(std::size_t i, const core::Json& result) override { round_.set_result(i, cp::to_python(result)); }

  void serialize_results() override {
    const auto serialize = [&](const py::object& name, const py::object& result) {
      return m_.attr("_safe_json")(name, result);
    };
    round_.serialize(serialize, [](std::size_t i) {
      // A position the ordering left out has no result.
      PyErr_SetObject(PyExc_KeyError, py::int_(i).ptr());
      throw py::error_already_set();
    });
  }

  bool follow_recheck() override {
    py::object recheck = self_.attr("_commit_time_recheck")();
    if (recheck.is_none()) return false;
    this->append(message("user", recheck));
    return true;
  }

 protected:
  using Base::m_;
  using Base::round_;
  using Base::self_;

  void clear_round() {
    round_.clear();
    refused_ = py::dict();
  }

 private:
  // A refused position as the ordering keyed it: an int that fits 64 bits.
  static std::optional<std::int64_t> int_key(py::handle key) {
    if (!PyLong_Check(key.ptr())) return std::nullopt;
    int overflow = 0;
    const long long at = PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
    if (at == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow) return std::nullopt;
    return at;
  }

  py::dict refused_;
};

}  // namespace colloquy::bind::chat
