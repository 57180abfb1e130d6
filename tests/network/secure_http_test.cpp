/*
 * Checks which URLs the client state agrees to contact, which addresses a client is tied to, how
 * redirects are followed and how much of a body is read. Host names are answered by a fake
 * resolver, so a test picks the addresses and can count the lookups afterwards. Tests that do
 * exchange data talk to fake servers on loopback. Refusals come back as values with a kind and a
 * detail rather than as exceptions, and several tables compare both, so the detail texts are part
 * of the behaviour fixed here. Server handlers share flags, counters and request records with the
 * test body, through atomics or a mutex.
 */
#include "network/secure_http.h"

#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace velmora::network;
using namespace std::chrono_literals;
using velmora::testing::FakeHttpServer;
using Kind = NetworkPolicyError::Kind;

namespace {

// Gives each test its own resolver and state, so client counts and lookup counts start at zero.
struct Fixture {
  std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
  std::unique_ptr<SecureHttpState> state;

  // The resolver member is initialised before this body runs, so the options can take it. State
  // and test then hold the same resolver, and names added later are seen by later calls.
  explicit Fixture(std::string ca_file = {}) {
    state = std::make_unique<SecureHttpState>(NetworkOptions{resolver, std::move(ca_file)});
  }
};

// Keeps the order of the pinned list, so comparing the result with a literal vector checks the
// sorting and the ports as well as the addresses.
std::vector<std::string> addresses_of(const PinnedClient& pinned) {
  std::vector<std::string> out;
  for (const auto& a : pinned.client.settings().pinned_addresses) out.push_back(a.to_string());
  return out;
}

TEST(SecureClientFor, JudgesEveryResolvedAddress) {
  Fixture f;
  // The first two names pair a public address with one that may be refused. A check that stopped
  // at the first acceptable address would let both through.
  f.resolver->add("mixed.example", {"93.184.216.34", "10.1.2.3"});
  f.resolver->add("sneaky.example", {"93.184.216.34", "127.0.0.1"});
  f.resolver->add("metadata.example", {"169.254.169.254"});
  f.resolver->add("localhost", {"127.0.0.1", "10.0.0.8"});
  f.resolver->add("empty.example", {});
  f.resolver->fail("broken.example", "Temporary failure in name resolution");

  struct Case {
    const char* url;
    bool allow_private;
    Kind kind;
    const char* detail;
  };
  const Case refused[] = {
      {"https://mixed.example/", false, Kind::ForbiddenAddress, "private address is not enabled for this endpoint"},
      {"https://sneaky.example/", true, Kind::ForbiddenAddress, "remote hostname resolved to loopback"},
      {"https://metadata.example/", true, Kind::ForbiddenAddress, "[169.254.169.254:443]"},
      {"http://localhost:11434/", true, Kind::ForbiddenAddress, "loopback hostname resolved outside loopback"},
      {"http://mixed.example/", true, Kind::InsecureRemote, ""},
      {"https://empty.example/", true, Kind::Dns, "no addresses returned"},
      {"https://broken.example/", true, Kind::Dns, "Temporary failure in name resolution"},
      {"https://unknown.example/", true, Kind::Dns,
       "failed to lookup address information: Name or service not known"},
      {"ftp://mixed.example/", true, Kind::UnsupportedScheme, "ftp"},
      {"https://u:p@mixed.example/", true, Kind::EmbeddedCredentials, ""},
  };
  for (const auto& c : refused) {
    auto pinned = f.state->secure_client_for(c.url, c.allow_private, HttpClientProfile::Standard);
    ASSERT_FALSE(pinned.has_value()) << c.url;
    EXPECT_EQ(pinned.error().kind, c.kind) << c.url << ": " << describe(pinned.error());
    EXPECT_EQ(pinned.error().detail, c.detail) << c.url;
  }
  // The scheme and credential checks come before any resolution.
  EXPECT_EQ(f.resolver->lookups("mixed.example"), 2u);

  // Allowed private addresses: the client is pinned to both (no request is made).
  auto allowed = f.state->secure_client_for("https://mixed.example/v1", true, HttpClientProfile::Standard);
  ASSERT_TRUE(allowed.has_value()) << describe(allowed.error());
  EXPECT_EQ(allowed->url.href(), "https://mixed.example/v1");
  EXPECT_EQ(addresses_of(*allowed), (std::vector<std::string>{"10.1.2.3:443", "93.184.216.34:443"}));
  EXPECT_EQ(allowed->client.settings().pinned_host, "mixed.example");
}

TEST(SecureClientFor, NeverResolvesAddressLiterals) {
  Fixture f;
  // The last literal is one hexadecimal number for a whole IPv4 address: 5d, b8, d8 and 22 are 93,
  // 184, 216 and 34, the same address as in the first. It must count as an address, not as a host
  // name to look up. The loopback literals are accepted over plain http even with private
  // addresses off.
  const char* literals[] = {"https://93.184.216.34/", "https://[2606:4700::1111]:8443/", "http://127.0.0.1:5167/",
                            "http://[::1]:11434/", "https://0x5db8d822/"};
  for (const char* url : literals) {
    auto pinned = f.state->secure_client_for(url, false, HttpClientProfile::Standard);
    ASSERT_TRUE(pinned.has_value()) << url << ": " << describe(pinned.error());
    // A literal is pinned to itself, so the list has one entry.
    EXPECT_EQ(pinned->client.settings().pinned_addresses.size(), 1u);
  }
  EXPECT_EQ(f.resolver->total_lookups(), 0u);
  auto v6 = f.state->secure_client_for("http://[::1]:11434/", false, HttpClientProfile::Standard);
  // The host is kept without the brackets of the URL, while the printed address below has them to
  // set the port apart.
  EXPECT_EQ(v6->client.settings().pinned_host, "::1");
  EXPECT_EQ(addresses_of(*v6), std::vector<std::string>{"[::1]:11434"});
}

TEST(SecureClientFor, CachesClientsByProfileHostAndAddresses) {
  Fixture f;
  // Four answers with two distinct addresses. The key below lists each once, so repeats and the
  // order of a DNS answer do not lead to a second client.
  f.resolver->add("localhost", {"::1", "127.0.0.1", "::1", "127.0.0.1"});
  auto first = f.state->secure_client_for("http://localhost:11434", true, HttpClientProfile::Standard);
  ASSERT_TRUE(first.has_value()) << describe(first.error());
  // The key joins profile, host and the sorted addresses with their ports. The path has no place
  // in it, so requests to different paths of one host share a client.
  EXPECT_EQ(client_cache_key(HttpClientProfile::Standard, "localhost", first->client.settings().pinned_addresses),
            "Standard|localhost|127.0.0.1:11434,[::1]:11434");
  // Scheme and host are written in capitals and the path differs, yet the normalised URL gives the
  // same key and the cached client is returned.
  auto again = f.state->secure_client_for("HTTP://LOCALHOST:11434/api/tags", true, HttpClientProfile::Standard);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->client.same_client(first->client));
  EXPECT_EQ(f.state->cached_clients(), 1u);

