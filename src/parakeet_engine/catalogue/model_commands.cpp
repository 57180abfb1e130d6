/*
 * Turns the engine's functions into command answers: each body fetches what it needs, calls the
 * engine's catalogue functions and puts its own prefix before their error text. Bodies that need
 * the engine go through `engine_reference` and keep the shared pointer until they return, so the
 * engine outlives the call. Two bodies load a model under different rules:
 * `parakeet_validate_model_ready` accepts whatever model is loaded by then, while
 * `parakeet_load_model` insists on the named one and may be refused by a holder. Only the latter
 * sends loading events.
 */
#include "parakeet_engine/catalogue/model_commands.h"

#include <system_error>

#include "core/log.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "parakeet_engine/catalogue/discovery.h"
#include "parakeet_engine/catalogue/download_events.h"
#include "parakeet_engine/catalogue/engine_transcription.h"
#include "parakeet_engine/catalogue/engine_use.h"
#include "parakeet_engine/catalogue/model_lifecycle.h"
#include "parakeet_engine/catalogue/quick_listing.h"
#include "parakeet_engine/log_target.h"

namespace velmora::parakeet_engine {

namespace {

// Starts from an array, so an empty list answers as an empty array and not as null.
core::Json list_json(const std::vector<ParakeetModelInfo>& list) {
  core::Json out = core::Json::array();
  for (const auto& info : list) out.push_back(to_json(info));
  return out;
}

core::Json model_name_payload(const std::string& model_id) {
  core::Json payload = core::Json::object();
  payload["modelName"] = model_id;
  return payload;
}

// An event that cannot be sent is logged and otherwise ignored: the result of the load does not
// depend on it.
void send_loading_event(const core::AppHandle& app, const char* event, const core::Json& payload) {
  if (auto sent = send_event(app, event, payload); !sent) {
    VL_ERROR(kCommandsLogTarget, "Failed to emit {} event: {}", event, sent.error());
  }
}

}  // namespace

std::expected<std::shared_ptr<ParakeetEngine>, std::string> engine_reference() {
  if (auto engine = current_parakeet_engine()) return engine;
  return std::unexpected(std::string(kEngineNotInitialized));
}

std::expected<void, std::string> parakeet_init() { return init_parakeet_engine(); }

std::expected<core::Json, std::string> parakeet_get_available_models() {
  auto engine = engine_reference();
  if (!engine) return std::unexpected(engine.error());
  auto list = discover_parakeet_models(**engine);
  if (!list) return std::unexpected("Failed to discover Parakeet models: " + list.error());
  return list_json(*list);
}

std::expected<core::Json, std::string> parakeet_get_models_quick() {
  auto engine = engine_reference();
  if (!engine) return std::unexpected(engine.error());
  auto list = list_parakeet_models_quick(**engine);
  if (!list) return std::unexpected("Failed to list Parakeet models: " + list.error());
  return list_json(*list);
}

std::expected<std::optional<std::string>, std::string> parakeet_get_current_model() {
  auto engine = engine_reference();
  if (!engine) return std::unexpected(engine.error());
  return get_current_parakeet_model(**engine);
}

std::expected<bool, std::string> parakeet_is_model_loaded() {
  auto engine = engine_reference();
  if (!engine) return std::unexpected(engine.error());
  return is_parakeet_model_loaded(**engine);
}

std::expected<bool, std::string> parakeet_has_available_models() { return has_available_parakeet_models(); }

std::expected<std::string, std::string> parakeet_validate_model_ready() {
  auto engine = engine_reference();
  if (!engine) return std::unexpected(engine.error());
  // These are two separate looks at the engine. Should the model be unloaded between them, the
  // second finds none and the body goes on to choose a model as if none had been loaded.
  if (is_parakeet_model_loaded(**engine)) {
    if (auto loaded = get_current_parakeet_model(**engine)) return *loaded;
  }
  auto list = discover_parakeet_models(**engine);
  if (!list) return std::unexpected("Failed to discover Parakeet models: " + list.error());
  std::optional<std::string> chosen;
  bool any_available = false;
  // Takes the first Available Int8 model, but notes any Available one on the way. With A (Int8,
  // not Available), B (Available, not Int8) and C (Available, Int8) the choice is C; without C,
  // `chosen` stays empty while `any_available` is true, and the second loop picks B.
  for (const auto& info : *list) {
    if (info.status.kind != ParakeetModelStatus::Kind::Available) continue;
    any_available = true;
    if (info.quantization == QuantizationType::Int8) {
      chosen = info.name;
      break;
    }
  }
  if (!any_available) {
    return std::unexpected(
        std::string("No Parakeet models are available. Please download a model to enable fast transcription."));
  }
  // Every catalogue model is Int8; should one not be, the first available one serves.
  if (!chosen) {
    // At least one Available entry exists here, so this loop is sure to set `chosen` and the
    // dereference below it is valid.
    for (const auto& info : *list) {
      if (info.status.kind == ParakeetModelStatus::Kind::Available) {
        chosen = info.name;
        break;
      }
    }
  }
  // A model loaded since the look above (a live start's, held for its recording) is the
  // ready one: nothing is loaded over it.
  auto ready = load_parakeet_model_unless_loaded(**engine, *chosen);
  if (!ready) return std::unexpected("Failed to load Parakeet model " + *chosen + ": " + ready.error());
  // The id that is really loaded, which can differ from `*chosen` when another user's load came
  // first.
  return std::move(*ready);
}

std::expected<std::string, std::string> parakeet_get_models_directory() {
  auto engine = engine_reference();
  if (!engine) return std::unexpected(engine.error());
  return core::lossy_utf8((*engine)->models_dir.native());
}

std::expected<void, std::string> open_parakeet_models_folder(platform::FolderOpener& opener) {
  auto configured = configured_models_dir();
  if (!configured) return std::unexpected(std::string("Parakeet models directory not initialized"));
  const std::filesystem::path folder = *configured / "parakeet";
  std::error_code ec;
  // The status call is made only for `ec`, which the comma operator tests afterwards. A missing
  // folder sets it, and so does one that cannot be reached; in both cases the creation is tried
  // and its error is the one reported.
  if ((void)std::filesystem::status(folder, ec), ec) {
    if (auto made = core::make_private_folders(folder); !made) {
      // The error is an errno number, which the generic category turns into words.
      return std::unexpected("Failed to create directory: " + std::generic_category().message(made.error()));
    }
  }
  // The file manager gets the path's own bytes; the lossy text is only for the log.
  if (auto opened = opener.open_folder(folder); !opened) {
    return std::unexpected("Failed to open folder: " + opened.error());
  }
  VL_INFO(kCommandsLogTarget, "Opened Parakeet models folder: {}", core::lossy_utf8(folder.native()));
  return {};
}

std::expected<void, std::string> parakeet_load_model(const core::AppHandle& app, const std::string& model_id) {
  auto engine = engine_reference();
  if (!engine) return std::unexpected(engine.error());
  // Sent after the engine check and before the load, so a refusal by a holder also shows up as a
  // started load followed by a failed one.
  send_loading_event(app, kLoadingStartedEvent, model_name_payload(model_id));
  // A model that a recording or a batch job holds is not replaced: the load is refused.
  if (auto loaded = load_parakeet_model_unless_used(**engine, model_id); !loaded) {
    std::string message = "Failed to load Parakeet model: " + loaded.error();
    core::Json payload = core::Json::object();
    payload["error"] = message;
    payload["modelName"] = model_id;
    send_loading_event(app, kLoadingFailedEvent, payload);
    // The payload already has its own copy of the text, so the message can be moved out last.
    return std::unexpected(std::move(message));
  }
  send_loading_event(app, kLoadingCompletedEvent, model_name_payload(model_id));
  return {};
}

std::expected<std::string, std::string> parakeet_transcribe_audio(std::vector<float> samples) {
  auto engine = engine_reference();
  if (!engine) return std::unexpected(engine.error());
  // The samples are moved on, which spares a copy of a long recording.
  auto text = transcribe_with_parakeet(**engine, std::move(samples));
  if (!text) return std::unexpected("Parakeet transcription failed: " + text.error());
  return *text;
}

}  // namespace velmora::parakeet_engine
