// A tool round's calls as the host's values, over any tree view: each call's
// canonical name and input as the response gave them, its result once it has
// one, and the reply its result is serialized to, numbered as the loop
// numbers the calls.
#pragma once
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace colloquy::session {

template <class Tree>
class ToolRound {
 public:
  using Value = typename Tree::Value;

  void clear() {
    names_.clear();
    inputs_.clear();
    results_.clear();
    replies_.clear();
  }

  void add(Value name, Value input) {
    names_.push_back(std::move(name));
    inputs_.push_back(std::move(input));
    results_.emplace_back();
  }

  std::size_t size() const { return names_.size(); }
  const Value& name(std::size_t i) const { return names_.at(i); }
  const Value& input(std::size_t i) const { return inputs_.at(i); }
  void set_result(std::size_t i, Value result) { results_.at(i) = std::move(result); }

  // Each call's reply, serialize(name, result), in the calls' order; a
  // position left without a result goes to `missing(i)`, which throws.
  template <class Serialize, class Missing>
  void serialize(Serialize&& serialize, Missing&& missing) {
    replies_.assign(size(), Value());
    for (std::size_t i = 0; i < size(); ++i) {
      if (!results_[i]) missing(i);
      replies_[i] = serialize(names_[i], *results_[i]);
    }
  }

  const Value& reply(std::size_t i) const { return replies_.at(i); }

 private:
  std::vector<Value> names_, inputs_, replies_;
  std::vector<std::optional<Value>> results_;
};

}  // namespace colloquy::session
