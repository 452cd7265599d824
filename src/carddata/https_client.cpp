/*
 * Runs one HTTPS GET through a libcurl handle made and freed inside the call, handing the body on
 * piece by piece. get checks the address, sets the options and starts the transfer; libcurl then
 * calls write_piece, which counts the bytes against the request's limit and passes them to the
 * sink. An exception raised in there is parked in the Transfer and thrown again once libcurl has
 * returned, so the caller sees the original one.
 */
#include "carddata/https_client.h"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>

#include "common/text.h"

namespace tovrin {
namespace {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl_global_init belongs before the first handle; call_once lets several threads make their
// first request together without running it twice.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const HttpsRequest* request = nullptr;
  const HttpsClient::BodySink* sink = nullptr;
  std::uint64_t received = 0;
  // What stopped the transfer from inside the callback: libcurl only learns
  // that the write was refused, the caller needs the reason.
  std::exception_ptr stopped_by;
};

std::size_t write_piece(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    // The check comes before the sink is called: with max_bytes 100 and 90 bytes received, a piece
    // of 16 makes 106 and is refused whole, so the sink has seen 90.
    if (transfer.received + length > transfer.request->max_bytes) {
      throw HttpsBodyLimitError("The answer from " + transfer.request->url + " is larger than " +
                                std::to_string(transfer.request->max_bytes) + " bytes.");
    }
    transfer.received += length;
    (*transfer.sink)(std::string_view(data, length));
  } catch (...) {
    // The exception is kept, not let through, because it must not unwind through libcurl's C code.
    transfer.stopped_by = std::current_exception();
    return 0;  // any count but `length` aborts the transfer
  }
  return length;
}

// curl_easy_setopt is variadic and reads the value by the option's type, so numbers must arrive
// here as long (1L, not 1).
void set(CURL* handle, CURLoption option, auto value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
    throw HttpsClientError("The HTTPS client could not be configured (libcurl option " +
                           std::to_string(static_cast<int>(option)) + ").");
  }
}

}  // namespace

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  return url.size() >= scheme.size() && lower(url.substr(0, scheme.size())) == scheme;
}

CurlHttpsClient::CurlHttpsClient(std::optional<std::filesystem::path> ca_file) : ca_file_(std::move(ca_file)) {}

void CurlHttpsClient::get(const HttpsRequest& request, const BodySink& sink) {
  // libcurl refuses other schemes too; this keeps the refusal's text plain.
  if (!is_https_url(request.url)) {
    throw HttpsClientError("Refused to request " + request.url + ": only https addresses are used.");
  }
  global_init();
  std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
  if (!handle) throw HttpsClientError("The HTTPS client could not be started.");
  CURL* curl = handle.get();

  std::unique_ptr<curl_slist, CurlListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (!extended) throw HttpsClientError("The HTTPS client could not be configured (request headers).");
    // The returned list includes the old nodes, so the old pointer is given up first; reset alone
    // would free nodes still in use. After a failed append the old list is still owned here and
    // gets freed.
    static_cast<void>(headers.release());
    headers.reset(extended);
  }

  Transfer transfer;
  transfer.request = &request;
  transfer.sink = &sink;
  char error_text[CURL_ERROR_SIZE] = {};
  const long seconds = static_cast<long>(request.timeout.count());

  set(curl, CURLOPT_URL, request.url.c_str());
  set(curl, CURLOPT_PROTOCOLS_STR, "https");
  set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(curl, CURLOPT_FOLLOWLOCATION, 1L);
  set(curl, CURLOPT_MAXREDIRS, 5L);
  set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file_) set(curl, CURLOPT_CAINFO, ca_file_->c_str());
  set(curl, CURLOPT_CONNECTTIMEOUT, seconds);
  // Below one byte a second for the whole time-out counts as a stall: the
  // time-out bounds every wait, not the whole (long) download.
  set(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(curl, CURLOPT_LOW_SPEED_TIME, seconds);
  set(curl, CURLOPT_NOSIGNAL, 1L);
  set(curl, CURLOPT_FAILONERROR, 1L);
  set(curl, CURLOPT_HTTPHEADER, headers.get());
  set(curl, CURLOPT_WRITEFUNCTION, &write_piece);
  set(curl, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(curl, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode result = curl_easy_perform(curl);
  // Tested before the result code, since a refused write also shows up as a libcurl error and
  // would hide the real reason.
  if (transfer.stopped_by) std::rethrow_exception(transfer.stopped_by);
  if (result != CURLE_OK) {
    const std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    throw HttpsClientError("The request to " + request.url + " failed: " + reason);
  }
}

}  // namespace tovrin
