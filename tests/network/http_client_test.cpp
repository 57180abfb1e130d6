/*
 * Exercises the HTTP client end to end against small local servers: headers, time-outs, streamed
 * bodies, cancellation, address pinning, concurrency and TLS. A typical test registers handlers on
 * a FakeHttpServer, starts it, builds a client through client(), sends, and checks either the
 * response or the transport kind of the error. Handlers run outside the test's own thread, so the
 * counters they share with it are atomic and a Gate decides when a held handler may go on. Bodies
 * are usually drained with read_all.
 */
#include "network/http_client.h"

#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"
#include "support/time_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace velmora::network;
using namespace std::chrono_literals;
using velmora::testing::FakeHttpServer;

namespace {

// The parse result is dereferenced unchecked, so pass only text that is known to parse.
Url url_of(const std::string& text) { return *velmora::core::parse_url(text); }

// Returns a copy of the built client, so the local result can go out of scope. The streamed error
// text is evaluated only when the expectation fails, so error() is not read after a successful
// build.
HttpClient client(ClientSettings settings = {}) {
  auto built = HttpClient::build(std::move(settings));
  EXPECT_TRUE(built.has_value()) << built.error();
  return *built;
}

// Two layers are unwrapped per pull: a missing outer value is a transport error, an empty inner
// value is the normal end of the body. After an error the test is marked failed and the part read
// so far is returned. The 10 s limit applies to each chunk, not to the whole body.
std::string read_all(HttpResponse& response) {
  std::string body;
  while (true) {
    auto chunk = response.next_chunk(10s);
    EXPECT_TRUE(chunk.has_value()) << describe(chunk.error());
    if (!chunk || !*chunk) return body;
    body += **chunk;
  }
}

// Holds server handlers until opened (at the latest when destroyed, or after 10 s).
// Declare it after the server so that it opens before the server stops.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    {
      // The flag changes under the mutex so that a waiter cannot test it as false and then miss
      // the notification before it goes to sleep.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate lets a late caller through at once when the gate is already open and ignores
    // spurious wake-ups. The result is dropped: after 10 s the handler simply carries on. Nothing
    // sets open_ back, so a gate works once.
    cv_.wait_for(lock, 10s, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Codes without a standard phrase, here 599 and 299, keep their number and get a fixed
// placeholder.
TEST(StatusText, UsesStandardReasonPhrases) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {200, "200 OK"},
      {206, "206 Partial Content"},
      {304, "304 Not Modified"},
      {404, "404 Not Found"},
      {416, "416 Range Not Satisfiable"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

TEST(HttpClient, SendsTheRequestAndReadsTheResponse) {
  FakeHttpServer server;
  // The handler copies request headers into X-Seen-* response headers, which lets the test check
  // on the client side what actually arrived.
  server.server().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Seen-Agent", req.get_header_value("User-Agent"));
    res.set_header("X-Seen-Accept", req.get_header_value("Accept"));
    res.set_header("X-Seen-Custom", req.get_header_value("X-Custom"));
    res.set_header("X-Has-Fragment", req.target.find('#') == std::string::npos ? "no" : "yes");
    res.status = 203;
    res.set_content("hello world", "text/plain");
  });
  server.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body + "|" + req.get_header_value("Content-Type"), "text/plain");
  });
  server.server().Delete("/api/delete", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("deleted " + req.body, "text/plain");
  });
  server.start();
  auto c = client();

  // This request is built with the free functions and the later ones with the client's own
  // methods, so both routes are covered. The tab in the value is deliberate: it is a control
  // character that must pass, unlike those refused in the next test.
  auto response = add_request_header(http_client_request(c, "GET", url_of(server.base_url() + "/hello#frag")),
                                     "X-Custom", "a\tb")
                      .send();
  ASSERT_TRUE(response.has_value()) << describe(response.error());
  EXPECT_EQ(response->status(), 203);
  EXPECT_EQ(response->status_text(), "203 Non-Authoritative Information");
  // Lookups use a different letter case from the one the handler set, so header names must match
  // regardless of case.
  EXPECT_EQ(response->header("x-seen-agent"), "Velmora/0.4.0");
  EXPECT_EQ(response->header("X-SEEN-ACCEPT"), "*/*");
  EXPECT_EQ(response->header("X-Seen-Custom"), "a\tb");
  EXPECT_EQ(response->header("X-Has-Fragment"), "no");
  EXPECT_EQ(response->header("X-Absent"), std::nullopt);
  EXPECT_EQ(response->content_length(), 11u);
  EXPECT_EQ(read_all(*response), "hello world");

  auto posted = c.request("POST", url_of(server.base_url() + "/echo"))
                    .header("Content-Type", "application/json")
                    .body(R"({"a":1})")
                    .send();
  ASSERT_TRUE(posted.has_value()) << describe(posted.error());
  EXPECT_EQ(read_all(*posted), R"({"a":1}|application/json)");

  // The handler returns the body it received, so a client that dropped the body of a DELETE would
  // fail here.
  auto deleted = c.request("DELETE", url_of(server.base_url() + "/api/delete")).body(R"({"name":"m"})").send();
  ASSERT_TRUE(deleted.has_value()) << describe(deleted.error());
  EXPECT_EQ(read_all(*deleted), R"(deleted {"name":"m"})");

  // An HTTP error status is still a successful send; callers have to look at the status
  // themselves.
  auto missing = c.get(url_of(server.base_url() + "/nothing")).send();
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status_text(), "404 Not Found");
}

