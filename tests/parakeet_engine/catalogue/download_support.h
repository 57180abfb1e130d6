// The download tests' world: the speech-command world (command_support.h) with the
// stand-in manifest's addresses moved onto an HTTPS model host on 127.0.0.1 that trusts
// a test authority, the engine downloading through it, and helpers to serve a model's
// files honestly, slowly or not at all.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "models/model_host.h"
#include "network/secure_http.h"
#include "parakeet_engine/catalogue/command_support.h"
#include "parakeet_engine/catalogue/model_download.h"
#include "support/test_tls.h"

namespace velmora::parakeet_engine::testing {

class DownloadWorld {
 public:
  // `change` (when given) edits the stand-in manifest once its addresses are moved.
  explicit DownloadWorld(const std::function<void(core::Json&)>& change = {})
      : certificates_(make_certificates(world.root() / "tls")),
        host_(certificates_),
        http_(network::NetworkOptions{nullptr, certificates_.ca_cert.string()}) {
    auto manifest = core::parse_json(read_bytes(kStandins / "manifest.json"));
    EXPECT_TRUE(manifest.has_value());
    const std::string from = std::string("https://") + kStandinHost;
    for (auto& model : (*manifest)["models"]) {
      model["sourceRepository"] = moved(model["sourceRepository"].get<std::string>(), from);
      for (auto& file : model["files"]) file["url"] = moved(file["url"].get<std::string>(), from);
    }
    if (change) change(*manifest);
    models::replace_checked_in_manifest_for_tests(core::dump_json(*manifest), "127.0.0.1");
    engine = world.init();
    EXPECT_NE(engine, nullptr);
    if (engine) *engine->download_options.lock() = {.chunk_wait = std::chrono::seconds(10), .http = &http_};
  }
  ~DownloadWorld() { released = true; }

  // The address path of a model's file on the host.
  std::string path_of(const char* id, const std::string& file) const {
    return "/standins/" + std::string(id) + "/resolve/0123456789abcdef0123456789abcdef01234567/" + file;
  }
  // The bytes the manifest describes for a model's file.
  static std::string bytes_of(const char* id, const std::string& file) {
    if (std::string(id) == kV2 && file == "encoder-model.int8.onnx") {
      return read_bytes(kStandins / "broken_encoder" / file);
    }
    return read_bytes(kGoodModel / file);
  }
  // Serves the model's four files honestly; `slow` (when given) is served in pieces of
  // `piece` bytes with `pause` between them.
  void serve(const char* id, const std::string& slow = "", std::size_t piece = 8,
             std::chrono::milliseconds pause = std::chrono::milliseconds(40)) {
    for (const auto& file : kModelFiles) {
      std::string body = bytes_of(id, file);
      host_.serve(path_of(id, file), file == slow ? models::testing::chunked(body, piece, pause)
                                                  : models::testing::honest(body));
    }
  }
  // Serves `file` up to `cut` bytes, then nothing until `released` is set.
  void stall(const char* id, const std::string& file, std::size_t cut) {
    host_.serve(path_of(id, file), models::testing::stalls_after(bytes_of(id, file), cut, released));
  }

  fs::path staging(const char* id) const { return parakeet_staging_dir(world.models_dir(), id); }
  models::testing::ModelHost& host() { return host_; }
  // The fingerprint keys recorded for `id`.
  std::vector<std::string> fingerprints(const char* id) const {
    std::vector<std::string> out;
    for (const auto& [key, print] : engine->verification_cache->snapshot()) {
      if (key.starts_with(std::string(id) + "/")) out.push_back(key);
    }
    return out;
  }
  ParakeetModelStatus status(const char* id) const { return engine->model_infos.read()->at(id).status; }
  // The statuses of the progress events of `id`, in order, and the other download events by name.
  std::vector<std::string> download_events(const char* id) {
    std::vector<std::string> out;
    for (const auto& [name, payload] : world.sink().all()) {
      if (!name.starts_with("parakeet-model-download-") || payload["modelName"] != id) continue;
      out.push_back(name == "parakeet-model-download-progress" ? payload["status"].get<std::string>() : name);
    }
    return out;
  }
  std::vector<core::Json> progress(const char* id) {
    std::vector<core::Json> out;
    for (const auto& payload : world.sink().payloads("parakeet-model-download-progress")) {
      if (payload["modelName"] == id) out.push_back(payload);
    }
    return out;
  }

  SpeechCommands world;
  std::shared_ptr<ParakeetEngine> engine;
  std::atomic<bool> released{false};

 private:
  static velmora::testing::TestCertificates make_certificates(const fs::path& dir) {
    fs::create_directories(dir);
    return velmora::testing::make_test_certificates(dir, {}, {"127.0.0.1"});
  }
  std::string moved(const std::string& address, const std::string& from) const {
    return address.starts_with(from) ? host_.base_url() + address.substr(from.size()) : address;
  }

  velmora::testing::TestCertificates certificates_;
  models::testing::ModelHost host_;
  network::SecureHttpState http_;
};

}  // namespace velmora::parakeet_engine::testing
