// An optional profile check for the collection capture's maintainer tools:
// the Arena account namespaces named by the value names of Arena's own
// registry key, and a matcher that watches the capture's memory chunks for
// those namespaces and says afterwards whether the selected account, and
// only it, was seen.  Registry value data are never read; the matcher keeps
// nothing of the chunks.
//
// The streaming capture provider builds a matcher when it is given an
// account identity; the player's capture never does.
#pragma once

#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin {

namespace platform {
class Environment;
}

class AccountNamespaceError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// 26 characters of A-Z and 2-7.
bool is_arena_account_namespace(const std::string& text);

// The sorted, distinct namespaces that prefix (followed by a dot) the given
// value names; none is "could not be confirmed".
std::vector<std::string> arena_account_namespaces(const std::vector<std::string>& value_names);
// The same over Arena's key in the Wine or Proton prefix's user.reg; without
// a prefix: "could not be read safely".
std::vector<std::string> arena_account_namespaces(const platform::Environment& env);

class StreamingArenaAccountBinding {
 public:
  StreamingArenaAccountBinding(std::string selected_identity, std::vector<std::string> known_identities);
  void visit(std::span<const unsigned char> chunk);
  bool confirmed() const;
  bool ambiguous() const;

 private:
  struct Patterns {
    std::string identity;
    std::string ascii;
    std::string utf16le;
  };
  std::string selected_;
  std::vector<Patterns> known_;
  std::set<std::string> observed_;
};

}  // namespace tovrin