  // Same host and addresses, other profile: the timeouts and idle limit differ, so the Standard
  // client cannot be reused.
  auto download = f.state->secure_client_for("http://localhost:11434", true, HttpClientProfile::Download);
  ASSERT_TRUE(download.has_value());
  EXPECT_FALSE(download->client.same_client(first->client));
  EXPECT_EQ(download->client.settings().total_timeout, 3600s);
  EXPECT_EQ(download->client.settings().connect_timeout, 30s);
  EXPECT_EQ(download->client.settings().max_idle_connections, 2u);
  EXPECT_EQ(first->client.settings().total_timeout, 60s);
  EXPECT_EQ(first->client.settings().connect_timeout, 10s);
  EXPECT_EQ(first->client.settings().max_idle_connections, 8u);

  // The host now resolves to one more address: a new client beside the old one.
  f.resolver->add("localhost", {"127.0.0.1", "::1", "127.0.0.5"});
  auto changed = f.state->secure_client_for("http://localhost:11434", true, HttpClientProfile::Standard);
  ASSERT_TRUE(changed.has_value());
  EXPECT_FALSE(changed->client.same_client(first->client));
  EXPECT_EQ(addresses_of(*changed),
            (std::vector<std::string>{"127.0.0.1:11434", "127.0.0.5:11434", "[::1]:11434"}));
  // The three are Standard with two addresses, Download with two, and Standard with three. The
  // first one is not dropped when the name resolves differently.
  EXPECT_EQ(f.state->cached_clients(), 3u);
}

