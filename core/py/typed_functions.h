// Module functions made from functions over C++ values, as def_typed makes
// methods: each host argument is read by its reader, left to right, with the
// argument's own name as the name its errors give it; the result becomes a
// host value once (a host object passes as it is, nothing becomes None).
//
//   def_typed_fn<cp::list_arg, cp::name_arg>(m, "find", [](py::list t, std::string n) {...},
//                                            "doc", py::arg("tree"), py::arg("name"));
#pragma once
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/typed_methods.h"

namespace core::py {

namespace detail {

template <class F, class... A>
pybind11::object typed_fn_answer(const F& f, A&&... a) {
  using R = std::invoke_result_t<const F&, A&&...>;
  if constexpr (std::is_void_v<R>) {
    f(std::forward<A>(a)...);
    return pybind11::none();
  } else if constexpr (std::is_base_of_v<pybind11::handle, R>) {
    return pybind11::object(f(std::forward<A>(a)...));
  } else if constexpr (std::is_same_v<std::decay_t<R>, core::Json>) {
    return to_python(f(std::forward<A>(a)...));
  } else {
    return to_host(f(std::forward<A>(a)...));
  }
}

template <auto... Reads, class F, std::size_t... I>
auto typed_fn_call(F f, std::array<const char*, sizeof...(Reads)> whats, std::index_sequence<I...>) {
  return [f = std::move(f), whats](handle_at<I>... h) -> pybind11::object {
    // Braced initialisation reads the arguments left to right.
    std::tuple<decltype(Reads(h, whats[I]))...> args{Reads(h, whats[I])...};
    return std::apply([&](auto&&... a) { return typed_fn_answer(f, std::forward<decltype(a)>(a)...); },
                      std::move(args));
  };
}

}  // namespace detail

// One function of module `m`; `extra` holds one pybind11::arg per reader, in
// order (and any other pybind11 extras).
template <auto... Reads, class F, class... Extra>
void def_typed_fn(pybind11::module_& m, const char* name, F f, const char* doc, const Extra&... extra) {
  std::vector<const char*> names;
  (detail::note_arg_name(names, extra), ...);
  if (names.size() != sizeof...(Reads)) throw std::logic_error(std::string("readers and arguments differ: ") + name);
  std::array<const char*, sizeof...(Reads)> whats{};
  for (std::size_t i = 0; i < whats.size(); ++i) whats[i] = names[i];
  m.def(name, detail::typed_fn_call<Reads...>(std::move(f), whats, std::make_index_sequence<sizeof...(Reads)>{}),
        extra..., doc);
}

}  // namespace core::py
