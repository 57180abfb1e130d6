/*
 * Plays the audio layer in memory: a caller adds endpoints, sets errors, opens streams through the
 * AudioHost interface and then pushes blocks or failures into them by hand. Each opened stream has
 * two sides that share one FakeStream: the InputStream handle given to the code that opened it,
 * and the entry the host keeps in streams(). The handle changes the playing and released flags,
 * and deliver() and fail() obey them. The host's mutex guards its endpoints and records, while
 * each stream's own mutex guards its flags and callbacks.
 */
#include "platform/audio/fake_audio_host.h"

#include <algorithm>

namespace velmora::platform {

// The handle side of a stream. It shares the FakeStream with the host, so the stream's state can
// still be read after the handle is destroyed.
class FakeInputStream final : public InputStream {
 public:
  FakeInputStream(std::shared_ptr<FakeStream> stream, std::optional<std::string> play_error,
                  std::optional<std::string> pause_error)
      : stream_(std::move(stream)), play_error_(std::move(play_error)), pause_error_(std::move(pause_error)) {}

  ~FakeInputStream() override {
    std::lock_guard lock(stream_->mutex_);  // waits for a delivery in progress
    // Once this is set, deliver() and fail() return false without calling back, which keeps the
    // promise that no callback runs after destruction.
    stream_->released_ = true;
    stream_->playing_ = false;
  }

  std::expected<void, std::string> play() override {
    // A configured error is returned on each call and leaves the stream paused.
    if (play_error_) return std::unexpected(*play_error_);
    std::lock_guard lock(stream_->mutex_);
    stream_->playing_ = true;
    return {};
  }

  std::expected<void, std::string> pause() override {
    std::lock_guard lock(stream_->mutex_);
    // Counted before the error check, so failed pauses count too; after a failed one the stream
    // goes on playing.
    stream_->pause_calls_ += 1;
    if (pause_error_) return std::unexpected(*pause_error_);
    stream_->playing_ = false;
    return {};
  }

 private:
  std::shared_ptr<FakeStream> stream_;
  std::optional<std::string> play_error_;
  std::optional<std::string> pause_error_;
};

bool FakeStream::playing() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

bool FakeStream::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

int FakeStream::pause_calls() const {
  std::lock_guard lock(mutex_);
  return pause_calls_;
}

// Runs the data callback on the caller's thread and tells whether it ran. The mutex is held
// throughout, so a handle destroyed on another thread waits for the callback to return. A callback
// should not call into its own stream, as that would take the same mutex again.
bool FakeStream::deliver(SampleFormat format, std::span<const std::byte> bytes) {
  std::lock_guard lock(mutex_);
  if (!playing_ || released_) return false;
  on_data_(SampleBlock{format, bytes});
  return true;
}

// Unlike deliver(), this also reaches a paused stream. True means the stream was not released,
// even when it has no error callback.
bool FakeStream::fail(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (released_) return false;
  if (on_error_) on_error_(text);
  return true;
}

void FakeAudioHost::add(FakeEndpoint endpoint) {
  std::lock_guard lock(mutex_);
  endpoints_.push_back(std::move(endpoint));
}

// Leaves the default ids and the streams already opened alone; a default that names a removed
// endpoint simply finds nothing in default_endpoint().
void FakeAudioHost::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(endpoints_, [&](const FakeEndpoint& e) { return e.endpoint.id == id; });
}

// The id is not checked here, so a default may be set before its endpoint is added.
void FakeAudioHost::set_default(DataFlow flow, std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  (flow == DataFlow::Capture ? default_capture_ : default_render_) = std::move(id);
}

void FakeAudioHost::script_enumeration(EnumerationScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void FakeAudioHost::fail_enumeration(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  enumeration_error_ = std::move(error);
}

std::vector<std::string> FakeAudioHost::build_attempts() const {
  std::lock_guard lock(mutex_);
  return build_attempts_;
}

std::vector<std::shared_ptr<FakeStream>> FakeAudioHost::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::expected<std::vector<Endpoint>, std::string> FakeAudioHost::endpoints() {
  std::lock_guard lock(mutex_);
  // Numbers each enumeration, including those that fail, so a script can answer differently from
  // call to call.
  const std::size_t call = enumeration_calls_++;
  if (script_) {
    // The script comes first, even before a configured error; an empty answer falls through to the
    // normal listing. It runs with the host's mutex held, so it should not call the host.
    if (auto scripted = script_(call)) return *scripted;
  }
  if (enumeration_error_) return std::unexpected(*enumeration_error_);
  std::vector<Endpoint> out;
  for (const auto& e : endpoints_) out.push_back(e.endpoint);
  return out;
}

std::optional<Endpoint> FakeAudioHost::default_endpoint(DataFlow flow) {
  std::lock_guard lock(mutex_);
  const auto& id = flow == DataFlow::Capture ? default_capture_ : default_render_;
  if (!id) return std::nullopt;
  for (const auto& e : endpoints_) {
    // The flow must match too: a capturing endpoint set as the rendering default is not returned.
    if (e.endpoint.id == *id && e.endpoint.flow == flow) return e.endpoint;
  }
  return std::nullopt;
}

// The caller must hold mutex_ and keep holding it while using the pointer, which points into
// endpoints_ and can dangle after an add or remove. Only the id is compared, and the first match
// wins.
const FakeEndpoint* FakeAudioHost::find_locked(const Endpoint& endpoint) const {
  auto it = std::find_if(endpoints_.begin(), endpoints_.end(),
                         [&](const FakeEndpoint& e) { return e.endpoint.id == endpoint.id; });
  return it == endpoints_.end() ? nullptr : &*it;
}

std::expected<StreamConfig, std::string> FakeAudioHost::default_config(const Endpoint& endpoint) {
  std::lock_guard lock(mutex_);
  const FakeEndpoint* e = find_locked(endpoint);
  if (!e) return std::unexpected("no such endpoint: " + endpoint.id);
  return e->default_config;
}

std::expected<std::vector<ConfigRange>, std::string> FakeAudioHost::supported_configs(const Endpoint& endpoint) {
  std::lock_guard lock(mutex_);
  const FakeEndpoint* e = find_locked(endpoint);
  if (!e) return std::unexpected("no such endpoint: " + endpoint.id);
  return e->ranges;
}

std::expected<std::unique_ptr<InputStream>, std::string> FakeAudioHost::build_input_stream(const Endpoint& endpoint,
                                                                                           const StreamConfig& config,
                                                                                           DataCallback on_data,
                                                                                           ErrorCallback on_error) {
  std::lock_guard lock(mutex_);
  // Recorded before the checks, so attempts on unknown or failing endpoints show up as well.
  build_attempts_.push_back(endpoint.id);
  const FakeEndpoint* e = find_locked(endpoint);
  if (!e) return std::unexpected("no such endpoint: " + endpoint.id);
  if (e->build_error) return std::unexpected(*e->build_error);
  // The configuration is stored without comparing it to the endpoint's ranges.
  auto stream = std::make_shared<FakeStream>(endpoint, config, std::move(on_data), std::move(on_error));
  streams_.push_back(stream);
  // The handle gets its own copies of the play and pause errors, so removing the endpoint later
  // does not affect an open stream.
  return std::unique_ptr<InputStream>(new FakeInputStream(stream, e->play_error, e->pause_error));
}

}  // namespace velmora::platform
