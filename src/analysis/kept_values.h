// What the parse stages hand each other (ParseContext::kept).  Every kept
// value is named by a KeptKey that carries its type: the stage that keeps
// it and every stage that reads it name the same key, so the compiler
// checks each reader's type, and a reader is found by the key's name.  The
// keys of the reconstruction and analysis values are in kept_keys.h; a
// higher layer declares the keys of its own values beside its stages.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovrin {

// A programming fault: a stage reads a value that no earlier stage of the
// list kept.
class KeptValuesError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

template <typename T>
struct KeptKey {
  std::string_view name;
};

class KeptValues {
 public:
  // The value kept under `key`, or null when none is.
  template <typename T>
  T* get(const KeptKey<T>& key) {
    const auto found = values_.find(key.name);
    return found == values_.end() ? nullptr : std::any_cast<T>(&found->second);
  }
  template <typename T>
  const T* get(const KeptKey<T>& key) const {
    const auto found = values_.find(key.name);
    return found == values_.end() ? nullptr : std::any_cast<T>(&found->second);
  }
  template <typename T>
  bool has(const KeptKey<T>& key) const {
    return get(key) != nullptr;
  }

  // The value an earlier stage of the list must have kept.
  template <typename T>
  T& at(const KeptKey<T>& key) {
    T* value = get(key);
    if (value == nullptr) throw KeptValuesError("No stage before this one kept \"" + std::string(key.name) + "\".");
    return *value;
  }

  // Keeps `value` under `key` (replacing what was there) and returns the
  // kept value, which stays where it is until it is taken or released.
  template <typename T>
  T& keep(const KeptKey<T>& key, std::type_identity_t<T> value) {
    std::any& slot = values_[std::string(key.name)];
    slot = std::move(value);
    return *std::any_cast<T>(&slot);
  }

  // Moves the value out of the kept values; none when none is kept.
  template <typename T>
  std::optional<T> take(const KeptKey<T>& key) {
    const auto found = values_.find(key.name);
    if (found == values_.end()) return std::nullopt;
    std::optional<T> value;
    if (T* held = std::any_cast<T>(&found->second)) value = std::move(*held);
    values_.erase(found);
    return value;
  }

  template <typename T>
  void erase(const KeptKey<T>& key) {
    if (const auto found = values_.find(key.name); found != values_.end()) values_.erase(found);
  }

  // Moves the values under `keys` into `released`, whatever their types,
  // for a thread that takes them apart.
  template <typename... T>
  void release(std::vector<std::any>& released, const KeptKey<T>&... keys) {
    (release_one(released, keys.name), ...);
  }

 private:
  void release_one(std::vector<std::any>& released, std::string_view name) {
    const auto found = values_.find(name);
    if (found == values_.end()) return;
    released.push_back(std::move(found->second));
    values_.erase(found);
  }

  std::map<std::string, std::any, std::less<>> values_;
};

}  // namespace tovrin
