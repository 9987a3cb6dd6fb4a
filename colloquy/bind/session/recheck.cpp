// Shims of the commit-time recheck and the scope cards: the session's
// fields and the editor's check, looked up at each call.
#include <string>
#include <vector>

#include "colloquy/bind/session/kit.h"
#include "colloquy/session/tree_hosts.h"
#include "core/py/host_tree.h"
#include "core/json.h"
#include "core/py/json_text.h"

namespace colloquy::bind::chat {

namespace {

namespace ss = colloquy::session;

// Supplies the check after a tool-free response with the session's data and turns its result into
// a message or None. commit_time_recheck runs the shared logic over SessionRecheck, which asks the
// editor for errors and the session for scope cards. The cards come from _commit_scope_cards,
// whose own host, SessionCards, builds one JSON text per scope.
class SessionRecheck final : public ss::TreeRecheckHost<cp::HostTree> {
 public:
  using TreeRecheckHost::TreeRecheckHost;

  std::vector<std::string> commit_errors() override {
    std::vector<std::string> errors;
    for (py::handle error : m_.attr("editor").attr("commit_time_check")(originals_))
      errors.push_back(cp::shown_text(error));
    return errors;
  }
  std::optional<std::string> scope_cards() override {
    // The call goes through the session's attribute instead of the C++ function below, so an
    // override on the object takes effect.
    py::object cards = self_.attr("_commit_scope_cards")();
    if (cards.is_none()) return std::nullopt;
    return cp::name_arg(cards, "scope cards");
  }
  std::string aliased(std::string_view said) override {
    return cp::str_arg(m_.attr("_alias_text")(text(said)), "_alias_text");
  }
};

class SessionCards final : public ss::TreeScopeCardHost<cp::HostTree> {
 public:
  using TreeScopeCardHost::TreeScopeCardHost;

  // A card that cannot be made (an ordinary error of the profile, the clip
  // or the text) is left out.
  std::optional<std::string> card_json(std::size_t i) override {
    try {
      py::dict entry;
      // The scope goes into the dict before the profile, and a Python dict keeps that order.
      entry["scope"] = scopes_[i];
      entry["profile"] = m_.attr("_clip_card")(self_.attr("index").attr("profile")(scopes_[i]));
      return cp::dumps_host(entry, core::DumpOptions::spaced(), cp::NonJson::as_text);
    } catch (py::error_already_set& e) {
      // py::error_already_set is itself a std::exception, so this handler must stand before the
      // general one or the check would not be reached. An error that is not ordinary goes on to
      // the caller instead of costing one card.
      if (!ordinary_error(e)) throw;
      return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
};

py::object commit_time_recheck(py::module_ m, const py::object& self) {
  SessionRecheck host(std::move(m), self);
  // An empty result becomes None, which follow_recheck in the turn host reads as nothing to
  // follow.
  return cp::str_of_or_none(ss::commit_time_recheck(host));
}

py::object commit_scope_cards(py::module_ m, const py::object& self) {
  SessionCards host(std::move(m), self);
  return cp::str_of_or_none(ss::commit_scope_cards(host));
}

}  // namespace

void define_commit_recheck(py::module_ m, py::object& cls) {
  cp::define_module_method(cls, "_commit_time_recheck", m, &commit_time_recheck,
         "After a tool-free response: the fix-forward or scope-card message for the files this turn wrote, or None.");
  cp::define_module_method(cls, "_commit_scope_cards", m, &commit_scope_cards,
         "The profile cards of the first scopes this turn touched, once per turn, when ORVANE_SCOPE_CARDS is \"1\".");
}

}  // namespace colloquy::bind::chat

namespace colloquy::bind {

void define_commit_recheck_cap(py::module_& m) { m.attr("COMMIT_RECHECK_CAP") = colloquy::session::COMMIT_RECHECK_CAP; }

}  // namespace colloquy::bind
