/*
 * Runs a model download on an Ollama server and turns the reply, a stream of JSON lines, into
 * progress, completion and error events. A pull checks the endpoint and prepares the client, then
 * claims the model's name in a process-wide set, sends the request, and feeds each finished line
 * to `PullProgress`. The claim is what keeps two pulls of one name from overlapping. It is given
 * back before a completion or error event goes out, so a listener that reacts by starting the pull
 * again is not refused.
 */
#include "ollama/ollama.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "core/log.h"
#include "core/unicode.h"
#include "ollama/endpoint.h"

namespace velmora::ollama {
namespace {

constexpr const char* kModelPullTarget = "app_lib::ollama::ollama";
// Bytes received and not yet cut into lines.
constexpr std::size_t kPendingLimit = 1'048'576;

// `mutex` guards `names`: claiming and releasing take it exclusively, while `downloading_models`
// shares it to copy the set.
struct DownloadingModels {
  std::shared_mutex mutex;
  std::set<std::string> names;
};

// Never destroyed, so that a pull still running while the process ends finds it.
DownloadingModels& DOWNLOADING_MODELS = *new DownloadingModels();

// A model name held in `DOWNLOADING_MODELS`: taken by `claim`, given back by `release`
// or, on every other way out, when the holder ends.
class DownloadClaim {
 public:
  // Testing for the name and taking it are one `insert` under the exclusive lock, so of two
  // simultaneous pulls exactly one gets the claim. Names are compared as plain text: "llama3" and
  // "llama3:latest" are two entries and can run side by side.
  static std::optional<DownloadClaim> claim(const std::string& name) {
    std::unique_lock lock(DOWNLOADING_MODELS.mutex);
    if (!DOWNLOADING_MODELS.names.insert(name).second) return std::nullopt;
    return DownloadClaim(name);
  }
  DownloadClaim(DownloadClaim&& other) noexcept : name_(std::move(other.name_)), held_(other.held_) {
    // The moved-from object must stop holding the name. `claim` returns through a temporary that
    // ends while the lock is still held; if it still held the name, its destructor would lock the
    // same mutex again and then erase the new claim.
    other.held_ = false;
  }
  DownloadClaim(const DownloadClaim&) = delete;
  DownloadClaim& operator=(const DownloadClaim&) = delete;
  DownloadClaim& operator=(DownloadClaim&&) = delete;
  ~DownloadClaim() { release(); }

  void release() {
    // Makes a second call harmless. After an early `release` another pull may already have claimed
    // the same name, and the destructor must not erase that pull's entry.
    if (!held_) return;
    held_ = false;
    std::unique_lock lock(DOWNLOADING_MODELS.mutex);
    DOWNLOADING_MODELS.names.erase(name_);
  }

