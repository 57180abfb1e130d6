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
namespace {

// The calls that `testhost_hold` keeps waiting until `testhost_release`.
struct HeldCalls {
  std::mutex mutex;
  std::condition_variable released;
  std::size_t held = 0;
  std::size_t releases = 0;
};

}  // namespace

void register_testhost_commands(commands::CommandTable& table, const TesthostFakes& fakes) {
  using namespace commands;
  auto holds = std::make_shared<HeldCalls>();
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
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return ms;
      },
      arg<std::uint32_t>("ms"));
  table.task(
      "testhost_hold",
      [holds](core::AppHandle& app) -> std::expected<void, std::string> {
        std::unique_lock lock(holds->mutex);
        const std::size_t release = holds->releases;
        ++holds->held;
        // Under the lock, so that the counts arrive in order.
        auto emitted = app.events->emit("testhost-held", core::Json{{"held", holds->held}});
        holds->released.wait(lock, [&] { return holds->releases != release; });
        return emitted;
      },
      app_handle());
  table.task("testhost_release", [holds] {
    std::size_t let_go = 0;
    {
      std::lock_guard lock(holds->mutex);
      let_go = holds->held;
      holds->held = 0;
      ++holds->releases;
    }
    holds->released.notify_all();
    return let_go;
  });
  table.task(
      "testhost_queue_file_dialog_answer",
      [dialog = fakes.file_dialog](const std::optional<std::string>& path,
                                   const std::optional<std::vector<std::string>>& paths) {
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
        auto provider = summary::parse_llm_provider(provider_id);
        if (!provider) return std::unexpected(provider.error());
        auto client = network::shared_http_client();
        if (!client) return std::unexpected(network::network_error_message(client.error()));
        summary::LlmConnection connection{.client = *client,
                                          .provider = *provider,
                                          .model_name = model,
                                          .api_key = api_key.value_or("")};
        return summary::generate_summary(connection, system_prompt, user_prompt, {},
                                         summary::default_llm_services());
      },
      arg<std::string>("provider"), arg<std::string>("model"), optional_arg<std::string>("apiKey"),
      arg<std::string>("systemPrompt"), arg<std::string>("userPrompt"));
  table.task("testhost_opened_folders", [opener = fakes.folder_opener] {
    std::vector<std::string> folders;
    for (const auto& folder : opener->opened()) folders.push_back(folder.string());
    return folders;
  });
  table.task("testhost_opened_urls", [opener = fakes.url_opener] { return opener->opened(); });
}

}  // namespace velmora::app
