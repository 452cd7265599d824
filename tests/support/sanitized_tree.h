// Whether a test runs in the sanitized tree (`make test-sanitize`), and the
// lighter form its repeats take there.  tests/CMakeLists.txt sets
// TOVRIN_SANITIZED_TREE=1 in every test's environment in that tree only;
// the test code itself is compiled alike in both trees (the compiler cache
// serves one from the other), so the choice is made when the test runs.
//
// Only repeats that add volume or timing pressure are cut, never a case: a
// check made in several rounds, or by many processes at once, still runs
// every code path in the sanitized tree, where each process costs seconds
// under the sanitizers, fewer times.
#pragma once

#include <cstdlib>
#include <cstring>

namespace tovrin::testing {

inline bool in_sanitized_tree() {
  const char* set = std::getenv("TOVRIN_SANITIZED_TREE");
  return set != nullptr && std::strcmp(set, "1") == 0;
}

// `plain` in the plain tree, `sanitized` in the sanitized one.
inline int repeats_in_this_tree(int plain, int sanitized) { return in_sanitized_tree() ? sanitized : plain; }

}  // namespace tovrin::testing
