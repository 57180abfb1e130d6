// Answers a download refuses, and what each refusal leaves of the ".part" file.
#include <gtest/gtest.h>

#include "download_fixture.h"
#include "network/secure_http.h"
#include "support/test_tls.h"

namespace velmora::models {
namespace {

using testing::DownloadFixture;
using testing::ModelHost;
using velmora::testing::read_file;

// Opens the texts for answers that contradict the manifest. Failures by HTTP status or by the
// connection have their own texts without it.
constexpr const char* kPrefix = "Model integrity verification failed: ";

TEST(DownloadModelFile, RefusedAnswersLeaveThePartAsItWas) {
  const std::string head(700, 'h');
  struct Case {
    const char* name;
    bool with_part;
    // Both columns are callables because the model bytes and their size exist only once the loop
    // has built the fixture for the case.
    std::function<testing::Behaviour(const std::string& bytes)> behaviour;
    std::function<std::string(const DownloadFixture&)> error;
  };
  const Case cases[] = {
      {"206 without a range request", false,
       [](const std::string& b) { return testing::fixed(206, b, fmt::format("bytes 0-{}/{}", b.size() - 1, b.size())); },
       [](const DownloadFixture&) {
         // Even a 206 that covers the whole file is refused here: without a part file no range was
         // asked for, so a partial answer has nothing to continue.
         return std::string(kPrefix) + "server returned partial content without a resume request";
       }},
      {"206 with a wrong total", true,
       [](const std::string& b) {
         // With 20,000 bytes and 700 on disk, the body is the right 19,300 bytes and the header
         // reads bytes 700-19999/20001. Only the total is wrong, so the total alone must cause the
         // refusal.
         return testing::fixed(206, b.substr(700), fmt::format("bytes 700-{}/{}", b.size() - 1, b.size() + 1));
       },
       [](const DownloadFixture& f) {
         return fmt::format("{}resume Content-Range 'bytes 700-{}/{}' does not match the manifest", kPrefix,
                            f.size() - 1, f.size() + 1);
       }},
      {"206 without Content-Range", true, [](const std::string& b) { return testing::fixed(206, b.substr(700)); },
       [](const DownloadFixture&) { return std::string(kPrefix) + "resume response is missing Content-Range"; }},
      {"404", true, [](const std::string&) { return testing::fixed(404, "gone"); },
       [](const DownloadFixture&) { return std::string("Model download failed with HTTP 404 Not Found"); }},
      {"declared length one short", false,
       [](const std::string& b) { return testing::fixed(200, b.substr(0, b.size() - 1)); },
       [](const DownloadFixture& f) {
         // The text gives 19999 against an expected 20000. The declared length settles this before
         // a byte is stored, unlike a body without a length, which can only be found short when it
         // ends.
         return fmt::format("{}server length for 'model.gguf' is {}; expected {}", kPrefix, f.size() - 1, f.size());
       }},
      {"declared length one over", true, [](const std::string& b) { return testing::fixed(200, b + "!"); },
       [](const DownloadFixture& f) {
         // A 200 to a resume request would normally rewrite the part from zero. The length is
         // compared first, so the 700 bytes on disk survive an answer that could not have replaced
         // them.
         return fmt::format("{}server length for 'model.gguf' is {}; expected {}", kPrefix, f.size() + 1, f.size());
       }},
      {"declared length of a 206 that does not fit the rest", true,
       [](const std::string& b) {
         // The range header is correct, but the body starts 100 bytes too early: 19,400 bytes
         // where 19,300 are left. This shows that the length of a 206 is measured against the
         // remainder and not against the full size.
         return testing::fixed(206, b.substr(600), fmt::format("bytes 700-{}/{}", b.size() - 1, b.size()));
       },
       [](const DownloadFixture& f) {
         return fmt::format("{}server length for 'model.gguf' is {}; expected {}", kPrefix, f.size() - 600,
                            f.size() - 700);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    // The 700-byte prefix makes the download ask for a resume from 700, which is the offset the
    // 206 cases answer with.
    if (c.with_part) f.write_part(f.bytes.substr(0, 700));
    ModelHost host(c.behaviour(f.bytes));
    auto result = f.run(host.url());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.error(f));
    // A part that was there must be unchanged byte for byte, and a run that began without one must
    // not leave an empty file behind.
    if (c.with_part) {
      EXPECT_EQ(read_file(f.part), f.bytes.substr(0, 700));
    } else {
      EXPECT_FALSE(std::filesystem::exists(f.part));
    }
    EXPECT_TRUE(f.calls().empty());  // the ".part" file was never opened
    EXPECT_FALSE(std::filesystem::exists(f.destination));
  }
}

// With no length declared, the excess shows only while bytes arrive. The host sends 20,005 bytes
// in pieces of 4096: four make 16,384, and the fifth goes past 20,000. The part is deleted, since
// there is no remainder left to resume for.
TEST(DownloadModelFile, MoreBytesThanTheManifestSizeWithoutDeclaredLengthDeleteThePart) {
  DownloadFixture f;
  ModelHost host(testing::chunked(f.bytes + "extra", 4096));
  auto result = f.run(host.url());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), std::string(kPrefix) + "download for 'model.gguf' exceeded its manifest size");
  EXPECT_FALSE(std::filesystem::exists(f.part));
  EXPECT_FALSE(std::filesystem::exists(f.destination));
}

TEST(DownloadModelFile, WrongDigestAtTheEndMovesNothingIntoPlace) {
  DownloadFixture f;
  std::string wrong = f.bytes;
  // One flipped bit in the middle, at index 10,000, leaves the length and the leading bytes as
  // they were, so nothing but the digest can tell the files apart.
  wrong[f.size() / 2] ^= 1;
  ModelHost host(testing::honest(wrong));
  auto result = f.run(host.url());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), std::string(kPrefix) + "SHA-256 mismatch for 'model.gguf'");
  // A full-length part left here would be taken as complete by the next call and fail the same
  // check without asking the server.
  EXPECT_FALSE(std::filesystem::exists(f.part));
  EXPECT_FALSE(std::filesystem::exists(f.destination));
}

