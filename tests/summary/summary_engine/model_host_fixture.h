// The built-in model manager tests' world: a data folder, a test manifest whose four
// GGUF entries are small files served by an HTTPS model host on 127.0.0.1 (trusting a
// test authority), a manager made for that folder, and the download-progress events.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/app_handle.h"
#include "core/events.h"
#include "core/json.h"
#include "network/http_client.h"
#include "network/secure_http.h"
#include "commands/command_harness.h"
#include "core/app_origin.h"
#include "summary/summary_engine/commands.h"
#include "summary/summary_engine/model_fixture.h"
#include "summary/summary_engine/model_manager.h"
#include "summary/summary_engine/model_manager_setup.h"
#include "summary/summary_engine/model_manager_state.h"
#include "support/fake_http_server.h"
#include "support/recording_sink.h"
#include "support/test_tls.h"

namespace velmora::summary_engine::testing {

inline const std::vector<std::string> kCatalogueNames{"gemma4:e2b", "gemma4:e4b", "gemma3:1b", "gemma3:4b"};

// Serves one body per path over HTTPS, honouring "Range: bytes=N-" (206 with its
// Content-Range; 416 at or past the end). A path may be slowed (`piece` bytes, then
// `pause`) or answer a fixed status. Records the Range header of each request.
class SummaryModelHost {
 public:
  struct Served {
    std::string body;
    int status = 200;  // anything but 200: that status, no body
    std::size_t piece = 64 * 1024;
    std::chrono::milliseconds pause{0};
  };

  explicit SummaryModelHost(const fs::path& tls_dir) {
    fs::create_directories(tls_dir);
    certificates_ = velmora::testing::make_test_certificates(tls_dir, {}, {"127.0.0.1"});
    network::set_connect_guard(network::loopback_only_guard());
    server_ = std::make_unique<velmora::testing::FakeHttpServer>("127.0.0.1", certificates_);
    server_->server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    server_->start();
    http_ = std::make_unique<network::SecureHttpState>(network::NetworkOptions{nullptr, certificates_.ca_cert.string()});
  }
  ~SummaryModelHost() {
    released_ = true;
    server_->stop();
  }

  std::string base_url() const { return server_->base_url(); }
  network::SecureHttpState& http() { return *http_; }

  void serve(const std::string& path, Served served) {
    std::lock_guard lock(mutex_);
    served_[path] = std::move(served);
  }
  // The Range header of each request for `path` ("" for none).
  std::vector<std::string> ranges(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = ranges_.find(path);
    return it == ranges_.end() ? std::vector<std::string>{} : it->second;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    Served served;
    {
      std::lock_guard lock(mutex_);
      ranges_[req.path].push_back(req.has_header("Range") ? req.get_header_value("Range") : "");
      auto it = served_.find(req.path);
      if (it == served_.end()) {
        res.status = 404;
        return;
      }
      served = it->second;
    }
    const_cast<httplib::Request&>(req).ranges.clear();
    if (served.status != 200) {
      res.status = served.status;
      return;
    }
    std::size_t offset = 0;
    if (req.has_header("Range")) {
      std::string range = req.get_header_value("Range");
      offset = std::stoull(range.substr(6, range.size() - 7));
      if (offset >= served.body.size()) {
        res.status = 416;
        return;
      }
      res.status = 206;
      res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", offset, served.body.size() - 1, served.body.size()));
    }
    auto body = std::make_shared<std::string>(served.body.substr(offset));
    res.set_content_provider(body->size(), "application/octet-stream",
                             [this, body, served](std::size_t at, std::size_t length, httplib::DataSink& sink) {
                               if (at > 0 && served.pause.count() > 0) {
                                 auto until = std::chrono::steady_clock::now() + served.pause;
                                 while (!released_ && std::chrono::steady_clock::now() < until) {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                 }
                               }
                               std::size_t n = std::min({length, served.piece, body->size() - at});
                               return sink.write(body->data() + at, n);
                             });
  }

  velmora::testing::TestCertificates certificates_;
  std::unique_ptr<velmora::testing::FakeHttpServer> server_;
  std::unique_ptr<network::SecureHttpState> http_;
  mutable std::mutex mutex_;
  std::map<std::string, Served> served_;
  std::map<std::string, std::vector<std::string>> ranges_;
  std::atomic<bool> released_{false};
};

// Records every event; waits for one.
class RecordingSink final : public velmora::testing::RecordingSink {
 public:
  std::vector<core::Json> events(const std::string& name) const { return payloads(name); }
  // The statuses of the download-progress events for `model`, in order.
  std::vector<std::string> statuses(const std::string& model) const {
    std::vector<std::string> out;
    for (const auto& e : events("builtin-ai-download-progress")) {
      if (e["model"] == model) out.push_back(e["status"].get<std::string>());
    }
    return out;
  }
};

// A data folder, the host serving the four models' small files under a test manifest
// that points at it, and the application handle the commands see.
class ModelWorld {
 public:
  ModelWorld() : host_(dir_.path() / "tls") {
    unsigned seed = 1;
    for (const auto& name : kCatalogueNames) {
      bytes_[name] = gguf_bytes(3000 + 700 * seed, seed);
      ++seed;
    }
    install_manifest();
    for (const auto& name : kCatalogueNames) host_.serve(url_path(name), {bytes_[name]});
    app_ = std::make_shared<core::AppHandle>();
    app_->paths = core::AppPaths::rooted_at(dir_.path() / "data");
    app_->events = sink_;
    app_->state.try_manage(std::make_shared<ModelManagerState>());
  }
  ~ModelWorld() { restore_manifest(); }
  ModelWorld(const ModelWorld&) = delete;
  ModelWorld& operator=(const ModelWorld&) = delete;

