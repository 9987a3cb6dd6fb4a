// Methods of a bound class made from functions over C++ values: each host
// argument is read by a reader function, in the order the arguments are
// given, with the argument's own name as the name its errors give it; the
// result becomes a host value once (to_host; a host object passes as it is,
// nothing becomes None). A reader is `T read(handle, const char* what)`, or
// `T read(Self&, handle, const char* what)` when it needs the instance.
//
//   def_typed<cp::name_arg, cp::int_arg>(cls, "find", [](Self& s, std::string n, std::int64_t at) {...},
//                                        "doc", py::arg("name"), py::arg("line") = 0);
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/py/args.h"
#include "core/py/dict.h"
#include "core/py/tables.h"

namespace core::py {

// Readers for plain values beside those of args.h.
inline bool flag_arg(pybind11::handle obj, const char*) { return truthy(obj); }
inline core::Json json_arg(pybind11::handle obj, const char*) { return from_python(obj); }
inline pybind11::object host_arg(pybind11::handle obj, const char*) {
  return pybind11::reinterpret_borrow<pybind11::object>(obj);
}

// The tuples among an iterable's members whose items are all texts or None,
// each as its items (None as nothing); the other members are left out.
inline std::vector<std::vector<std::optional<std::string>>> text_tuples(pybind11::handle items, const char*) {
  std::vector<std::vector<std::optional<std::string>>> out;
  for (pybind11::handle item : pybind11::iter(items)) {
    if (!PyTuple_Check(item.ptr())) continue;
    std::vector<std::optional<std::string>> texts;
    for (pybind11::handle x : pybind11::reinterpret_borrow<pybind11::tuple>(item)) {
      if (!x.is_none() && !PyUnicode_Check(x.ptr())) break;
      texts.push_back(x.is_none() ? std::nullopt : std::optional<std::string>(utf8(x)));
    }
    if (texts.size() == static_cast<std::size_t>(PyTuple_GET_SIZE(item.ptr()))) out.push_back(std::move(texts));
  }
  return out;
}

namespace detail {

template <std::size_t>
using handle_at = pybind11::handle;

template <auto Read, class Self>
auto read_arg(Self& self, pybind11::handle h, const char* what) {
  if constexpr (std::is_invocable_v<decltype(Read), Self&, pybind11::handle, const char*>) return Read(self, h, what);
  else return Read(h, what);
}

template <class F, class Self, class... A>
pybind11::object typed_answer(const F& f, Self& self, A&&... a) {
  using R = std::invoke_result_t<const F&, Self&, A&&...>;
  if constexpr (std::is_void_v<R>) {
    f(self, std::forward<A>(a)...);
    return pybind11::none();
  } else if constexpr (std::is_base_of_v<pybind11::handle, R>) {
    return pybind11::object(f(self, std::forward<A>(a)...));
  } else if constexpr (std::is_same_v<std::decay_t<R>, core::Json>) {
    return to_python(f(self, std::forward<A>(a)...));  // no texts to share
  } else {
    return to_host(f(self, std::forward<A>(a)...));
  }
}

template <class Self, auto... Reads, class F, std::size_t... I>
auto typed_call(F f, std::array<const char*, sizeof...(Reads)> whats, std::index_sequence<I...>) {
  return [f = std::move(f), whats](Self& self, handle_at<I>... h) -> pybind11::object {
    // Braced initialisation reads the arguments left to right.
    std::tuple<decltype(read_arg<Reads>(self, h, whats[I]))...> args{read_arg<Reads>(self, h, whats[I])...};
    return std::apply([&](auto&&... a) { return typed_answer(f, self, std::forward<decltype(a)>(a)...); },
                      std::move(args));
  };
}

template <class E>
void note_arg_name(std::vector<const char*>& names, const E& extra) {
  if constexpr (std::is_base_of_v<pybind11::arg, E>) names.push_back(extra.name);
}

}  // namespace detail

// One method of `cls`; `extra` holds one pybind11::arg per reader, in order
// (and any other pybind11 extras, such as kw_only).
template <auto... Reads, class Cls, class F, class... Extra>
void def_typed(Cls& cls, const char* name, F f, const char* doc, const Extra&... extra) {
  std::vector<const char*> names;
  (detail::note_arg_name(names, extra), ...);
  if (names.size() != sizeof...(Reads)) throw std::logic_error(std::string("readers and arguments differ: ") + name);
  std::array<const char*, sizeof...(Reads)> whats{};
  for (std::size_t i = 0; i < whats.size(); ++i) whats[i] = names[i];
  cls.def(name,
          detail::typed_call<typename Cls::type, Reads...>(std::move(f), whats,
                                                           std::make_index_sequence<sizeof...(Reads)>{}),
          extra..., doc);
}

}  // namespace core::py