// A request that cannot be made: a connection that cannot be made names the network (the
// pages turn any text with "network", "connection" or "timeout" into "Network error -
// Check your internet connection"); a refusal of the outbound policy keeps its own text.
TEST(DownloadModelFile, RequestsThatCannotBeMadeSayWhy) {
  DownloadFixture f;
  std::filesystem::create_directories(f.dir / "tls");
  auto certificates = velmora::testing::make_test_certificates(f.dir / "tls", {}, {"127.0.0.1"});
  network::set_connect_guard(network::loopback_only_guard());
  auto resolver = std::make_shared<network::FakeResolver>();
  // An empty address list and a failed lookup are different results from the resolver, yet both
  // must end in the same not-found text.
  resolver->add("models.example.test", {});
  resolver->fail("gone.example.test", "Name or service not known");
  // No extra trust anchor: the test authority's certificate is not trusted.
  network::SecureHttpState http(network::NetworkOptions{resolver, ""});
  DownloadOptions options;
  // The options hold a plain pointer, so http must stay alive for every run below that uses them.
  options.http = &http;

  std::string closed_url;
  {
    // The host lives only in this block. Once it is gone nothing listens on its port, and the
    // saved URL gives a refused connection.
    ModelHost host(testing::honest(f.bytes));
    closed_url = host.url();
  }
  ModelHost plain(testing::honest(f.bytes));
  ModelHost untrusted(certificates);
  untrusted.serve("/model.bin", testing::honest(f.bytes));

  const std::string no_connection = "Model download failed: No network connection to the download server could be made.";
  const std::string not_found = "Model download failed: The download server could not be found on the network.";
  struct Case {
    const char* cause;
    std::string url;
    std::string error;
  };
  // In the plain HTTP case, substr(4) drops the leading "http" and "https" takes its place, so the
  // same host and port are addressed with the wrong protocol.
  const Case cases[] = {
      {"connection refused", closed_url, no_connection},
      {"no address for the host", "https://models.example.test/model.bin", not_found},
      {"the name does not resolve", "https://gone.example.test/model.bin", not_found},
      {"TLS to a server that speaks plain HTTP", "https" + plain.url().substr(4), no_connection},
      {"TLS with an untrusted certificate", untrusted.url(), no_connection},
      {"a private address, refused before any connection", "http://10.1.2.3/model.bin",
       "Model download failed: The endpoint resolves to a blocked network address."},
  };
  // All cases share one fixture, so the check for a part file matters to the next case too: a
  // leftover with bytes in it would turn the next request into a resume.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    auto result = f.run(c.url, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.error);
    EXPECT_FALSE(std::filesystem::exists(f.part));
  }
}