TEST(SecureClientFor, ConnectsThroughThePinOnly) {
  // The server listens on 127.0.0.2 only; the system would send "localhost" to
  // 127.0.0.1, so an answer proves that the library used the checked address.
  velmora::testing::TempDir dir;
  // The certificate is made out to localhost, the name in the URL, although the connection goes to
  // 127.0.0.2.
  auto certs = velmora::testing::make_test_certificates(dir.path(), {"localhost"}, {});
  for (bool tls : {false, true}) {
    auto server = tls ? std::make_unique<FakeHttpServer>("127.0.0.2", certs) : std::make_unique<FakeHttpServer>("127.0.0.2");
    server->server().Get("/api/tags", [](const httplib::Request& req, httplib::Response& res) {
      // Echoes the Host header, so the body shows which name the client sent: it must be localhost
      // with the port, not the pinned address.
      res.set_content("tags via " + req.get_header_value("Host"), "text/plain");
    });
    server->start();
    // The state gets the test CA, without which the server certificate in the https round would
    // not be accepted. The plain round passes it too and has no use for it.
    Fixture f(certs.ca_cert.string());
    f.resolver->add("localhost", {"127.0.0.2"});
    const std::string url = server->base_url("localhost") + "/api/tags";
    auto pinned = f.state->secure_client_for(url, true, HttpClientProfile::Standard);
    ASSERT_TRUE(pinned.has_value()) << describe(pinned.error());
    auto response = pinned->client.get(pinned->url).send();
    ASSERT_TRUE(response.has_value()) << (tls ? "https: " : "http: ") << describe(response.error());
    auto body = read_body_limited(std::move(*response), 1024);
    ASSERT_TRUE(body.has_value()) << describe(body.error());
    EXPECT_EQ(*body, "tags via localhost:" + std::to_string(server->port()));
    // One lookup for judging the URL and none for sending. A second one could return an address
    // that was never checked.
    EXPECT_EQ(f.resolver->lookups("localhost"), 1u);
  }
}

TEST(SecureHttpState, AFailedBuildFailsEveryOperationForGood) {
  velmora::testing::TempDir dir;
  // The directory is new and nothing writes this file, so loading the CA fails. The constructor
  // still returns normally, and the error appears in each operation instead.
  Fixture f((dir.path() / "missing-ca.pem").string());
  FakeHttpServer server;
  std::atomic<int> hits = 0;
  server.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  server.start();
  // The second round shows that the failure is kept: asking again neither recovers nor gives a
  // different kind.
  for (int round = 0; round < 2; ++round) {
    auto shared = f.state->shared_http_client();
    ASSERT_FALSE(shared.has_value());
    EXPECT_EQ(shared.error().kind, Kind::Client);
    EXPECT_NE(shared.error().detail.find("missing-ca.pem"), std::string::npos);
    // This is a plain http URL on loopback, which needs no CA. It is refused all the same, so a
    // bad CA setting cannot go unnoticed until the first https request.
    auto pinned = f.state->secure_client_for(server.base_url() + "/", false, HttpClientProfile::Standard);
    ASSERT_FALSE(pinned.has_value());
    EXPECT_EQ(pinned.error().kind, Kind::Client);
    auto got = f.state->secure_get(server.base_url() + "/", std::nullopt, false, HttpClientProfile::Standard);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, Kind::Client);
  }
  // The handler counts its calls, so zero proves that no request was sent before the error was
  // returned.
  EXPECT_EQ(hits.load(), 0);
  // The text for the user leaves the detail out; here that is the "x".
  EXPECT_EQ(network_error_message(NetworkPolicyError::client("x")), "The secure HTTP client could not be initialized.");
}

TEST(SecureHttpState, SharedClientWorksWithoutPinning) {
  Fixture f;
  FakeHttpServer server;
  server.server().Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[]})", "application/json");
  });
  server.start();
  auto shared = f.state->shared_http_client();
  ASSERT_TRUE(shared.has_value());
  // An empty list means that this client is bound to no checked address, unlike those from
  // secure_client_for.
  EXPECT_TRUE(shared->settings().pinned_addresses.empty());
  // A second call returns the same underlying client, not a new one with equal settings.
  EXPECT_TRUE(f.state->shared_http_client()->same_client(*shared));
  auto response = shared->get(*velmora::core::parse_url(server.base_url() + "/v1/models")).send();
  ASSERT_TRUE(response.has_value()) << describe(response.error());
  EXPECT_EQ(*read_body_limited(std::move(*response), 4 << 20), R"({"data":[]})");
}

