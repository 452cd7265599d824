// The card-data updater against a loopback HTTPS server of the test's own,
// with a self-signed certificate for 127.0.0.1 made here and trusted
// through the CA file only.
#include "carddata/card_data_updater.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/archive.h"
#include "common/files.h"
#include "common/hashing.h"
#include "state/temp_folder.h"
#include "support/fake_https_client.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;

// Writes a one-day RSA certificate and its private key as two PEM files. The folder must exist
// already, since fopen creates only the file.
void make_certificate(const fs::path& cert, const fs::path& key) {
  EVP_PKEY* pkey = EVP_RSA_gen(2048);
  X509* x509 = X509_new();
  // The version field counts from zero, so 2 means X.509 version 3, the one that may carry the
  // extensions added below.
  X509_set_version(x509, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
  // The validity starts a minute in the past, so the certificate already holds at the first
  // handshake, and ends a day ahead.
  X509_gmtime_adj(X509_getm_notBefore(x509), -60);
  X509_gmtime_adj(X509_getm_notAfter(x509), 86400);
  X509_set_pubkey(x509, pkey);
  X509_NAME* name = X509_get_subject_name(x509);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, and the signature below is made with the certificate's
  // own key: together that makes it self-signed.
  X509_set_issuer_name(x509, name);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, x509, x509, nullptr, nullptr, 0);
  // The client connects to an IP address, so the address has to stand in subjectAltName as an IP
  // entry. CA:TRUE lets the same certificate serve as the authority in the client's CA file.
  for (const char* ext : {"subjectAltName=IP:127.0.0.1", "basicConstraints=critical,CA:TRUE"}) {
    const std::string text(ext);
    // Only the first equals sign splits name from value: "basicConstraints=critical,CA:TRUE" gives
    // "basicConstraints" and "critical,CA:TRUE".
    const auto eq = text.find('=');
    X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
    // The certificate takes a copy of the extension, so this one is still ours to free. The -1
    // appends it after those already there.
    X509_add_ext(x509, e, -1);
    X509_EXTENSION_free(e);
  }
  // The signature covers every field set above, so signing has to come last.
  X509_sign(x509, pkey, EVP_sha256());
  FILE* c = std::fopen(cert.c_str(), "wb");
  PEM_write_X509(c, x509);
  std::fclose(c);
  FILE* k = std::fopen(key.c_str(), "wb");
  PEM_write_PrivateKey(k, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(k);
  X509_free(x509);
  EVP_PKEY_free(pkey);
}

// Serves fixed bodies by path and counts the requests of each.
class LoopbackServer {
 public:
  // The comma expression writes both PEM files before server_ is constructed from them. It relies
  // on cert_ and key_ being declared ahead of server_, because members are initialised in the
  // order of their declaration.
  explicit LoopbackServer(const fs::path& folder)
      : cert_(folder / "cert.pem"),
        key_(folder / "key.pem"),
        server_((make_certificate(cert_, key_), cert_.c_str()), key_.c_str()) {
    // One handler answers every GET. A redirect wins over a stall and a stall over a body; a path
    // with none of them gets 404. The count goes up first, so redirected, stalled and missing
    // paths are counted too. The handler runs on the server's threads, hence the lock it shares
    // with the methods below.
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++requests_[request.path];
      if (const auto moved = redirects_.find(request.path); moved != redirects_.end()) {
        response.set_redirect(moved->second);
        return;
      }
      if (stalls_.count(request.path) != 0) {
        // The headers, then silence longer than the client waits.
        response.set_content_provider(4096, "application/octet-stream",
                                      [](std::size_t, std::size_t, httplib::DataSink&) {
                                        // The 2.5 seconds must stay longer than the one-second
                                        // download timeout set in the network-failure test.
                                        // Returning false then ends the response without any of
                                        // the promised 4096 bytes.
                                        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
                                        return false;
                                      });
        return;
      }
      const auto found = bodies_.find(request.path);
      if (found == bodies_.end()) {
        response.status = 404;
        return;
      }
      response.set_content(found->second, "application/octet-stream");
    });
    // The system picks a free port. Binding before the thread starts means port_ is known when
    // url() is first called, and the wait below holds the constructor until the server is running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The thread sits in listen_after_bind() until stop() ends it, so joining first would hang.
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // A second call for the same path replaces the body, which is how the tests publish new metadata
  // between two updates.
  void serve(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    bodies_[path] = std::move(body);
  }
  void redirect(const std::string& path, std::string location) {
    std::lock_guard<std::mutex> lock(mutex_);
    redirects_[path] = std::move(location);
  }
  void stall(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    stalls_.insert(path);
  }
  // A path that was not requested yet reads as 0, because the map creates the missing entry.
  int requests(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_[path];
  }
  const fs::path& cert() const { return cert_; }

 private:
  fs::path cert_, key_;
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, std::string> redirects_;
  std::set<std::string> stalls_;
  std::map<std::string, int> requests_;
};

