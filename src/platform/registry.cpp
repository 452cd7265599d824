/*
 * Keeps registry-like values, grouped by key, in one JSON file, with an in-memory counterpart that
 * follows the same name matching. The file-backed class holds no cache: each read, listing or
 * write loads and checks the whole store again, and a write then replaces the whole file. Reading
 * treats a faulty store as empty, while writing refuses it, so unreadable content is not
 * overwritten. Key and value names match without regard to ASCII case.
 */
#include "platform/registry.h"

#include <system_error>
#include <variant>

#include "common/files.h"
#include "common/json.h"
#include "platform/environment.h"

namespace tovrin::platform {

namespace {

namespace fs = std::filesystem;

bool same_text(const std::string& a, const std::string& b) { return registry_fold(a) == registry_fold(b); }

// The store as read: its content, or why it cannot be trusted.
struct LoadedStore {
  Json content = Json::object();
  std::string fault;  // empty when the store is usable
};

// Returns the first departure from the expected shape, an object of objects whose values are texts
// or unsigned 32-bit numbers, or an empty string if there is none. 4294967295 passes; 4294967296,
// -1, 1.5, true and null do not.
std::string shape_fault(const Json& store) {
  if (!store.is_object()) return "it does not hold a JSON object";
  for (const auto& [key, values] : store.items()) {
    if (!values.is_object()) return "the key \"" + key + "\" does not hold an object of values";
    for (const auto& [name, value] : values.items()) {
      bool dword = value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu;
      if (!dword && !value.is_string()) {
        return "the value \"" + name + "\" of \"" + key + "\" is neither a 32-bit number nor a text";
      }
    }
  }
  return {};
}

LoadedStore load_store(const fs::path& store) {
  LoadedStore loaded;
  std::error_code error;
  auto status = fs::status(store, error);
  // A missing store is a usable empty one, which lets the first write create it. This test comes
  // before the one on `error` because a missing path may set that too.
  if (status.type() == fs::file_type::not_found) return loaded;
  if (error) {
    loaded.fault = error.message();
    return loaded;
  }
  try {
    loaded.content = parse_json_untrusted(read_file(store));
  } catch (const std::exception& failure) {
    // Content is emptied whenever a fault is set, so readers can search it without looking at the
    // fault.
    loaded.content = Json::object();
    loaded.fault = failure.what();
    return loaded;
  }
  loaded.fault = shape_fault(loaded.content);
  if (!loaded.fault.empty()) loaded.content = Json::object();
  return loaded;
}

// Compares every member in turn because the JSON object's own lookup is case-sensitive. If stored
// names differ only in case, the first one met wins.
const Json* find_member(const Json& object, const std::string& name) {
  for (const auto& [member, value] : object.items()) {
    if (same_text(member, name)) return &value;
  }
  return nullptr;
}

Json* find_member(Json& object, const std::string& name) {
  for (auto& [member, value] : object.items()) {
    if (same_text(member, name)) return &value;
  }
  return nullptr;
}

// Relies on shape_fault having passed the store: whatever is not a text is then an unsigned number
// that fits 32 bits, so the cast loses nothing.
RegistryValue to_value(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

Json to_json(const RegistryValue& value) {
  if (const auto* number = std::get_if<std::uint32_t>(&value)) return *number;
  return std::get<std::string>(value);
}

std::map<std::string, RegistryValue>* find_key(std::map<std::string, std::map<std::string, RegistryValue>>& keys,
                                               const std::string& key) {
  for (auto& [stored, values] : keys) {
    if (same_text(stored, key)) return &values;
  }
  return nullptr;
}

}  // namespace

// Folds only A to Z, independent of the locale, so "Path" and "PATH" match while bytes of
// non-ASCII letters must be identical.
std::string registry_fold(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::optional<RegistryValue> FileRegistry::read(const std::string& key, const std::string& name) const {
  LoadedStore loaded = load_store(store_);
  const Json* values = find_member(loaded.content, key);
  if (values == nullptr) return std::nullopt;
  const Json* value = find_member(*values, name);
  if (value == nullptr) return std::nullopt;
  return to_value(*value);
}

std::map<std::string, RegistryValue> FileRegistry::values(const std::string& key) const {
  std::map<std::string, RegistryValue> result;
  LoadedStore loaded = load_store(store_);
  if (const Json* values = find_member(loaded.content, key)) {
    // Names are returned in their stored spelling, not folded.
    for (const auto& [name, value] : values->items()) result.emplace(name, to_value(value));
  }
  return result;
}

void FileRegistry::write(const std::string& key, const std::string& name, const RegistryValue& value) {
  LoadedStore loaded = load_store(store_);
  // Saving now would replace the user's file with the emptied content plus this one value, so the
  // write stops before changing anything.
  if (!loaded.fault.empty()) {
    throw RegistryError("Tovrin's registry file " + store_.string() +
                        " could not be read, so it was left unchanged: " + loaded.fault + ".");
  }
  Json* values = find_member(loaded.content, key);
  // A new key takes the caller's spelling; an existing key or value keeps the stored one, so
  // writing "PATH" over "Path" updates it without adding a second entry.
  if (values == nullptr) {
    loaded.content[key] = Json::object();
    values = &loaded.content[key];
  }
  if (Json* existing = find_member(*values, name)) {
    *existing = to_json(value);
  } else {
    (*values)[name] = to_json(value);
  }
  try {
    // A folder error is dropped here because the replacement that follows needs the folder and
    // reports its own failure.
    std::error_code ignored;
    if (store_.has_parent_path()) fs::create_directories(store_.parent_path(), ignored);
    atomic_replace(store_, report_json(loaded.content, true));
  } catch (const std::exception& failure) {
    throw RegistryError("Tovrin's registry file " + store_.string() + " could not be written: " + failure.what());
  }
}

fs::path user_registry_store(const Environment& env) { return local_app_data(env) / "Tovrin" / "registry.json"; }

std::optional<RegistryValue> FakeRegistry::read(const std::string& key, const std::string& name) const {
  // `this->` is needed because the local variable hides the method of the same name.
  auto values = this->values(key);
  for (const auto& [stored, value] : values) {
    if (same_text(stored, name)) return value;
  }
  return std::nullopt;
}

std::map<std::string, RegistryValue> FakeRegistry::values(const std::string& key) const {
  for (const auto& [stored, values] : keys_) {
    if (same_text(stored, key)) return values;
  }
  return {};
}

void FakeRegistry::write(const std::string& key, const std::string& name, const RegistryValue& value) {
  // The pointer refers into keys_ itself, so the assignments below change the stored map, not a
  // copy.
  auto* values = find_key(keys_, key);
  if (values == nullptr) values = &keys_[key];
  for (auto& [stored, existing] : *values) {
    if (same_text(stored, name)) {
      existing = value;
      return;
    }
  }
  (*values)[name] = value;
}

}  // namespace tovrin::platform
