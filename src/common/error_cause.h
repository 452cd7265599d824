// Raising an error with an earlier failure attached as its cause (a
// std::nested_exception), so a caller that wants the detail can unwrap it
// while the message stays the fixed sentence the player reads.
#pragma once

#include <exception>

namespace tovrin {

// Throws `error` with `cause` nested inside; `error` alone when there is no
// cause.
template <typename Error>
[[noreturn]] void throw_caused_by(const Error& error, std::exception_ptr cause) {
  if (!cause) throw error;
  try {
    std::rethrow_exception(cause);
  } catch (...) {
    std::throw_with_nested(error);
  }
}

}  // namespace tovrin