TEST(HttpClient, RefusesInvalidHeadersBeforeAnythingIsSent) {
  FakeHttpServer server;
  std::atomic<int> hits = 0;
  server.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  server.start();
  auto c = client();
  // The NUL case passes an explicit length of 8 (3 + 1 + 4 bytes), because construction from the
  // bare literal would stop at the NUL and yield the valid value "nul".
  const std::pair<std::string, std::string> cases[] = {
      {"X-Key", "secret\r\nX-Injected: 1"},
      {"X-Key", "line\nbreak"},
      {"X-Key", "carriage\rreturn"},
      {"X-Key", std::string("nul\0byte", 8)},
      {"X-Key", "bell\x07"},
      {"X-Key", "del\x7f"},
      {"Bad Name", "v"},
      {"Bad:Name", "v"},
      {"", "v"},
      {"X-Key\r\nX-Injected", "v"},
  };
  for (const auto& [name, value] : cases) {
    // Adding a bad header reports nothing by itself; the builder carries on and the refusal
    // appears as the error of send().
    auto response =
        add_request_header(http_client_request(c, "GET", url_of(server.base_url() + "/")), name, value).send();
    ASSERT_FALSE(response.has_value()) << name;
    EXPECT_EQ(response.error().kind, NetworkPolicyError::Kind::Response);
    EXPECT_EQ(response.error().transport, TransportFailure::Request) << name;
  }
  // The handler counts arrivals, so zero shows that no refused request reached it, not merely that
  // send() returned an error.
  EXPECT_EQ(hits.load(), 0);
}

TEST(HttpClient, ReportsTimeOutsAndConnectFailuresByKind) {
  FakeHttpServer server;
  Gate gate;
  server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  server.start();
  auto c = client();
  // The 200 ms limit is far below the 10 s for which the gate can hold the handler, so the
  // time-out has to come first.
  auto slow = c.get(url_of(server.base_url() + "/slow")).timeout(200ms).send();
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().transport, TransportFailure::Timeout) << describe(slow.error());
  // Lets the held handler finish now instead of sitting out the rest of its wait while the server
  // shuts down.
  gate.open();

  // A client-wide total time-out applies the same way.
  Gate gate2;
  FakeHttpServer server2;
  server2.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate2.wait();
    res.set_content("late", "text/plain");
  });
  server2.start();
  ClientSettings short_total;
  short_total.total_timeout = 200ms;
  auto slow2 = client(short_total).get(url_of(server2.base_url() + "/slow")).send();
  ASSERT_FALSE(slow2.has_value());
  EXPECT_EQ(slow2.error().transport, TransportFailure::Timeout);
  gate2.open();

  FakeHttpServer closed;
  // Starting and then stopping a server yields a port that nothing listens on any more. The URL is
  // taken while the server still runs.
  closed.start();
  const std::string closed_url = closed.base_url() + "/";
  closed.stop();
  auto refused = c.get(url_of(closed_url)).send();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().transport, TransportFailure::Connect) << describe(refused.error());
}