// Accepts one connection on loopback and resets it at once.
class ResettingListener {
 public:
  // Listens on a port the system picks, which getsockname reads back into address. The four calls
  // run left to right and stop at the first failure, and the thread starts only once all have
  // succeeded.
  ResettingListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_, 4) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int peer = ::accept(socket_, nullptr, nullptr);
      if (peer < 0) return;
      // Lingering switched on with a time of zero makes close drop the connection with a reset
      // instead of the usual orderly end.
      const linger abort_at_close{1, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof(abort_at_close));
      ::close(peer);
    });
  }
  // If no client ever connected, the thread is still blocked in accept, and on Linux shutting the
  // listening socket down wakes it. The descriptor is closed only after the join, so the thread
  // cannot be using it by then.
  ~ResettingListener() {
    ::shutdown(socket_, SHUT_RDWR);
    thread_.join();
    ::close(socket_);
  }
  // The address says https although no TLS is spoken here: the reset arrives before a handshake
  // can finish.
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int socket_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// JSON lines in a loose form, with spaces after the colons, an accented letter and a blank line
// after each record, so that a test can see what the installed form changes. Ids run from 70000
// upwards; without them no record counts as an Arena card.
std::string card_lines(int count, bool with_arena_id = true) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "{\"id\": \"s" + std::to_string(i) + "\", \"name\": \"Card \u00e9 " + std::to_string(i) + "\"";
    if (with_arena_id) text += ", \"arena_id\": " + std::to_string(70000 + i);
    text += "}\n\n";
  }
  return text;
}

// The values go into the text unescaped, so they must not contain quotes or backslashes.
std::string metadata(const std::string& updated_at, const std::string& download) {
  return "{\"updated_at\": \"" + updated_at + "\", \"jsonl_download_uri\": \"" + download + "\"}";
}

class CardDataUpdaterTest : public ::testing::Test {
 protected:
  // The reference folder is only named here, not created: the updater makes it on a first
  // installation, and tests that place old files there create it themselves. By default the server
  // offers 1000 cards, the smallest number these tests see accepted.
  CardDataUpdaterTest() : server_(temp_.path()), reference_(temp_.path() / "root" / "reference") {
    config_.endpoint = server_.url("/bulk-data/default-cards");
    config_.ca_file = server_.cert();
    config_.download_timeout = std::chrono::seconds(5);
    config_.metadata_timeout = std::chrono::seconds(5);
    server_.serve("/cards.jsonl.gz", gzip_compress(card_lines(1000)));
    server_.serve("/bulk-data/default-cards", metadata("2026-06-01", server_.url("/cards.jsonl.gz")));
  }

  // The client and the updater are built anew on each call, so a test can change config_ between
  // two updates and the next one uses it.
  Json update() {
    CurlHttpsClient client(config_.ca_file);
    return CardDataUpdater(config_, client).update_bulk_data(bulk(), state(), lookup());
  }
  fs::path bulk() const { return reference_ / "scryfall-default-cards.jsonl"; }
  fs::path state() const { return reference_ / "scryfall-update.json"; }
  fs::path lookup() const { return reference_ / "arena_card_lookup.json.gz"; }
  // A missing file shows as "-", so comparing two of these lists also catches a file that appeared
  // or vanished.
  std::vector<std::string> hashes() const {
    std::vector<std::string> out;
    for (const auto& path : {bulk(), lookup(), state()}) out.push_back(fs::exists(path) ? sha256_file_hex(path) : "-");
    return out;
  }

  // Declared first and therefore destroyed last: the server needs the folder for its certificate
  // files, and reference_ lies inside it.
  testing::TempFolder temp_;
  LoopbackServer server_;
  fs::path reference_;
  CardDataUpdaterConfig config_;
};