// A loopback server whose handlers record the Range header of every request.
struct RedirectServer {
  FakeHttpServer server;
  std::mutex mutex;
  std::vector<std::string> seen;  // "path range"

  // Called from the server's handlers, hence the lock. A request without a Range header gives an
  // empty value, so its entry ends in a space, as in "/hop/6 ".
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    seen.push_back(req.path + " " + req.get_header_value("Range"));
  }
  std::string url(const std::string& path) { return server.base_url() + path; }
};

// One server serves the three phases: five redirects, six redirects, and the failing targets. The
// record is cleared after the first two, so each count covers one phase.
TEST(SecureGet, FollowsRedirectsAndChecksEveryHop) {
  Fixture f;
  f.resolver->add("remote.example", {"93.184.216.34"});
  RedirectServer r;
  auto& s = r.server.server();
  // Counts down: /hop/n redirects to /hop/n-1, and /hop/0 ends the chain, so n is the number of
  // redirects.
  s.Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    r.record(req);
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.status = 404;
      res.set_content(std::string(2000, 'a'), "text/plain");
    } else {
      res.status = n % 2 ? 302 : 307;
      // Odd steps send an absolute path and even ones a relative reference, so both forms are
      // resolved against the current URL. From /hop/4, "../hop/3" goes up to the root and gives
      // /hop/3.
      res.set_header("Location", (n % 2 ? "/hop/" : "../hop/") + std::to_string(n - 1));
    }
  });
  s.Get("/to-metadata", [&](const httplib::Request& req, httplib::Response& res) {
    r.record(req);
    res.status = 302;
    res.set_header("Location", "http://169.254.169.254/latest/meta-data/");
  });
  s.Get("/to-remote-http", [&](const httplib::Request& req, httplib::Response& res) {
    r.record(req);
    res.status = 301;
    // The name resolves to a public address, so the refusal is due to plain http and not to the
    // address.
    res.set_header("Location", "http://remote.example/file");
  });
  s.Get("/to-credentials", [&](const httplib::Request& req, httplib::Response& res) {
    r.record(req);
    res.status = 302;
    res.set_header("Location", "https://user:pw@remote.example/");
  });
  s.Get("/not-modified", [&](const httplib::Request& req, httplib::Response& res) {
    r.record(req);
    // A 304 never carries a target in normal use, yet its status is in the 3xx range. The table
    // expects it to be reported like a redirect without Location.
    res.status = 304;
  });
  s.Get("/no-location", [&](const httplib::Request& req, httplib::Response& res) {
    r.record(req);
    res.status = 302;
  });
  s.Get("/non-ascii", [&](const httplib::Request& req, httplib::Response& res) {
    r.record(req);
    res.status = 302;
    // The two bytes after "caf" are outside ASCII. The header cannot be read as text, so the
    // failure comes before URL parsing.
    res.set_header("Location", "/caf\xC3\xA9");
  });
  s.Get("/bad-location", [&](const httplib::Request& req, httplib::Response& res) {
    r.record(req);
    res.status = 302;
    res.set_header("Location", "http://[::1/");
  });
  r.server.start();

  // Five redirects are followed; the final 404 is the caller's to judge.
  auto five = f.state->secure_get(r.url("/hop/5"), 1000, false, HttpClientProfile::Download);
  ASSERT_TRUE(five.has_value()) << describe(five.error());
  EXPECT_EQ(five->status(), 404);
  // The response reports the URL of the last hop, not the one that was asked for.
  EXPECT_EQ(five->url().href(), r.url("/hop/0"));
  // The body has 2000 bytes and the request starts at byte 1000, so bytes 1000 to 1999 remain.
  EXPECT_EQ(read_body_limited(std::move(*five), 4000)->size(), 1000u);
  {
    std::lock_guard lock(r.mutex);
    // The Range header must be sent again on each hop. If it were lost on the way, a resumed
    // download would start from byte 0.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"/hop/5 bytes=1000-", "/hop/4 bytes=1000-", "/hop/3 bytes=1000-",
                                                "/hop/2 bytes=1000-", "/hop/1 bytes=1000-", "/hop/0 bytes=1000-"}));
    r.seen.clear();
  }

  // A sixth redirect response ends it, after six requests.
  auto six = f.state->secure_get(r.url("/hop/6"), std::nullopt, false, HttpClientProfile::Standard);
  ASSERT_FALSE(six.has_value());
  EXPECT_EQ(six.error(), NetworkPolicyError::response("too many redirects"));
  {
    std::lock_guard lock(r.mutex);
    // Requests go to /hop/6 down to /hop/1, and each answer is a redirect. The sixth answer ends
    // the chain, so /hop/0 is never asked for.
    EXPECT_EQ(r.seen.size(), 6u);
    EXPECT_EQ(r.seen.front(), "/hop/6 ");
    r.seen.clear();
  }

  struct Case {
    const char* path;
    Kind kind;
    const char* detail;
  };
  // The first three targets are refused by the same rules as a URL given directly. The next three
  // fail on the redirect response itself, and the last on parsing its target. Port 80 in the first
  // detail comes from the http scheme.
  const Case failures[] = {
      {"/to-metadata", Kind::ForbiddenAddress, "[169.254.169.254:80]"},
      {"/to-remote-http", Kind::InsecureRemote, ""},
      {"/to-credentials", Kind::EmbeddedCredentials, ""},
      {"/not-modified", Kind::Response, "redirect missing Location header"},
      {"/no-location", Kind::Response, "redirect missing Location header"},
      {"/non-ascii", Kind::Response, "failed to convert header to a str"},
      {"/bad-location", Kind::InvalidUrl, "invalid IPv6 address"},
  };
  for (const auto& c : failures) {
    auto got = f.state->secure_get(r.url(c.path), std::nullopt, false, HttpClientProfile::Standard);
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error().kind, c.kind) << c.path << ": " << describe(got.error());
    EXPECT_EQ(got.error().detail, c.detail) << c.path;
  }
  // Only the first hop of each ever reached a server.
  std::lock_guard lock(r.mutex);
  // One request for each row. A larger number would mean that a refused target on this server had
  // been requested.
  EXPECT_EQ(r.seen.size(), std::size(failures));
}