TEST(HttpClient, PullsTheBodyWithoutReadingFarAhead) {
  FakeHttpServer server;
  std::atomic<std::uint64_t> produced = 0;
  constexpr std::uint64_t kTotal = 256ull << 20;
  server.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, 'b');
      if (produced >= kTotal) {
        sink.done();
        return true;
      }
      // Bytes are counted just before the write. Once the socket buffers are full the write
      // blocks, so the counter stops near what the client has taken plus what the buffers hold.
      produced += block.size();
      return sink.write(block.data(), block.size());
    });
  });
  server.start();
  // The temporary client is gone after this statement, so the response must itself keep alive
  // whatever it needs to stream the body.
  auto response = client().get(url_of(server.base_url() + "/big")).send();
  ASSERT_TRUE(response.has_value()) << describe(response.error());
  // A chunked reply carries no Content-Length, and that must show as no value rather than as zero.
  EXPECT_EQ(response->content_length(), std::nullopt);
  auto first = response->next_chunk(10s);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_LE((*first)->size(), 128u * 1024);
  // The consumer stops pulling: the server can only fill the socket buffers.
  std::this_thread::sleep_for(300ms);
  // 48 MiB leaves generous room for socket buffers yet is well under the 256 MiB on offer, so a
  // client that kept draining in the background would be noticed.
  EXPECT_LT(produced.load(), 48ull << 20) << "the client read ahead without bound";
}

TEST(HttpClient, WaitsPerChunkAndStaysUsableAfterAWaitRunsOut) {
  FakeHttpServer server;
  Gate gate;
  server.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    // The provider is called after this handler has returned, so its step counter lives on the
    // heap and is captured by value; a plain local would be gone by then.
    auto step = std::make_shared<int>(0);
    res.set_chunked_content_provider("text/plain", [&, step](size_t, httplib::DataSink& sink) {
      if (*step == 0) {
        ++*step;
        return sink.write("first", 5);
      }
      if (*step == 1) {
        ++*step;
        gate.wait();
        return sink.write("second", 6);
      }
      sink.done();
      return true;
    });
  });
  server.start();
  auto response = client().get(url_of(server.base_url() + "/stall")).send();
  ASSERT_TRUE(response.has_value());
  auto first = response->next_chunk(10s);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(**first, "first");
  // The provider is now held at step 1, so this pull can only time out.
  auto stalled = response->next_chunk(200ms);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().transport, TransportFailure::Timeout);
  gate.open();
  // Getting exactly "second" shows that the expired wait neither closed the response nor lost or
  // repeated data.
  EXPECT_EQ(read_all(*response), "second");
}

TEST(HttpClient, StopTokenAbandonsTheRequestInFlight) {
  FakeHttpServer server;
  Gate gate;
  server.server().Get("/head", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  server.server().Get("/body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      // The offset is the number of body bytes already produced: 0 on the first call, 4 after
      // "part", so the second call is the one that waits.
      if (offset == 0) return sink.write("part", 4);
      gate.wait();
      sink.done();
      return true;
    });
  });
  server.start();
  auto c = client();

  std::stop_source before_head;
  // The delay gives send() time to be waiting for the response head, so the stop hits a request in
  // flight.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    before_head.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  auto head = c.get(url_of(server.base_url() + "/head")).send(before_head.get_token());
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().transport, TransportFailure::Cancelled);
  // The bound stays below the gate's 10 s unless scaling stretches it, which tells a prompt
  // cancellation from one that merely waited for the handler.
  EXPECT_LT(std::chrono::steady_clock::now() - started, velmora::testing::scaled(5s));
  canceller.join();

  std::stop_source during_body;
  auto response = c.get(url_of(server.base_url() + "/body")).send(during_body.get_token());
  ASSERT_TRUE(response.has_value());
  auto part = response->next_chunk(10s, during_body.get_token());
  ASSERT_TRUE(part.has_value() && part->has_value());
  std::jthread canceller2([&] {
    std::this_thread::sleep_for(100ms);
    during_body.request_stop();
  });
  // No time limit is passed here, so the stop token is what must end the wait.
  auto rest = response->next_chunk(std::nullopt, during_body.get_token());
  ASSERT_FALSE(rest.has_value());
  EXPECT_EQ(rest.error().transport, TransportFailure::Cancelled);

  std::stop_source already;
  // The token is stopped before send() is called, so the request must fail as cancelled from the
  // outset.
  already.request_stop();
  auto never = c.get(url_of(server.base_url() + "/head")).send(already.get_token());
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error().transport, TransportFailure::Cancelled);
}

