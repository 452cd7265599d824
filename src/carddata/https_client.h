// Bounded HTTPS GET requests: the card-data updater's only way to the
// network.  HttpsClient is the small interface the updater talks to (tests
// hand it a fake or point the real one at a loopback server); CurlHttpsClient
// is the real one over libcurl.  Only https is spoken, on the first request
// and on every redirect; peer and host verification are always on, and a CA
// file replaces the system's store only when one is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrin {

// A request that failed on the way: no connection, a TLS or certificate
// failure, a stall, a reset, an HTTP error status or a refused redirect.
// The message carries the system's text.
class HttpsClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The answer held more than the request's max_bytes; nothing past the limit
// was handed on.
class HttpsBodyLimitError : public HttpsClientError {
 public:
  using HttpsClientError::HttpsClientError;
};

struct HttpsRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Both the connect time-out and the longest wait without a byte.
  std::chrono::seconds timeout{30};
  std::uint64_t max_bytes = 0;
};

class HttpsClient {
 public:
  // Takes each piece of the body in order; whatever it throws ends the
  // request and reaches the caller unchanged.
  using BodySink = std::function<void(std::string_view piece)>;

  virtual ~HttpsClient() = default;
  // Streams the body of a successful (2xx) answer to `sink`.  Throws
  // HttpsBodyLimitError before handing on the piece that would carry the
  // body past max_bytes, HttpsClientError on any other failure.
  virtual void get(const HttpsRequest& request, const BodySink& sink) = 0;
};

// Whether `url` starts with "https://" in any letter case.
bool is_https_url(std::string_view url);

class CurlHttpsClient : public HttpsClient {
 public:
  // `ca_file`: the certificates to trust instead of the system's store.
  explicit CurlHttpsClient(std::optional<std::filesystem::path> ca_file = std::nullopt);
  void get(const HttpsRequest& request, const BodySink& sink) override;

 private:
  std::optional<std::filesystem::path> ca_file_;
};

}  // namespace tovrin