TEST(SecureGet, RefusesBeforeAnyNetworkActivity) {
  Fixture f;
  const std::pair<const char*, Kind> cases[] = {
      {"file:///etc/passwd", Kind::UnsupportedScheme},
      {"https://169.254.169.254/latest", Kind::ForbiddenAddress},
      {"http://8.8.8.8/", Kind::InsecureRemote},
      {"not a url", Kind::InvalidUrl},
  };
  for (const auto& [url, kind] : cases) {
    auto got = f.state->secure_get(url, std::nullopt, false, HttpClientProfile::Standard);
    ASSERT_FALSE(got.has_value()) << url;
    EXPECT_EQ(got.error().kind, kind) << url;
  }
}

TEST(ReadBodyLimited, EnforcesTheLimitOnDeclaredAndStreamedBodies) {
  FakeHttpServer server;
  auto& s = server.server();
  s.Get(R"(/declared/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'd'), "text/plain");
  });
  s.Get(R"(/streamed/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const std::size_t size = std::stoul(req.matches[1]);
    // The size is captured by value because the provider is called after the handler has returned.
    // Chunked replies carry no length, so the reader has to count bytes as they arrive.
    res.set_chunked_content_provider("text/plain", [size](size_t offset, httplib::DataSink& sink) {
      // The offset is the number of bytes written so far. For /streamed/0 this holds on the first
      // call and the body is empty.
      if (offset >= size) {
        sink.done();
        return true;
      }
      // One byte a chunk, so the limit is crossed in the middle of the body.
      return sink.write("s", 1);
    });
  });
  server.start();
  Fixture f;
  struct Case {
    const char* path;
    std::uint64_t limit;
    bool ok;
  };
  // The limit is inclusive: 10 bytes pass a limit of 10 and 11 do not, declared or streamed. A
  // limit of 0 still accepts an empty body.
  const Case cases[] = {
      {"/declared/10", 10, true},  {"/declared/11", 10, false}, {"/declared/0", 0, true},
      {"/streamed/10", 10, true},  {"/streamed/11", 10, false}, {"/streamed/0", 0, true},
      {"/declared/9", 10, true},   {"/streamed/300", 10, false},
  };
  for (const auto& c : cases) {
    auto response = f.state->secure_get(server.base_url() + c.path, std::nullopt, false, HttpClientProfile::Standard);
    // The limit plays no part in fetching, so even the oversized rows must get a response; the
    // refusal comes from the read below.
    ASSERT_TRUE(response.has_value()) << c.path << ": " << describe(response.error());
    auto body = read_body_limited(std::move(*response), c.limit);
    if (c.ok) {
      ASSERT_TRUE(body.has_value()) << c.path << ": " << describe(body.error());
    } else {
      ASSERT_FALSE(body.has_value()) << c.path;
      EXPECT_EQ(body.error(), NetworkPolicyError::response_too_large(c.limit)) << c.path;
      // The number can be fixed in the text because the failing rows all use a limit of 10.
      EXPECT_EQ(network_error_message(body.error()), "The server response exceeded the 10-byte safety limit.");
    }
  }
}