// The function is called directly with built errors, so no case needs a real network fault. The
// failure kind picks the text and the message does not: "Connection refused" and "SSL connect
// error" are both Connect and read the same, while "Recv failure" carries no kind and keeps the
// policy's text.
TEST(DownloadModelFile, RequestFailureTextNamesTheNetworkForEveryConnectionCause) {
  using network::NetworkPolicyError;
  using network::TransportFailure;
  struct Case {
    const char* cause;
    NetworkPolicyError error;
    const char* text;
  };
  const Case cases[] = {
      {"refused or unreachable", NetworkPolicyError::response("Connection refused", TransportFailure::Connect),
       "No network connection to the download server could be made."},
      {"TLS handshake", NetworkPolicyError::response("SSL connect error", TransportFailure::Connect),
       "No network connection to the download server could be made."},
      {"connect or client time-out", NetworkPolicyError::response("Connection timed out", TransportFailure::Timeout),
       "The network connection to the download server timed out."},
      {"no address", NetworkPolicyError::dns("no addresses returned"),
       "The download server could not be found on the network."},
      // Not a connection that cannot be made: the policy's own texts.
      {"a stream that breaks", NetworkPolicyError::response("Recv failure"), "The server response could not be read."},
      {"an invalid address", NetworkPolicyError::invalid_url("missing host"), "The endpoint URL is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    EXPECT_EQ(download_request_failure(c.error), c.text);
  }
}

TEST(DownloadModelFile, StalledServerTimesOutAndTheNextCallStartsFromWhatReachedTheFile) {
  DownloadFixture f;
  // The stalling behaviour needs host.released(), so the host has to exist first. This empty
  // behaviour only fills the place until set_behaviour replaces it, before any request is made.
  ModelHost host([](const std::optional<std::string>&, httplib::Response&) {});
  host.set_behaviour(testing::stalls_after(f.bytes, 1000, host.released()));
  DownloadOptions options;
  // Limits the wait for the next chunk to one second, so the stall ends the run quickly.
  options.chunk_wait = std::chrono::milliseconds(1000);
  auto result = f.run(host.url(), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Model download timed out");
  // The 1,000 bytes were still in the write buffer: the file exists but holds none.
  EXPECT_EQ(f.part_size(), 0u);
  // Progress counts bytes accepted, which can be ahead of the file: it reports 1,000 here while
  // the file is still empty. Progress is therefore no measure of where a resume will start.
  EXPECT_EQ(f.calls().back(), std::make_pair(std::uint64_t{1000}, f.size()));

  host.set_behaviour(testing::honest(f.bytes));
  auto again = f.run(host.url(), options);
  ASSERT_TRUE(again) << again.error().chain();
  // The host records a request without a Range header as an empty string. An empty part file is
  // treated like no part at all.
  EXPECT_EQ(host.ranges().back(), "");
  EXPECT_EQ(read_file(f.destination), f.bytes);
}

TEST(DownloadModelFile, CancellingWhileChunksArriveKeepsEveryAcceptedByte) {
  DownloadFixture f(200'000);
  // 200,000 bytes in pieces of 2048 make 98 pieces, with a pause between them, so a cancel at
  // about 10,000 bytes comes while most of the file is still to be sent.
  ModelHost host(testing::chunked(f.bytes, 2048, std::chrono::milliseconds(2)));
  std::uint64_t accepted = 0;
  // The hook keeps the last count reported, because the run may stop somewhat past the threshold.
  // The file is compared with that count and not with 10,000.
  f.on_progress = [&](std::uint64_t done) {
    accepted = done;
    if (done >= 10'000) f.cancelled = true;
  };
  auto result = f.run(host.url());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "CANCELLED: Model download cancelled by user");
  EXPECT_TRUE(result.error().is_cancelled());
  EXPECT_GE(accepted, 10'000u);
  // A cancel writes out what is still buffered, unlike the stalled case above. The bytes accepted
  // by then can be far fewer than the write buffer holds, so without that step the file could be
  // empty.
  EXPECT_EQ(read_file(f.part), f.bytes.substr(0, accepted));
  EXPECT_FALSE(std::filesystem::exists(f.destination));
}

TEST(DownloadModelFile, CancelledBeforeTheRequestSendsNothing) {
  DownloadFixture f;
  f.write_part(f.bytes.substr(0, 300));
  ModelHost host(testing::honest(f.bytes));
  // Set before the run, so the flag has to be seen before the request goes out. The empty list of
  // ranges proves that the host was not asked, and the 300 bytes stay ready for a resume.
  f.cancelled = true;
  auto result = f.run(host.url());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled());
  EXPECT_TRUE(host.ranges().empty());
  EXPECT_EQ(read_file(f.part), f.bytes.substr(0, 300));
}

TEST(DownloadModelFile, RunsOverPinnedHttpsWithTheTestAuthority) {
  DownloadFixture f;
  std::filesystem::create_directories(f.dir / "tls");
  // The URL below names the server by address, so the certificate has to cover 127.0.0.1.
  auto certificates = velmora::testing::make_test_certificates(f.dir / "tls", {}, {"127.0.0.1"});
  network::set_connect_guard(network::loopback_only_guard());
  velmora::testing::FakeHttpServer server("127.0.0.1", certificates);
  // The handler reads f.bytes by reference. The fixture is declared before the server and so is
  // destroyed after it.
  server.server().Get("/model.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(f.bytes, "application/octet-stream");
  });
  server.start();
  // The test authority's certificate is passed as trust anchor. The same kind of certificate
  // without it is refused in RequestsThatCannotBeMadeSayWhy.
  network::SecureHttpState http(network::NetworkOptions{nullptr, certificates.ca_cert.string()});
  DownloadOptions options;
  options.http = &http;
  auto result = f.run(server.base_url() + "/model.bin", options);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(read_file(f.destination), f.bytes);
}

TEST(DownloadModelFile, RunsOnTheBlockingPool) {
  DownloadFixture f;
  ModelHost host(testing::honest(f.bytes));
  // The fixture's run is not used here, so the URL it would have filled in must be set by hand
  // before the entry is passed on.
  f.entry.url = host.url();
  // Shared ownership lets the task on the other thread hold the flag for as long as it needs it,
  // whatever this scope does.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  core::Runtime runtime;
  auto task = spawn_download_model_file(runtime, f.destination, f.entry, cancelled);
  // There are two layers to check: the outer value tells whether the task finished within 60
  // seconds, the inner one whether the download succeeded. Reading the inner one first would
  // dereference an empty result after a time-out.
  auto result = task.wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error().chain();
  EXPECT_EQ(read_file(f.destination), f.bytes);
}

}  // namespace
}  // namespace velmora::models
