/*
 * Collects the account prefixes found in registry value names and searches chunks of memory for a
 * given set of them. The binding checks its identities once, when built, and turns each into two
 * byte patterns. Each visit then adds what it finds to one set of observed identities, which never
 * shrinks, and the two verdicts read only that set, so they mean something only after the chunks
 * have been visited.
 */
#include "deckworks/capture/account_namespaces.h"

#include "platform/arena_paths.h"

#include <algorithm>
#include <cstring>

namespace tovrin {
namespace {

constexpr std::size_t NAMESPACE_LENGTH = 26;

// Lengths are passed explicitly because the UTF-16 patterns contain zero bytes.
bool contains(std::span<const unsigned char> chunk, const std::string& pattern) {
  return ::memmem(chunk.data(), chunk.size(), pattern.data(), pattern.size()) != nullptr;
}

}  // namespace

bool is_arena_account_namespace(const std::string& text) {
  return text.size() == NAMESPACE_LENGTH &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); });
}

std::vector<std::string> arena_account_namespaces(const std::vector<std::string>& value_names) {
  std::set<std::string> found;
  for (const auto& name : value_names) {
    // A name of exactly 26 characters has no dot to test, so the length check also keeps the index
    // in range.
    if (name.size() <= NAMESPACE_LENGTH || name[NAMESPACE_LENGTH] != '.') continue;
    std::string prefix = name.substr(0, NAMESPACE_LENGTH);
    if (is_arena_account_namespace(prefix)) found.insert(std::move(prefix));
  }
  if (found.empty()) throw AccountNamespaceError("Arena's local account namespaces could not be confirmed.");
  return {found.begin(), found.end()};
}

std::vector<std::string> arena_account_namespaces(const platform::Environment& env) {
  std::vector<std::string> names;
  try {
    // This throw lands in the handler below, so a missing prefix and a failed registry read give
    // the same message.
    if (!platform::arena_wine_prefix(env)) throw std::runtime_error("no prefix");
    for (const auto& [name, value] : platform::arena_registry(env)->values(std::string(platform::ARENA_REGISTRY_KEY)))
      names.push_back(name);
  } catch (const std::exception&) {
    throw AccountNamespaceError("Arena's local account namespaces could not be read safely.");
  }
  // Called outside the try, since the handler would otherwise replace the "could not be confirmed"
  // error with its own.
  return arena_account_namespaces(names);
}

StreamingArenaAccountBinding::StreamingArenaAccountBinding(std::string selected_identity,
                                                           std::vector<std::string> known_identities)
    : selected_(std::move(selected_identity)) {
  // The binary search below needs sorted input, and dropping duplicates gives each identity one
  // entry in known_.
  std::sort(known_identities.begin(), known_identities.end());
  known_identities.erase(std::unique(known_identities.begin(), known_identities.end()), known_identities.end());
  if (!is_arena_account_namespace(selected_))
    throw AccountNamespaceError("The selected Arena account identity was invalid.");
  if (!std::binary_search(known_identities.begin(), known_identities.end(), selected_))
    throw AccountNamespaceError("The selected Arena account was not present in Arena's local namespaces.");
  for (const auto& identity : known_identities) {
    if (!is_arena_account_namespace(identity)) throw AccountNamespaceError("An Arena account namespace was invalid.");
    Patterns patterns{identity, identity, {}};
    // The identity was just checked to be plain ASCII, so a zero high byte after each character is
    // its UTF-16LE form: "A2" becomes 41 00 32 00.
    for (char c : identity) {
      patterns.utf16le += c;
      patterns.utf16le += '\0';
    }
    known_.push_back(std::move(patterns));
  }
}

void StreamingArenaAccountBinding::visit(std::span<const unsigned char> chunk) {
  for (const auto& patterns : known_) {
    if (observed_.contains(patterns.identity)) continue;
    if (contains(chunk, patterns.ascii) || contains(chunk, patterns.utf16le)) observed_.insert(patterns.identity);
  }
}

// Once a second identity has been observed this stays false, whatever later chunks hold.
bool StreamingArenaAccountBinding::confirmed() const { return observed_.size() == 1 && observed_.contains(selected_); }

// If only one identity was seen and it is not the selected one, this and confirmed() are both
// false.
bool StreamingArenaAccountBinding::ambiguous() const { return observed_.size() > 1; }

}  // namespace tovrin
