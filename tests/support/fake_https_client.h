// An HttpsClient that answers from a table: a body, or a failure after a
// part of one (a reset or a stall as the real client reports them).  It
// records every address asked for.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "carddata/https_client.h"

namespace tovrin::testing {

class FakeHttpsClient : public HttpsClient {
 public:
  struct Answer {
    std::string body;
    // Thrown as HttpsClientError once `body` has been handed on.
    std::optional<std::string> failure;
  };

  void answer(const std::string& url, std::string body) { answers_[url] = Answer{std::move(body), std::nullopt}; }
  void fail(const std::string& url, std::string partial_body, std::string failure) {
    answers_[url] = Answer{std::move(partial_body), std::move(failure)};
  }
  const std::vector<std::string>& requested() const { return requested_; }

  void get(const HttpsRequest& request, const BodySink& sink) override {
    requested_.push_back(request.url);
    const auto found = answers_.find(request.url);
    if (found == answers_.end()) throw HttpsClientError("The request to " + request.url + " failed: 404");
    const Answer& answer = found->second;
    if (answer.body.size() > request.max_bytes) {
      throw HttpsBodyLimitError("The answer from " + request.url + " is larger than " +
                                std::to_string(request.max_bytes) + " bytes.");
    }
    // Handed on in pieces, as a network read would.
    constexpr std::size_t PIECE = 16 * 1024;
    for (std::size_t at = 0; at < answer.body.size(); at += PIECE) {
      sink(std::string_view(answer.body).substr(at, PIECE));
    }
    if (answer.failure) throw HttpsClientError(*answer.failure);
  }

 private:
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requested_;
};

}  // namespace tovrin::testing
