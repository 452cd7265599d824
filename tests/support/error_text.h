// What a refusal says: the message of the error a call throws, for the
// tests that pin a component's refusals by their text.
#pragma once

#include <string>
#include <utility>

namespace tovrin::testing {

// The message of the first of `Error, More...` that `call` throws, or ""
// when it throws none; any other exception goes on to fail the test.
template <class Error, class... More, class Call>
std::string error_text(Call&& call) {
  try {
    if constexpr (sizeof...(More) == 0) {
      std::forward<Call>(call)();
    } else {
      return error_text<More...>(std::forward<Call>(call));
    }
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

}  // namespace tovrin::testing
