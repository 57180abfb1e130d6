/*
 * Lets a test steer the back end through commands. `TesthostHolds` is the shared state: the
 * command handlers and the audio host wrapper use the same object, one side waiting in `hold`
 * while another thread calls `release`. Its mutex guards the counts, the armed flag and the write
 * holds. The remaining commands queue answers for the fake desktop facilities, read back what
 * those recorded, or call the program's own event and summary functions.
 */
#include "app/testhost_commands.h"

#include "network/secure_http.h"
#include "summary/llm_client.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora::app {

std::expected<void, std::string> TesthostHolds::hold(core::EventSink& events) {
  std::unique_lock lock(mutex_);
  // The wait is for a change of this number, not for a flag. If `releases_` is 3 here, the next
  // release makes it 4 and this call leaves, while a call that enters after that release remembers
  // 4 and stays, even if the first has not woken yet.
  const std::size_t release = releases_;
  ++held_;
  // Under the lock, so that the counts arrive in order.
  auto emitted = events.emit("testhost-held", core::Json{{"held", held_}});
  // Waiting gives up the mutex, so further calls can be held and `release` can get in. The
  // condition is checked again at each wake-up, so a spurious one does not end the hold. A failed
  // event does not shorten the wait; its error is returned afterwards.
  released_.wait(lock, [&] { return releases_ != release; });
  return emitted;
}

std::size_t TesthostHolds::release() {
  std::size_t let_go = 0;
  // Declared outside the locked block so that the write holds are destroyed on return, after the
  // mutex is free and the waiters are notified. They are not counted in the answer: two held calls
  // and one held write give 2.
  std::vector<std::unique_ptr<core::WriteTurnHold>> writes;
  {
    std::lock_guard lock(mutex_);
    let_go = held_;
    // Reset here and not by the waiters as they wake, so a hold that begins right after the
    // release counts from 1 again.
    held_ = 0;
    ++releases_;
    stream_opens_ = false;
    writes = std::move(write_holds_);
  }
  released_.notify_all();
  return let_go;
}

void TesthostHolds::hold_writes(const std::filesystem::path& path) {
  // Taken outside the lock: it waits while a write of the path is under way.
  auto hold = std::make_unique<core::WriteTurnHold>(path);
  // A release that ran before this point did not see the new hold, which then lasts until the
  // following one.
  std::lock_guard lock(mutex_);
  write_holds_.push_back(std::move(hold));
}

void TesthostHolds::hold_stream_opens() {
  std::lock_guard lock(mutex_);
  // Stays set once a stream has waited, so streams opened one after another are each held until a
  // release clears it.
  stream_opens_ = true;
}

bool TesthostHolds::stream_opens_held() {
  std::lock_guard lock(mutex_);
  return stream_opens_;
}

namespace {

// Passes each call on to `inner_` unchanged; only `build_input_stream` may wait first.
class HoldingAudioHost final : public platform::AudioHost {
 public:
  HoldingAudioHost(std::shared_ptr<platform::AudioHost> inner, std::shared_ptr<TesthostHolds> holds,
                   std::shared_ptr<core::EventSink> events)
      : inner_(std::move(inner)), holds_(std::move(holds)), events_(std::move(events)) {}

  std::expected<std::vector<platform::Endpoint>, std::string> endpoints() override { return inner_->endpoints(); }
  std::optional<platform::Endpoint> default_endpoint(platform::DataFlow flow) override {
    return inner_->default_endpoint(flow);
  }
  std::expected<platform::StreamConfig, std::string> default_config(const platform::Endpoint& endpoint) override {
    return inner_->default_config(endpoint);
  }
  std::expected<std::vector<platform::ConfigRange>, std::string> supported_configs(
      const platform::Endpoint& endpoint) override {
    return inner_->supported_configs(endpoint);
  }
  std::expected<std::unique_ptr<platform::InputStream>, std::string> build_input_stream(
      const platform::Endpoint& endpoint, const platform::StreamConfig& config, platform::DataCallback on_data,
      platform::ErrorCallback on_error) override {
    // Waits on the caller's thread before `inner_` is asked, so the stream does not exist yet
    // during the hold. A failure to send the event is dropped: the stream opens regardless, and
    // the caller gets the inner host's result.
    if (holds_->stream_opens_held()) (void)holds_->hold(*events_);
    return inner_->build_input_stream(endpoint, config, std::move(on_data), std::move(on_error));
  }