 private:
  explicit DownloadClaim(std::string name) : name_(std::move(name)) {}
  std::string name_;
  bool held_ = true;
};

// A non-negative JSON integer member (1000.0 and "1000" do not count).
std::optional<std::uint64_t> unsigned_member(const core::Json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// What one pull keeps between lines.
class PullProgress {
 public:
  // Keeps references to the name and the sink, so both must outlive this object.
  PullProgress(const std::string& model_name, core::EventSink& events) : model_name_(model_name), events_(events) {}

  // Reads one line of the stream; an error text when the line reports a failure.
  std::optional<std::string> read_line(std::string_view raw) {
    const std::string decoded = core::lossy_utf8(raw);
    // Trimming also removes the carriage return of a CRLF line end. `line` is a view into
    // `decoded`, which must therefore stay alive until parsing is done.
    const std::string_view line = core::trim_unicode_white_space(decoded);
    if (line.empty()) return std::nullopt;
    auto value = core::parse_json(line, core::JsonReadOptions{.reject_duplicate_keys = false});
    if (!value) return std::nullopt;  // not JSON: skipped
    auto completed = unsigned_member(*value, "completed");
    auto total = unsigned_member(*value, "total");
    // A zero total is passed over to avoid dividing by it; status lines without both numbers send
    // no progress either.
    if (completed && total && *total != 0) {
      double percent = static_cast<double>(*completed) / static_cast<double>(*total) * 100.0;
      // The fraction is cut off, not rounded: 999 of 1000 gives 99.9 and is reported as 99.
      // Clamping before the cast keeps odd counts in range: 3 of 1 would be 300 and becomes 255.
      const auto progress = static_cast<int>(std::clamp(percent, 0.0, 255.0));
      // Many lines fall on the same whole percent, and only a change is sent. The value may also
      // go down, for instance from 100 to 0 when later lines count towards another total.
      if (progress != last_progress_) {
        VL_INFO(kModelPullTarget, "Ollama download progress for {}: {}%", model_name_, progress);
        core::Json payload = core::Json::object();
        payload["modelName"] = model_name_;
        payload["progress"] = progress;
        (void)events_.emit(OLLAMA_PROGRESS_EVENT, payload);
        last_progress_ = progress;
      }
    }
    // Looked at after the progress, so a line with both counts and an error can send a progress
    // event before the pull fails. An "error" that is not a string is ignored.
    if (value->is_object()) {
      if (auto error = value->find("error"); error != value->end() && error->is_string()) {
        return "Ollama error: " + error->get<std::string>();
      }
    }
    return std::nullopt;
  }

 private:
  const std::string& model_name_;
  core::EventSink& events_;
  // Starting at 0 means that a pull's opening 0% is not reported; the first event comes with 1% or
  // more.
  int last_progress_ = 0;
};

// The result of `emit` is dropped, so a failed delivery does not change what the pull returns.
void send_error_event(core::EventSink& events, const std::string& model_name, const std::string& text) {
  core::Json payload = core::Json::object();
  payload["modelName"] = model_name;
  payload["error"] = text;
  (void)events.emit(OLLAMA_ERROR_EVENT, payload);
}

}  // namespace

std::set<std::string> downloading_models() {
  // The set is copied under the lock, so the caller gets a snapshot that may be out of date as
  // soon as it is returned.
  std::shared_lock lock(DOWNLOADING_MODELS.mutex);
  return DOWNLOADING_MODELS.names;
}

std::expected<void, std::string> pull_ollama_model(const std::string& model_name,
                                                   const std::optional<std::string>& endpoint,
                                                   core::EventSink& events, const OllamaOptions& options) {
  // The endpoint and client are settled before the name is claimed, so a refused endpoint never
  // shows up in `downloading_models`.
  auto base = network::validate_base_endpoint(base_endpoint_text(endpoint, options, true), true);
  if (!base) return std::unexpected(network::network_error_message(base.error()));
  const network::Url url = network::join_endpoint_path(*base, "api/pull");
  auto pinned = ollama_client_for(url, options, options.stop);
  if (!pinned) return std::unexpected(network::network_error_message(pinned.error()));

  auto claim = DownloadClaim::claim(model_name);
  if (!claim) {
    VL_WARN(kModelPullTarget, "Model {} is already being downloaded, ignoring duplicate request", model_name);
    return std::unexpected(fmt::format("Model {} is already being downloaded", model_name));
  }
  VL_INFO(kModelPullTarget, "Started download tracking for model: {}", model_name);

  core::Json body = core::Json::object();
  body["name"] = model_name;
  body["stream"] = true;
  auto response = pinned->client.request("POST", pinned->url)
                      .header("Content-Type", "application/json")
                      .body(core::dump_json(body))
                      .timeout(options.pull_timeout)
                      .send(options.stop);
  // No usable response arrived. These failures are returned without an error event, and the claim
  // ends with the function.
  if (!response) {
    switch (response.error().transport) {
      case network::TransportFailure::Timeout:
        return std::unexpected(fmt::format(
            "Download timed out. The model may be large, please try using the Ollama CLI: ollama pull {}", model_name));
      case network::TransportFailure::Connect:
        return std::unexpected("Cannot connect to the configured Ollama server.");
      default:
        return std::unexpected("Failed to download the Ollama model.");
    }
  }
  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    claim->release();
    send_error_event(events, model_name, fmt::format("Ollama returned HTTP {}", network::status_text(status)));
    return std::unexpected(fmt::format("Failed to pull model (HTTP {})", network::status_text(status)));
  }

  // Raw bytes are cut at line feeds and each line is decoded whole, so that a character
  // split across two chunks arrives intact.
  PullProgress progress(model_name, events);
  std::string pending;
  while (true) {
    auto chunk = response->next_chunk(std::nullopt, options.stop);
    if (!chunk) {
      const std::string text = "Failed to read stream: " + chunk.error().detail;
      // Given back before anyone hears of the failure, so that a retry is accepted at once.
      claim->release();
      send_error_event(events, model_name, text);
      return std::unexpected(text);
    }
    if (!*chunk) break;
    pending += **chunk;
    // Tested before the lines are cut, so the limit covers the unfinished rest plus the whole new
    // chunk, even when that chunk contains line feeds.
    if (pending.size() > kPendingLimit) {
      return std::unexpected("Ollama progress response exceeded the safety limit");
    }
    std::size_t start = 0;
    // With `{"a":1}`, a line feed and `{"b"` pending, the feed is found at 7, bytes 0 to 6 are
    // read as a line and `start` becomes 8. The erase after the loop then leaves `{"b"` for the
    // next chunk to complete.
    for (std::size_t lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n', start)) {
      auto failure = progress.read_line(std::string_view(pending).substr(start, lf - start));
      start = lf + 1;
      if (failure) {
        claim->release();
        send_error_event(events, model_name, *failure);
        return std::unexpected(std::move(*failure));
      }
    }
    pending.erase(0, start);
  }

  // Bytes after the last line feed are not a line.
  claim->release();
  VL_INFO(kModelPullTarget, "Removed {} from downloading set", model_name);
  core::Json payload = core::Json::object();
  payload["modelName"] = model_name;
  (void)events.emit(OLLAMA_COMPLETE_EVENT, payload);
  VL_INFO(kModelPullTarget, "Ollama model {} downloaded successfully", model_name);
  return {};
}

}  // namespace velmora::ollama