  // A manager made and initialised for the data folder, downloading from the host.
  std::shared_ptr<ModelManager> make_manager() {
    auto made = make_model_manager(app_->paths.data_dir, options());
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    return made ? *made : nullptr;
  }
  // The same, stored in the application's state as the start-up task would.
  std::shared_ptr<ModelManager> start_manager() {
    auto manager = make_manager();
    app_->state.get<ModelManagerState>()->store_if_empty(manager);
    return manager;
  }
  ModelManagerOptions options() {
    ModelManagerOptions o;
    o.download.http = &host_.http();
    o.download.chunk_wait = std::chrono::seconds(10);
    return o;
  }

  fs::path models_dir() const { return dir_.path() / "data" / "models" / "summary"; }
  fs::path file_of(const std::string& name) const { return models_dir() / find_builtin_model(name)->gguf_file; }
  fs::path part_of(const std::string& name) const { return fs::path(file_of(name).string() + ".part"); }
  const std::string& bytes_of(const std::string& name) { return bytes_[name]; }
  std::string url_path(const std::string& name) const {
    return "/repo/" + name + "/resolve/" + kRevision + "/" + find_builtin_model(name)->gguf_file;
  }
  // Puts the model's intact file in place by hand.
  void place(const std::string& name) { write_file(file_of(name), bytes_[name]); }
  // Marks the model's digest in the manifest as not yet published, as the program's own
  // manifest may mark one; its small file is still served.
  void mark_digest_unpublished(const std::string& name) { install_manifest(name); }

  SummaryModelHost& host() { return host_; }
  RecordingSink& sink() { return *sink_; }
  core::AppHandle& app() { return *app_; }
  std::shared_ptr<core::AppHandle> app_ptr() { return app_; }
  const fs::path& root() const { return dir_.path(); }

 private:
  static constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";

  void install_manifest(const std::string& unpublished = {}) {
    const std::string base = host_.base_url();
    install_test_manifest(bytes_, [&](core::Json& manifest) {
      for (auto& entry : manifest["models"]) {
        std::string name = entry["name"];
        if (name == unpublished) entry["placeholderFields"] = core::Json::array({models::kPlaceholderDigestField});
        entry["sourceRepository"] = base + "/repo/" + name;
        entry["sourceRevision"] = kRevision;
        for (auto& file : entry["files"]) {
          file["url"] = base + "/repo/" + name + "/resolve/" + kRevision + "/" + file["filename"].get<std::string>();
        }
      }
    }, "127.0.0.1");
  }

  TempDir dir_;
  std::map<std::string, std::string> bytes_;
  SummaryModelHost host_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<core::AppHandle> app_;
};

// The built-in model commands of `world`, called as the pages call them.
class ModelCommands {
 public:
  explicit ModelCommands(ModelWorld& world, CommandPlatform platform = {}) {
    if (!platform.file_dialog) platform.file_dialog = dialog;
    auto table = std::make_shared<commands::CommandTable>();
    register_commands(*table, platform);
    entry_ = std::make_unique<commands::CommandEntry>(std::move(table), world.app_ptr(), core::desktop_origin());
  }
  // The answer: its JSON, or "error: " and the error text.
  std::string call(const std::string& name, core::Json args = core::Json::object()) {
    return shown(commands::test::call_entry(*entry_, name, std::move(args)));
  }
  // Starts a call without waiting for it.
  std::shared_ptr<commands::test::Call> start(const std::string& name, core::Json args = core::Json::object()) {
    auto call = std::make_shared<commands::test::Call>();
    entry_->handle(call->request(name, std::move(args)));
    return call;
  }
  static std::string shown(const commands::Answer& answer) {
    if (!answer.ok) return "error: " + commands::test::error_of(answer);
    return answer.json_text();
  }

  std::shared_ptr<platform::FakeFileDialog> dialog = std::make_shared<platform::FakeFileDialog>();

 private:
  std::unique_ptr<commands::CommandEntry> entry_;
};

inline core::Json model_arg(const std::string& name) { return core::Json{{"modelName", name}}; }

}  // namespace velmora::summary_engine::testing
