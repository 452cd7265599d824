// Whether a test runs in the sanitized tree (`make test-sanitize`), and the
// lighter form its repeats take there.  tests/CMakeLists.txt sets
// TOVRIN_SANITIZED_TREE=1 in every test's environment in that tree only;
// the test code itself is compiled alike in both trees (the compiler cache
// serves one from the other), so the choice is made when the test runs.
//
// Only repeats that add volume or timing pressure are cut, never a case: a
// check made in several rounds, or by many processes at once, still runs
// every code path in the sanitized tree, where each process costs seconds
// under the sanitizers, fewer times.  The lighter forms, and what each
// keeps:
// - concurrent parses: 1 round of 4 processes (not 5 of 8); the processes
//   still race for the same root.
// - hostile logs: 8 mutants of the sample and 2 of each real log (not 24
//   and 6); every kind of damage is still made.
// - the second import of the same bytes: the first two real logs of the
//   import's share, one with games and one without (not every log).
// - replays and record stores by worker count: 1 and 8 workers (not also
//   3).
// - the gzip read-ahead read a byte at a time: on the whole text only (the
//   failing inputs are read in the larger steps, as in the plain tree).
// - the real card table: built once per ctest run in both trees (not in
//   every test process), by the card lookup's own command.
// - the tests that go through every real log: each runs its share of the
//   logs (real_logs.cpp names the shares), so that each of the 8 logs, the
//   46 MB debug log included, is still run by at least two tests of its
//   family, through the same stages as in the plain tree.  The families
//   are the reconstruction's replays (zones, turns, decks, narrative, the
//   one walk of both replays) and the whole parse (import, parse, analysis,
//   session).  A test's own cases of one named log (a file's facts of the
//   debug log, say) run in both trees; a case of a test over every log (a
//   log's recorded outcomes) runs where the test's share holds the log.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tovrin::testing {

inline bool in_sanitized_tree() {
  const char* set = std::getenv("TOVRIN_SANITIZED_TREE");
  return set != nullptr && std::strcmp(set, "1") == 0;
}

// `plain` in the plain tree, `sanitized` in the sanitized one.
inline int repeats_in_this_tree(int plain, int sanitized) { return in_sanitized_tree() ? sanitized : plain; }

// The worker counts a check that must give the same result with any number
// of workers runs: one, a few and many; the sanitized tree leaves out the
// middle count, whose only part is another order in which the work ends.
inline std::vector<std::size_t> worker_counts_in_this_tree() {
  return in_sanitized_tree() ? std::vector<std::size_t>{1, 8} : std::vector<std::size_t>{1, 3, 8};
}

}  // namespace tovrin::testing