TEST(HttpClient, PinnedClientConnectsOnlyToItsAddresses) {
  FakeHttpServer pinned_target("127.0.0.2");
  pinned_target.server().Get("/", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("pinned " + req.get_header_value("Host"), "text/plain");
  });
  pinned_target.start();
  FakeHttpServer other;
  std::atomic<int> other_hits = 0;
  other.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++other_hits;
    res.set_content("other", "text/plain");
  });
  other.start();

  ClientSettings settings;
  settings.pinned_host = "service.test";
  // The pin holds address and port together, so it can be filled in only after the server has
  // started and its port is known.
  settings.pinned_addresses = {SocketAddress{*IpAddress::parse("127.0.0.2"),
                                             static_cast<std::uint16_t>(pinned_target.port())}};
  auto c = client(settings);
  // The name is never resolved by anyone: only the pin can lead to the server.
  auto ok = c.get(url_of("http://service.test:" + std::to_string(pinned_target.port()) + "/")).send();
  ASSERT_TRUE(ok.has_value()) << describe(ok.error());
  // The echoed Host header carries the name and port from the URL; pinning changes where the
  // client connects, not what it asks for.
  EXPECT_EQ(read_all(*ok), "pinned service.test:" + std::to_string(pinned_target.port()));

  // A trailing dot names the same host; it must not slip past the pin either.
  ClientSettings dotted = settings;
  dotted.pinned_host = "service.test.";
  auto with_dot = client(dotted).get(url_of("http://service.test.:" + std::to_string(pinned_target.port()) + "/")).send();
  ASSERT_TRUE(with_dot.has_value()) << describe(with_dot.error());
  EXPECT_EQ(with_dot->status(), 200);

  // A host outside the pin is an error, not a reason to connect normally, and the other server's
  // counter confirms that it was never reached.
  auto elsewhere = c.get(url_of(other.base_url() + "/")).send();
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_NE(elsewhere.error().detail.find("not a checked address"), std::string::npos)
      << elsewhere.error().detail;
  EXPECT_EQ(other_hits.load(), 0);
}

TEST(HttpClient, OneClientServesManyThreadsAtOnce) {
  FakeHttpServer server;
  server.server().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("answer " + std::string(req.matches[1]), "text/plain");
  });
  server.start();
  ClientSettings settings;
  // Fewer idle connections than the 8 threads, so the limit on kept connections must not break or
  // mix up concurrent requests.
  settings.max_idle_connections = 2;
  auto c = client(settings);
  std::atomic<int> good = 0;
  {
    // The enclosing block joins the threads when this vector is destroyed, so every increment is
    // in before the total is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          // Each request gets its own number, from 0 to 709 (thread 7, round 9: 7 * 100 + 9), so
          // an answer delivered to the wrong thread would not match.
          const std::string n = std::to_string(t * 100 + i);
          auto response = c.get(url_of(server.base_url() + "/n/" + n)).send();
          if (response && read_all(*response) == "answer " + n) ++good;
        }
      });
    }
  }
  EXPECT_EQ(good.load(), 80);
}

TEST(HttpClient, VerifiesTlsAgainstTheGivenAuthority) {
  velmora::testing::TempDir dir;
  auto certs = velmora::testing::make_test_certificates(dir.path(), {"service.test"}, {"127.0.0.1"});
  FakeHttpServer server("127.0.0.1", certs);
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  server.start();
  const auto port = static_cast<std::uint16_t>(server.port());
  const SocketAddress address{*IpAddress::parse("127.0.0.1"), port};

  ClientSettings trusted;
  trusted.ca_file = certs.ca_cert.string();
  trusted.pinned_host = "service.test";
  trusted.pinned_addresses = {address};
  auto ok = client(trusted).get(url_of("https://service.test:" + std::to_string(port) + "/")).send();
  ASSERT_TRUE(ok.has_value()) << describe(ok.error());
  EXPECT_EQ(read_all(*ok), "secure");

  // The system store does not know the test authority.
  ClientSettings untrusted = trusted;
  untrusted.ca_file.clear();
  // A failed certificate check is reported as a connect failure, the same kind as a refused
  // connection.
  auto refused = client(untrusted).get(url_of("https://service.test:" + std::to_string(port) + "/")).send();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().transport, TransportFailure::Connect) << describe(refused.error());

  // A certificate for another name is refused even at the right address.
  ClientSettings wrong_name = trusted;
  // Address and authority stay the same and the pin follows the new name, so the certificate's
  // name is the only thing left to object to.
  wrong_name.pinned_host = "other.test";
  auto mismatch = client(wrong_name).get(url_of("https://other.test:" + std::to_string(port) + "/")).send();
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().transport, TransportFailure::Connect) << describe(mismatch.error());

  ClientSettings missing_ca;
  missing_ca.ca_file = (dir.path() / "absent.pem").string();
  // Calls build directly because client() expects success. An unreadable authority file must fail
  // here, before any request, with the path in the message.
  auto bad = HttpClient::build(missing_ca);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("absent.pem"), std::string::npos);
}

}  // namespace