TEST_F(CardDataUpdaterTest, InstallsThenFindsTheDataCurrentWithoutDownloading) {
  const Json first = update();
  EXPECT_EQ(first["status"], "updated");
  EXPECT_EQ(first["card_records"], 1000);
  EXPECT_EQ(first["format"], "jsonl.gz");
  const Json stored = read_json_file(state().string());
  // The keys are compared as a list, so their order in the state file is fixed as well as their
  // names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : stored.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"updated_at", "checked_at", "sha256", "bulk_sha256", "lookup_sha256",
                                            "lookup_source_sha256", "card_records", "source", "format"}));
  EXPECT_EQ(stored["bulk_sha256"], sha256_file_hex(bulk()));
  EXPECT_EQ(stored["lookup_sha256"], sha256_file_hex(lookup()));
  // The installed form: compact, non-ASCII kept, blank lines dropped.
  const std::string installed = read_file(bulk());
  EXPECT_EQ(installed.substr(0, installed.find('\n') + 1),
            "{\"id\":\"s0\",\"name\":\"Card \u00e9 0\",\"arena_id\":70000}\n");

  // The timestamp and the installed files are unchanged, so the metadata alone settles it and the
  // download count stays at 1.
  EXPECT_EQ(update()["status"], "current");
  EXPECT_EQ(server_.requests("/cards.jsonl.gz"), 1);

  // A bulk file edited by hand leads to a new installation.
  write_file(bulk(), "edited\n");
  // The server still offers the same timestamp, so only the changed content of the bulk file can
  // have caused this second download.
  EXPECT_EQ(update()["status"], "updated");
  EXPECT_EQ(server_.requests("/cards.jsonl.gz"), 2);
}

