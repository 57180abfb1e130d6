/*
 * Builds the JSON objects that report model downloads and imports, and hands events to the app's
 * transport. An import turns its byte counts into a download report first, so pages read one shape
 * for both. The status text comes from the percentage alone, which is why an import's scale ends
 * at 99.
 */
#include "parakeet_engine/catalogue/download_events.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::parakeet_engine {

core::Json download_progress_payload(std::string_view model_id, const ParakeetDownloadProgress& progress) {
  core::Json payload = core::Json::object();
  payload["downloaded_bytes"] = progress.downloaded_bytes;
  payload["downloaded_mb"] = progress.downloaded_mb;
  payload["modelName"] = std::string(model_id);
  payload["progress"] = progress.progress;
  payload["speed_mbps"] = progress.speed_mbps;
  // Any value other than exactly 100 counts as still downloading, so rounding up to 100 early
  // would announce completion too soon.
  payload["status"] = progress.progress == 100 ? "completed" : "downloading";
  payload["total_bytes"] = progress.total_bytes;
  payload["total_mb"] = progress.total_mb;
  return payload;
}

core::Json download_cancelled_payload(std::string_view model_id) {
  core::Json payload = core::Json::object();
  payload["modelName"] = std::string(model_id);
  payload["progress"] = 0;
  payload["status"] = "cancelled";
  return payload;
}

core::Json download_complete_payload(std::string_view model_id) {
  core::Json payload = core::Json::object();
  payload["modelName"] = std::string(model_id);
  return payload;
}

core::Json download_error_payload(std::string_view model_id, std::string_view error) {
  core::Json payload = core::Json::object();
  payload["error"] = std::string(error);
  payload["modelName"] = std::string(model_id);
  return payload;
}

ParakeetDownloadProgress import_progress(std::uint64_t copied, std::uint64_t total) {
  // 50 of 200 bytes give 24.75, reported as 24; 200 of 200 give 99. An empty import divides 0 by 1
  // and reports 0.
  double share = static_cast<double>(copied) / static_cast<double>(std::max<std::uint64_t>(total, 1)) * 99.0;
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  ParakeetDownloadProgress p;
  p.downloaded_bytes = copied;
  p.total_bytes = total;
  p.downloaded_mb = static_cast<double>(copied) / kBytesPerMib;
  p.total_mb = static_cast<double>(total) / kBytesPerMib;
  p.speed_mbps = 0;
  // The clamp must come before the cast, because converting a double outside the integer's range
  // is undefined; a `copied` far above `total` could produce one.
  p.progress = static_cast<std::uint32_t>(std::trunc(std::clamp(share, 0.0, kMax)));
  return p;
}

void emit_parakeet_import_progress(const core::AppHandle& app, std::string_view model_id, std::uint64_t copied,
                                   std::uint64_t total) {
  (void)send_event(app, kDownloadProgressEvent, download_progress_payload(model_id, import_progress(copied, total)));
}

std::expected<void, std::string> send_event(const core::AppHandle& app, std::string_view event,
                                            const core::Json& payload) {
  // Without a transport the caller gets an error to log or ignore, and nothing is dereferenced.
  if (!app.events) return std::unexpected(std::string("no event transport"));
  return app.events->emit(event, payload);
}

}  // namespace velmora::parakeet_engine