 private:
  std::shared_ptr<platform::AudioHost> inner_;
  std::shared_ptr<TesthostHolds> holds_;
  std::shared_ptr<core::EventSink> events_;
};

}  // namespace

std::shared_ptr<platform::AudioHost> holding_audio_host(std::shared_ptr<platform::AudioHost> inner,
                                                        std::shared_ptr<TesthostHolds> holds,
                                                        std::shared_ptr<core::EventSink> events) {
  return std::make_shared<HoldingAudioHost>(std::move(inner), std::move(holds), std::move(events));
}

// The handlers capture copies of the shared pointers, so they keep the fakes alive without the
// `fakes` struct. The argument descriptors after each handler stand in the order of its
// parameters.
void register_testhost_commands(commands::CommandTable& table, const TesthostFakes& fakes) {
  using namespace commands;
  table.task(
      "testhost_emit_event",
      [](core::AppHandle& app, const std::string& event, const std::optional<core::Json>& payload,
         const std::optional<std::string>& window) -> std::expected<void, std::string> {
        core::Json value = payload.value_or(core::Json());
        return window ? app.events->emit_to(*window, event, value) : app.events->emit(event, value);
      },
      app_handle(), arg<std::string>("event"), optional_arg<core::Json>("payload"), optional_arg<std::string>("window"));
  table.task(
      "testhost_sleep",
      [](std::uint32_t ms) {
        // Blocks the thread that runs the handler for the whole time.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return ms;
      },
      arg<std::uint32_t>("ms"));
  table.task(
      "testhost_hold", [holds = fakes.holds](core::AppHandle& app) { return holds->hold(*app.events); },
      app_handle());
  table.task("testhost_hold_stream_opens", [holds = fakes.holds] { holds->hold_stream_opens(); });
  table.task(
      "testhost_hold_writes", [holds = fakes.holds](const std::string& path) { holds->hold_writes(path); },
      arg<std::string>("path"));
  table.task("testhost_release", [holds = fakes.holds] { return holds->release(); });
  table.task(
      "testhost_queue_file_dialog_answer",
      [dialog = fakes.file_dialog](const std::optional<std::string>& path,
                                   const std::optional<std::vector<std::string>>& paths) {
        // Tests whether `paths` was given, not whether it has entries, so an empty list is queued
        // as a list and does not fall back to `path`. With `path` "/a" and `paths` ["/b"], only
        // "/b" is queued.
        if (paths) {
          dialog->push_answers(std::vector<std::filesystem::path>(paths->begin(), paths->end()));
        } else {
          dialog->push_answer(path ? std::optional<std::filesystem::path>(*path) : std::nullopt);
        }
      },
      optional_arg<std::string>("path"), optional_arg<std::vector<std::string>>("paths"));
  table.task(
      "testhost_generate_summary",
      [](const std::string& provider_id, const std::string& model, const std::optional<std::string>& api_key,
         const std::string& system_prompt, const std::string& user_prompt) -> std::expected<std::string, std::string> {
        // Checked first, so an unknown provider fails before a client is fetched or a request
        // made.
        auto provider = summary::parse_llm_provider(provider_id);
        if (!provider) return std::unexpected(provider.error());
        auto client = network::shared_http_client();
        if (!client) return std::unexpected(network::network_error_message(client.error()));
        summary::LlmConnection connection{.client = *client,
                                          .provider = *provider,
                                          .model_name = model,
                                          .api_key = api_key.value_or("")};
        auto reply =
            summary::generate_summary(connection, system_prompt, user_prompt, {}, summary::default_llm_services());
        // The command's error is plain text, so only the message of the client's error is kept.
        if (!reply) return std::unexpected(std::move(reply.error().message));
        return std::move(*reply);
      },
      arg<std::string>("provider"), arg<std::string>("model"), optional_arg<std::string>("apiKey"),
      arg<std::string>("systemPrompt"), arg<std::string>("userPrompt"));
  table.task("testhost_opened_folders", [opener = fakes.folder_opener] {
    std::vector<std::string> folders;
    // Converted one by one, since the command answers texts and not paths.
    for (const auto& folder : opener->opened()) folders.push_back(folder.string());
    return folders;
  });
  table.task("testhost_opened_urls", [opener = fakes.url_opener] { return opener->opened(); });
}

}  // namespace velmora::app