TEST_F(CardDataUpdaterTest, RefusalsLeaveTheThreeFilesAsTheyWere) {
  update();
  // The field download is the body served at /next.jsonl.gz, and downloads tells whether the
  // refusal may come only after that body was requested.
  struct Case {
    const char* name;
    std::string metadata;
    std::string download;
    std::string message;
    bool downloads;
  };
  const std::string next = server_.url("/next.jsonl.gz");
  std::string corrupt = gzip_compress(card_lines(1000));
  // Flips four bits of one byte in the middle, which leaves the gzip header readable and damages
  // the data behind it.
  corrupt[corrupt.size() / 2] ^= 0x55;
  // Each row breaks one rule. The 2,097,152 spaces after the metadata are valid JSON white space,
  // so its size alone is at fault; 999 records are one short of the number accepted elsewhere; and
  // the row with "[1]" has 1000 good records before the bad line.
  const std::vector<Case> cases = {
      {"http address", metadata("2026-07", "http://127.0.0.1/next.jsonl.gz"), "", INSECURE_DOWNLOAD_MESSAGE, false},
      {"file address", metadata("2026-07", "file:///etc/passwd"), "", INSECURE_DOWNLOAD_MESSAGE, false},
      {"no timestamp", "{\"jsonl_download_uri\": \"" + next + "\"}", "", METADATA_CONTENT_MESSAGE, false},
      {"not an object", "[1]", "", METADATA_CONTENT_MESSAGE, false},
      {"metadata too large", metadata("2026-07", next) + std::string(2'097'152, ' '), "", METADATA_LIMIT_MESSAGE,
       false},
      {"999 records", metadata("2026-07", next), gzip_compress(card_lines(999)), VALIDATION_MESSAGE, true},
      {"no arena id", metadata("2026-07", next), gzip_compress(card_lines(1000, false)), VALIDATION_MESSAGE, true},
      {"line not an object", metadata("2026-07", next), gzip_compress(card_lines(1000) + "[1]\n"), VALIDATION_MESSAGE,
       true},
      {"corrupt gzip", metadata("2026-07", next), corrupt, VALIDATION_MESSAGE, true},
      {"truncated gzip", metadata("2026-07", next), gzip_compress(card_lines(1000)).substr(0, 500), VALIDATION_MESSAGE,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = hashes();
    // The server's count runs on over all cases, so each case compares with the value it started
    // from.
    const int downloads = server_.requests("/next.jsonl.gz");
    server_.serve("/bulk-data/default-cards", c.metadata);
    server_.serve("/next.jsonl.gz", c.download);
    try {
      update();
      ADD_FAILURE() << "no refusal";
    } catch (const CardDataUpdaterError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(hashes(), before);
    // A refusal based on the metadata must happen before any request for the card data; a refusal
    // of the content adds exactly one.
    EXPECT_EQ(server_.requests("/next.jsonl.gz"), downloads + (c.downloads ? 1 : 0));
  }
}

TEST_F(CardDataUpdaterTest, CapsTheDownloadAndItsDecompressedText) {
  config_.download_max_bytes = 1000;
  // The inner try checks the message and throws again, so that EXPECT_THROW can still check the
  // type.
  EXPECT_THROW(
      try { update(); } catch (const CardDataUpdaterError& e) {
        EXPECT_EQ(std::string(e.what()), DOWNLOAD_LIMIT_MESSAGE);
        throw;
      },
      CardDataUpdaterError);
  // The first cap goes back up to 2^31 bytes, so only the limit on the unpacked text can refuse
  // now. The shortest record takes 54 bytes with its two line ends, so 1000 records come to more
  // than 54,000, well over 10,000.
  config_.download_max_bytes = 2'147'483'648;
  config_.decompressed_max_bytes = 10'000;
  EXPECT_THROW(update(), CardDataUpdaterError);
  EXPECT_FALSE(fs::exists(bulk()));
}

TEST_F(CardDataUpdaterTest, RefusesAnUntrustedCertificateAndAFolderTarget) {
  // Without the CA file nothing vouches for the self-signed certificate. The refusal comes from
  // the client and reaches the caller as HttpsClientError, not wrapped in the updater's own error.
  config_.ca_file.reset();
  try {
    update();
    ADD_FAILURE() << "no refusal";
  } catch (const HttpsClientError& e) {
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
  config_.ca_file = server_.cert();
  // A folder now stands where the lookup file should go. The update has to notice this before it
  // downloads, as the request count of 0 below shows.
  fs::create_directories(lookup());
  EXPECT_THROW(update(), CardDataUpdaterError);
  EXPECT_EQ(server_.requests("/cards.jsonl.gz"), 0);
  EXPECT_FALSE(fs::exists(bulk()));
}

TEST_F(CardDataUpdaterTest, FailureWhileInstallingTheLookupRestoresTheBulkFile) {
  fs::create_directories(reference_);
  // There is an old bulk file and an old state but no lookup, so the rollback has to do both kinds
  // of work: put back what was there and leave nothing where nothing was.
  write_file(bulk(), "old bulk\n");
  write_file(state(), "{}");
  // The hook receives the path of a target. Throwing for the lookup alone stops the installation
  // between the bulk file and the state.
  config_.on_installed = [&](const fs::path& target) {
    if (target == lookup()) throw std::runtime_error("disk gone");
  };
  EXPECT_THROW(update(), std::runtime_error);
  EXPECT_EQ(read_file(bulk()), "old bulk\n");
  EXPECT_FALSE(fs::exists(lookup()));
  EXPECT_EQ(read_file(state()), "{}");
}

TEST_F(CardDataUpdaterTest, TargetThatWasNeverReplacedIsNoFailedRestore) {
  // A lookup name whose backup still fits the file system's 255 bytes but
  // whose temporary sibling does not: its replacement fails before the
  // target is touched, and so would any copy back over it.
  const fs::path long_lookup = reference_ / (std::string(236, 'l') + ".json.gz");
  fs::create_directories(reference_);
  write_file(bulk(), "old bulk\n");
  write_file(long_lookup, "old lookup");
  write_file(state(), "{}");
  // update() always passes lookup(), so this test calls the updater itself to hand in the long
  // path.
  CurlHttpsClient client(config_.ca_file);
  try {
    CardDataUpdater(config_, client).update_bulk_data(bulk(), state(), long_lookup);
    ADD_FAILURE() << "the lookup was installed";
  } catch (const std::exception& e) {
    const std::string message = e.what();
    // The error must give the cause alone. A report of a failed restore would be wrong here, since
    // the old lookup was still in place.
    EXPECT_EQ(message.find("could not all be restored"), std::string::npos) << message;
    EXPECT_NE(message.find("File name too long"), std::string::npos) << message;
  }
  EXPECT_EQ(read_file(bulk()), "old bulk\n");
  EXPECT_EQ(read_file(long_lookup), "old lookup");
  EXPECT_EQ(read_file(state()), "{}");
}

TEST_F(CardDataUpdaterTest, NetworkFailuresLeaveTheThreeFilesAsTheyWere) {
  update();
  const auto before = hashes();
  // Shorter than the server's silence of 2.5 seconds, so the client gives up first. It is set
  // after the first installation, which keeps the five seconds.
  config_.download_timeout = std::chrono::seconds(1);
  ResettingListener resetting;
  struct Case {
    const char* name;
    // A function rather than a text, so that the redirect or stall is set up only when its case
    // runs.
    std::function<std::string()> download;  // the metadata's download address
    const char* reason;                     // a piece of libcurl's text
  };
  // The redirect to plain http is refused for its protocol, so nothing has to listen on its port.
  // The reset has an empty reason, which is found in any text: there the type of the exception is
  // the whole check.
  const std::vector<Case> cases = {
      {"redirect to http",
       [&] {
         server_.redirect("/moved.jsonl.gz", "http://127.0.0.1:9/next.jsonl.gz");
         return server_.url("/moved.jsonl.gz");
       },
       "Protocol"},
      {"stalled download",
       [&] {
         server_.stall("/stalled.jsonl.gz");
         return server_.url("/stalled.jsonl.gz");
       },
       "Operation too slow"},
      {"reset connection", [&] { return resetting.url("/next.jsonl.gz"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The timestamp differs from the installed 2026-06-01, so every case goes on to the download
    // instead of ending as "current".
    server_.serve("/bulk-data/default-cards", metadata("2026-07", c.download()));
    try {
      update();
      ADD_FAILURE() << "no refusal";
    } catch (const HttpsClientError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(hashes(), before);
  }
}

// The updater over the client interface alone: the JSON array form and a
// download cut off midway.
TEST(CardDataUpdaterOverFakeClient, ReadsTheArrayFormAndRefusesItsFaults) {
  // No server and no certificate here: the fake client answers by address, so the cards.test names
  // are never looked up.
  testing::TempFolder temp;
  const fs::path bulk = temp.path() / "bulk.jsonl";
  const fs::path state = temp.path() / "state.json";
  CardDataUpdaterConfig config;
  config.endpoint = "https://cards.test/bulk";
  testing::FakeHttpsClient client;
  const CardDataUpdater updater(config, client);
  // Builds a JSON list with one card per line. The text in extra goes in just before the closing
  // bracket, so ", 7" adds a last element that is not an object.
  auto array_of = [](int count, const std::string& extra) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
      text += (i ? ",\n" : "") + std::string("{\"id\": \"a") + std::to_string(i) +
              "\", \"arena_id\": " + std::to_string(80000 + i) + "}";
    }
    return text + extra + "]";
  };
  // The metadata names download_uri and no jsonl_download_uri, which leads the updater to the
  // array form and to "json" as the reported format.
  auto serve = [&](const std::string& updated_at, std::string body) {
    client.answer(config.endpoint,
                  "{\"updated_at\": \"" + updated_at + "\", \"download_uri\": \"https://cards.test/all.json\"}");
    client.answer("https://cards.test/all.json", std::move(body));
  };

  serve("2026-08", array_of(1000, ""));
  // The lookup path is left out, so only the bulk file and the state are installed and compared
  // here.
  const Json installed = updater.update_bulk_data(bulk, state);
  EXPECT_EQ(installed["status"], "updated");
  EXPECT_EQ(installed["format"], "json");
  EXPECT_EQ(installed["card_records"], 1000);
  const std::string bulk_before = read_file(bulk), state_before = read_file(state);

  struct Case {
    const char* name;
    std::string body;
  };
  // The new timestamp forces a download in each case. The first body has 1000 good cards before
  // its bad element, the second is an object where a list belongs, and the third ends in the
  // middle of the list.
  for (const Case& c : std::vector<Case>{{"non-object element", array_of(1000, ", 7")},
                                         {"not a list", "{\"data\": []}"},
                                         {"unclosed array", array_of(1000, "").substr(0, 5000)}}) {
    SCOPED_TRACE(c.name);
    serve("2026-09", c.body);
    try {
      updater.update_bulk_data(bulk, state);
      ADD_FAILURE() << "no refusal";
    } catch (const CardDataUpdaterError& e) {
      EXPECT_EQ(std::string(e.what()), VALIDATION_MESSAGE);
    }
    EXPECT_EQ(read_file(bulk), bulk_before);
    EXPECT_EQ(read_file(state), state_before);
  }

  // The client passes on the first 30,000 of the list's 34,890 bytes and then fails. The metadata
  // from the last case still stands, so the update gets as far as the download, and the partial
  // text must not reach the installed files.
  client.fail("https://cards.test/all.json", array_of(1000, "").substr(0, 30000), "Connection reset by peer");
  EXPECT_THROW(updater.update_bulk_data(bulk, state), HttpsClientError);
  EXPECT_EQ(read_file(bulk), bulk_before);
  EXPECT_EQ(read_file(state), state_before);
}

}  // namespace
}  // namespace tovrin