TEST(ReadBodyLimited, RefusesADeclaredLengthWithoutWaitingForTheBody) {
  FakeHttpServer server;
  std::atomic<bool> release = false;
  server.server().Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
    // Declares 2 to the power of 40 bytes, one TiB, which the handler never comes near to sending.
    res.set_content_provider(1ull << 40, "application/octet-stream",
                             [&](size_t, size_t, httplib::DataSink& sink) {
                               // Holds the body back for up to 1000 times 10 ms, about ten
                               // seconds, or until the test sets the flag.
                               for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(10ms);
                               return sink.write("x", 1);
                             });
  });
  server.start();
  Fixture f;
  auto response = f.state->secure_get(server.base_url() + "/huge", std::nullopt, false, HttpClientProfile::Standard);
  ASSERT_TRUE(response.has_value()) << describe(response.error());
  EXPECT_EQ(response->content_length(), 1ull << 40);
  auto body = read_body_limited(std::move(*response), 1 << 20);
  // Set after the read has returned, so the refusal cannot depend on it. It lets the handler stop
  // waiting, so the server can finish.
  release = true;
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error(), NetworkPolicyError::response_too_large(1 << 20));
}

TEST(SecureGet, StreamsADownloadThatCanBeCancelled) {
  FakeHttpServer server;
  std::atomic<bool> finish = false;
  server.server().Get("/model.gguf", [&](const httplib::Request& req, httplib::Response& res) {
    // The status tells whether the Range header arrived: the start offset of 4096 below must turn
    // 200 into 206.
    res.status = req.has_header("Range") ? 206 : 200;
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      // One MiB is sent as 64 blocks of 16 KiB before the stall begins.
      if (offset >= (1u << 20)) {
        // Stalls until the test ends.
        for (int i = 0; i < 1000 && !finish; ++i) std::this_thread::sleep_for(10ms);
        sink.done();
        return true;
      }
      std::string block(16 * 1024, 'm');
      return sink.write(block.data(), block.size());
    });
  });
  server.start();
  Fixture f;
  std::stop_source cancel;
  auto response = f.state->secure_get(server.base_url() + "/model.gguf", 4096, false, HttpClientProfile::Download,
                                      cancel.get_token());
  ASSERT_TRUE(response.has_value()) << describe(response.error());
  EXPECT_EQ(response->status(), 206);
  std::uint64_t received = 0;
  std::optional<NetworkPolicyError> failure;
  std::jthread canceller;
  while (true) {
    // Three outcomes: an error, an empty optional at the end of the body, or a block of data. The
    // stall ends after about ten seconds, before the 30 s limit, so a missed cancellation would
    // show as a normal end with no failure.
    auto chunk = response->next_chunk(30s, cancel.get_token());
    if (!chunk) {
      failure = chunk.error();
      break;
    }
    if (!*chunk) break;
    received += (*chunk)->size();
    // Starts the canceller once, when the whole MiB has arrived; joinable() is false until then.
    if (received >= (1u << 20) && !canceller.joinable()) {
      canceller = std::jthread([&] {
        // The pause gives the loop time to go back into next_chunk, so the stop request meets a
        // read that is already waiting.
        std::this_thread::sleep_for(50ms);
        cancel.request_stop();
      });
    }
  }
  // Releases the handler from its stall, so the server need not sit out the remaining wait.
  finish = true;
  // What was sent before the stall arrived in full; cancelling cost no data already received.
  EXPECT_EQ(received, 1u << 20);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->transport, TransportFailure::Cancelled);
}

}  // namespace
