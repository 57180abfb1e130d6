/*
 * Turns captured chunks into mixed windows on a single thread. `run` takes chunks from the capture
 * channel and passes audio to `handle_chunk`, which queues the samples, or holds them until
 * `place` finds their spot, then calls `make_window` for as long as `can_mix` allows. A window
 * goes to the detector first and to the saver second, because saving gives the mix buffer away.
 * Positions are measured from `timeline_samples_`, the samples mixed so far, plus what a queue
 * still holds. When the channel closes, the queued rest is mixed before the detector's last flush.
 */
#include "audio/pipeline/pipeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/log.h"
#include "core/thread.h"

namespace velmora::audio {
namespace {

constexpr const char* kPipelineTarget = "app_lib::audio::pipeline";
constexpr auto kReceiveWait = std::chrono::milliseconds(50);
// Serves two counters: the performance record by chunks received and the queue status line by the
// mixer's own counter.
constexpr std::uint64_t kLogEveryChunks = 200;
constexpr auto kLogEvery = std::chrono::seconds(60);
constexpr std::size_t kInitialPoolBuffers = 3;

// Clamped at 0 before the cast, since a negative count would turn into a huge unsigned one.
std::uint64_t micros_since(std::chrono::steady_clock::time_point t0) {
  const auto d = std::chrono::steady_clock::now() - t0;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::microseconds>(d).count()));
}

// The total is in microseconds and the result in milliseconds: 6,000 us over 4 calls gives 1.5. A
// count of 0 gives 0 instead of dividing by it.
double average_ms(unsigned __int128 total_us, std::uint64_t count) {
  return count == 0 ? 0.0 : static_cast<double>(total_us) / static_cast<double>(count) / 1000.0;
}

}  // namespace

// The thread held so far is detached first, because assigning over a joinable std::jthread would
// request its stop and join it, blocking the caller until that pipeline ends.
PipelineTask& PipelineTask::operator=(PipelineTask&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

PipelineTask::~PipelineTask() {
  // Released without being cancelled: the pipeline still owns everything it uses.
  if (thread_.joinable()) thread_.detach();
}

void PipelineTask::join() {
  if (thread_.joinable()) thread_.join();
}

void AudioPipeline::TimeFigures::add(std::uint64_t us) {
  total_us += us;
  max_us = std::max(max_us, us);
  ++count;
}

// Members are initialised in the order the class declares them, so `last_performance_log_` reads
// the clock through `in.state` before `state_` moves that pointer away. Moving `state_` further up
// in the class would leave a null pointer to read.
AudioPipeline::AudioPipeline(AudioPipelineInputs in)
    : vad_(std::move(in.vad)),
      last_performance_log_(in.state->clock().steady_now()),
      mixer_(in.mic_available, in.system_available),
      metrics_(std::move(in.metrics)),
      capture_(std::move(in.capture)),
      state_(std::move(in.state)),
      dispatcher_(std::move(in.transcription_sender)),
      saver_sender_(std::move(in.saver_sender)),
      buffer_return_(std::move(in.buffer_return)),
      sample_rate_(in.sample_rate) {
  // Kept apart from the mixer's flags, which `end_source` and `start_source` switch during the
  // recording; these two stay as the recording was set up.
  configured_[static_cast<std::size_t>(DeviceType::Microphone)] = mixer_.mic_available;
  configured_[static_cast<std::size_t>(DeviceType::System)] = mixer_.system_available;
  mix_buffer_.reserve(mixer_.window_size);
  buffer_pool_.reserve(kInitialPoolBuffers);
  for (std::size_t i = 0; i < kInitialPoolBuffers; ++i) {
    buffer_pool_.emplace_back().reserve(mixer_.window_size);
  }
}

void AudioPipeline::run(AudioPipeline p) {
  VL_INFO(kPipelineTarget, "VAD-driven audio pipeline started - segments sent in real-time based on speech detection");
  for (;;) {
    auto received = p.capture_.recv_for(kReceiveWait);
    if (!received) {
      // Only a closed channel ends the loop; any other error counts as a quiet wait.
      if (received.error() == core::RecvError::Closed) break;
      // Nothing within 50 ms: silence follows the clock (only now, when no chunk that
      // could end it is waiting), then wait again.
      p.keep_timeline();
      continue;
    }
    AudioChunk& chunk = *received;
    if (chunk.mark == StreamMark::Ended) {
      p.end_source(chunk.device_type);
    } else if (chunk.mark == StreamMark::Started) {
      p.start_source(chunk.device_type);
    } else if (is_flush_signal(chunk.chunk_id)) {
      // Flush ids count down from the largest 64-bit value, so the largest itself is logged as #0
      // and the one below it as #1.
      VL_INFO(kPipelineTarget, "📥 Received FLUSH signal #{} - flushing VAD processor",
              std::numeric_limits<std::uint64_t>::max() - chunk.chunk_id);
      p.flush_vad();
      continue;
    } else {
      p.handle_chunk(chunk);
    }
  }
  VL_INFO(kPipelineTarget, "Audio pipeline: sender closed after processing {} chunks", p.chunks_received_);
  // The order matters: the last windows have to pass through the detector before its final flush,
  // or their speech would miss the final segments. The performance record comes last so that it
  // counts them.
  p.mix_what_is_left();
  p.flush_vad();
  p.log_performance();
  VL_INFO(kPipelineTarget, "VAD-driven audio pipeline ended");
}

PipelineTask AudioPipeline::spawn(AudioPipeline pipeline) {
  auto holder = std::make_shared<AudioPipeline>(std::move(pipeline));
  return PipelineTask(core::start_thread("audio-pipeline", [holder](std::stop_token) {
    // Moved out so that the pipeline, and with it its senders, is released when run returns.
    run(std::move(*holder));
  }));
}

// With windows of 2,400 samples at 48 kHz, a delivering source needs 2,400 queued samples, or
// 2,400 + 9,600 = 12,000 while the other one is awaited. With no source delivering this is false,
// and silence comes from `keep_timeline` instead.
bool AudioPipeline::can_mix() const {
  // Only the sources that deliver hold a window back, each until it has a window's worth.
  // While another source is awaited they keep the placement lag besides, so that its
  // first audio can still land where it began.
  const RingMixer& m = mixer_;
  const std::size_t queued[2] = {m.mic_queue.size(), m.system_queue.size()};
  const bool taking_part[2] = {m.mic_available, m.system_available};
  std::size_t needed = m.window_size;
  for (std::size_t s = 0; s < 2; ++s) {
    // Taking part without delivering means awaited. The higher threshold then applies to whichever
    // source does deliver.
    if (taking_part[s] && !delivering_[s]) needed = m.window_size + placement_lag_samples();
  }
  bool any = false;
  bool all = true;
  for (std::size_t s = 0; s < 2; ++s) {
    if (!taking_part[s] || !delivering_[s]) continue;
    any = true;
    all = all && queued[s] >= needed;
  }
  if (any && all) return true;
  // A source that delivers but has fallen this far behind the other is given up on for
  // the window.
  const bool both = taking_part[0] && delivering_[0] && taking_part[1] && delivering_[1];
  // The comparison must include equality: `handle_chunk` trims an overfull queue to exactly
  // `max_queue` before asking, and that queue must still force a window.
  return both && (queued[0] >= m.max_queue || queued[1] >= m.max_queue);
}

std::size_t AudioPipeline::placement_lag_samples() const {
  return static_cast<std::size_t>(kPlacementLagSeconds * static_cast<double>(sample_rate_));
}

std::size_t AudioPipeline::settle_samples() const {
  return static_cast<std::size_t>(kSettleSeconds * static_cast<double>(sample_rate_));
}

void AudioPipeline::handle_chunk(AudioChunk& chunk) {
  ++chunks_received_;
  send_metrics(chunk);

  const auto now = state_->clock().steady_now();
  if (chunks_received_ % kLogEveryChunks == 0 || now - last_performance_log_ >= kLogEvery) {
    log_performance();
    last_performance_log_ = now;
  }

  // Before the recording has an elapsed time there is nothing to measure. A chunk stamped 12.000 s
  // and handled at 12.030 s adds 30,000 us; a stamp ahead of the clock counts as 0.
  if (auto elapsed = state_->elapsed_seconds()) {
    const double lag_us = std::max(0.0, *elapsed - chunk.timestamp) * 1e6;
    capture_latency_.add(static_cast<std::uint64_t>(lag_us));
  }

  RingMixer& m = mixer_;
  if (++m.status_counter % kLogEveryChunks == 0) {
    VL_DEBUG(kPipelineTarget, "📊 Ring buffer status: mic={} samples, sys={} samples (max={})", m.mic_queue.size(),
             m.system_queue.size(), m.max_queue);
  }

  last_chunk_timestamp_ = chunk.timestamp;
  const auto source = static_cast<std::size_t>(chunk.device_type);
  const double arrival = arrival_of(chunk);
  // Set before `place` can run below, which starts the source's new anchor from this time.
  last_audio_end_[source] = arrival;
  if (configured_[source] && !delivering_[source]) {
    // A new stream's first audio is held until its chunks tell where it began.
    starts_[source].note(chunk.samples.size(), arrival, sample_rate_);
    unplaced_[source].insert(unplaced_[source].end(), chunk.samples.begin(), chunk.samples.end());
    // At 48 kHz this is reached with 2,400 held samples. Until then they are in no queue, so
    // `can_mix` does not see them.
    if (unplaced_[source].size() >= settle_samples()) place(chunk.device_type);
  } else {
    SampleQueue& queue = queue_of(chunk.device_type);
    queue.push_back(chunk.samples);
    // Pairs the timeline position of the queue's end with the time its last samples came: 96,000
    // samples mixed and 2,400 queued give position 98,400.
    anchors_[source].note(static_cast<double>(timeline_samples_ + queue.size()), arrival, sample_rate_);
  }

  // Trimming comes before mixing, so a window starts with the oldest samples that are kept. With a
  // limit of 19,200 samples, a queue of 20,000 loses its first 800.
  if (m.mic_queue.size() > m.max_queue) {
    const std::size_t excess = m.mic_queue.size() - m.max_queue;
    m.mic_dropped += excess;
    VL_WARN(kPipelineTarget, "⚠️ Microphone buffer overflow: {} > {} samples, dropping oldest {} samples",
            m.mic_queue.size(), m.max_queue, excess);
    m.mic_queue.drop_front(excess);
  }
  if (m.system_queue.size() > m.max_queue) {
    const std::size_t excess = m.system_queue.size() - m.max_queue;
    m.system_dropped += excess;
    VL_ERROR(kPipelineTarget,
             "🔴 SYSTEM AUDIO BUFFER OVERFLOW: {} > {} samples, dropping {} samples - THIS CAUSES DISTORTION!",
             m.system_queue.size(), m.max_queue, excess);
    m.system_queue.drop_front(excess);
  }

  while (can_mix()) make_window(chunk.timestamp);
}

// Returns a reference into the mixer, so assigning to the result changes what `can_mix` sees.
bool& AudioPipeline::present(DeviceType source) {
  return source == DeviceType::System ? mixer_.system_available : mixer_.mic_available;
}

SampleQueue& AudioPipeline::queue_of(DeviceType source) {
  return source == DeviceType::System ? mixer_.system_queue : mixer_.mic_queue;
}

double AudioPipeline::timestamp_now() const { return state_->elapsed_seconds().value_or(0.0); }

double AudioPipeline::arrival_of(const AudioChunk& chunk) const {
  // The timestamp counts the pauses too; no chunk is captured during one.
  return std::max(0.0, chunk.timestamp - state_->total_pause_seconds());
}

void AudioPipeline::end_source(DeviceType source) {
  const auto index = static_cast<std::size_t>(source);
  if (!configured_[index]) return;
  // Must come before `was_delivering` is read: `place` marks the source as delivering, so even a
  // stream shorter than the settling time counts as having delivered. The flags it sets are
  // cleared again just below.
  if (!unplaced_[index].empty()) place(source);  // what the stream delivered before it ended
  const bool was_delivering = delivering_[index];
  present(source) = false;
  delivering_[index] = false;
  returning_[index] = true;
  if (!was_delivering) return;  // ended already, or never delivered: nothing of it on the timeline
  if (delivering_[0] || delivering_[1]) {
    VL_INFO(kPipelineTarget, "🔇 {} stream ended; mixing goes on without it", display_text(source));
    // The source that goes on no longer waits for this one.
    while (can_mix()) make_window(timestamp_now());
    return;
  }
  Silence silence;
  silence.since = last_audio_end_[index].value_or(state_->active_seconds().value_or(0.0));
  // Samples still queued count as timeline already filled, although no window holds them yet.
  const double end = static_cast<double>(timeline_samples_ + queue_of(source).size());
  // Without an anchor, the origin is worked back from the end: an end at 480,000 and last audio at
  // 9.5 s, at 48 kHz, give 480,000 - 456,000 = 24,000.
  silence.origin = anchors_[index].origin().value_or(end - silence.since * static_cast<double>(sample_rate_));
  silence_ = silence;
  VL_WARN(kPipelineTarget, "🔇 {} stream ended and nothing else is captured; the timeline goes on with silence",
          display_text(source));
}

// `delivering_` stays false, so the other source keeps the placement lag, and a running silence
// goes on until `place` ends it.
void AudioPipeline::start_source(DeviceType source) {
  // Awaited from now on: windows wait for it as at the start of the recording. Where its
  // audio belongs is known once its first chunks arrive.
  if (configured_[static_cast<std::size_t>(source)]) present(source) = true;
}

void AudioPipeline::keep_timeline() {
  // A stopped recording adds no more silence: its end is where its audio ends. Audio held
  // until it is placed ends the silence where it began.
  if (!silence_ || !state_->is_recording.load()) return;
  if (!unplaced_[0].empty() || !unplaced_[1].empty()) return;
  auto active = state_->active_seconds();
  if (!active) return;
  // With origin 0 and 10 s active at 48 kHz the target is 9.8 * 48,000 = 470,400. Only whole
  // windows that end at or before it are made.
  const double target = silence_->origin + (*active - kPlacementLagSeconds) * static_cast<double>(sample_rate_);
  // The windows take what the ended streams left in the queues, then zeros.
  while (static_cast<double>(timeline_samples_ + mixer_.window_size) <= target) make_window(timestamp_now());
}

// The target position comes from the silence's origin or from the other source's anchor. With
// neither, as for the first source of a recording, there is no target and the audio goes straight
// to the end of its queue.
void AudioPipeline::place(DeviceType source) {
  const auto index = static_cast<std::size_t>(source);
  const DeviceType other = source == DeviceType::System ? DeviceType::Microphone : DeviceType::System;
  const auto other_index = static_cast<std::size_t>(other);
  SampleQueue& queue = queue_of(source);
  // Read before `starts_` is reset below.
  const double start = starts_[index].start();
  std::optional<std::uint64_t> target;
  auto position = [&](double origin) {
    // Clamped at 0 because the position is unsigned and an early start could come out negative.
    return static_cast<std::uint64_t>(std::max(0.0, std::round(origin + start * static_cast<double>(sample_rate_))));
  };
  // Whole windows are made here and the remainder is padded below: from 48,000 to a target of
  // 53,000, two windows of 2,400 reach 52,800 and, with the queue empty, 200 zeros follow.
  if (silence_) {
    // Silence up to where the audio began.
    target = position(silence_->origin);
    while (timeline_samples_ + mixer_.window_size <= *target) make_window(timestamp_now());
    VL_INFO(kPipelineTarget, "🔊 {} audio again after {:.3f}s without capture; the gap is kept as silence",
            display_text(source), std::max(0.0, start - silence_->since));
    // From here on `keep_timeline` adds nothing, and windows depend on `can_mix` again.
    silence_.reset();
  } else if (delivering_[other_index] && anchors_[other_index].origin()) {
    // Beside the other source's audio, by the clock.
    target = position(*anchors_[other_index].origin());
    // Audio that began before the last window made (it came later than the lag) follows
    // that window at once: none of it is dropped, and the log says where it lies.
    const std::uint64_t placed_at = std::max(*target, timeline_samples_ + queue.size());
    const double rate = static_cast<double>(sample_rate_);
    if (returning_[index]) {
      VL_INFO(kPipelineTarget, "🔊 {} audio again beside the {} audio", display_text(source), display_text(other));
    } else {
      VL_INFO(kPipelineTarget, "🔊 {} audio begins at {:.3f}s beside the {} audio; its track is silence up to there",
              display_text(source), static_cast<double>(placed_at) / rate, display_text(other));
    }
    if (placed_at > *target) {
      VL_INFO(kPipelineTarget,
              "🔊 {} audio lies {:.3f}s after where it began: it came once the mix had passed that place",
              display_text(source), static_cast<double>(placed_at - *target) / rate);
    }
  }
  if (target) {
    const std::uint64_t queued_to = timeline_samples_ + queue.size();
    // Pads forward only. A target at or before the queue's end adds no zeros, and the held audio
    // follows what is already queued.
    if (*target > queued_to) queue.push_back(std::vector<float>(static_cast<std::size_t>(*target - queued_to), 0.0f));
  }
  queue.push_back(unplaced_[index]);
  unplaced_[index].clear();
  starts_[index].reset();
  // The old anchor describes the previous stream. The new one starts from the end of the audio
  // just queued and the time its latest chunk came.
  anchors_[index].reset();
  if (last_audio_end_[index]) {
    anchors_[index].note(static_cast<double>(timeline_samples_ + queue.size()), *last_audio_end_[index], sample_rate_);
  }
  present(source) = true;
  // Later chunks now go straight to the queue. Mixing what was placed is left to the caller.
  delivering_[index] = true;
  returning_[index] = false;
}

void AudioPipeline::send_metrics(const AudioChunk& chunk) {
  if (!metrics_.sender) return;
  ChunkMetrics record;
  record.received_at = state_->clock().steady_now();
  record.chunk_id = chunk.chunk_id;
  record.sample_count = chunk.samples.size();
  // A rate of 0 leaves the duration at 0. Otherwise 480 samples at 48 kHz give 10 ms.
  if (chunk.sample_rate != 0) {
    record.duration_ms = static_cast<double>(record.sample_count) / chunk.sample_rate * 1000.0;
  }
  // An empty chunk keeps a level of 0, since 0 / 0 would give NaN.
  if (!chunk.samples.empty()) {
    float sum = 0.0f;
    for (float x : chunk.samples) sum += std::fabs(x);
    record.mean_level = sum / static_cast<float>(chunk.samples.size());
  }
  (void)metrics_.sender.try_send(record);  // a batcher that has ended is ignored
}

// Skips `can_mix`, as no more audio can come to wait for. Held audio is placed first so that it
// counts towards what is left.
void AudioPipeline::mix_what_is_left() {
  for (DeviceType source : {DeviceType::Microphone, DeviceType::System}) {
    if (!unplaced_[static_cast<std::size_t>(source)].empty()) place(source);
  }
  const RingMixer& m = mixer_;
  // The longer queue sets the length. With windows of 2,400, 5,000 samples give windows of 2,400,
  // 2,400 and 200.
  const std::size_t left = std::max(m.mic_queue.size(), m.system_queue.size());
  if (left == 0 || !(configured_[0] || configured_[1])) return;  // no source recorded: no audio
  VL_INFO(kPipelineTarget, "Mixing the {} samples still queued (mic={} sys={}) into the last windows", left,
          m.mic_queue.size(), m.system_queue.size());
  for (std::size_t rest = left; rest > 0;) {
    const std::size_t length = std::min(rest, m.window_size);
    make_window(last_chunk_timestamp_, length);
    rest -= length;
  }
}

void AudioPipeline::make_window(double timestamp, std::size_t length) {
  recycle_buffers();
  RingMixer& m = mixer_;
  RingMixer::take_window(m.mic_queue, m.mic_window, length);
  RingMixer::take_window(m.system_queue, m.system_window, length);
  ++m.windows_mixed;
  // Advances by the full length even when the queues held less, because the missing samples are
  // mixed as zeros and still take up time.
  timeline_samples_ += length;

  mix_buffer_.clear();
  const std::size_t n = std::max(m.mic_window.size(), m.system_window.size());
  for (std::size_t k = 0; k < n; ++k) {
    const float a = k < m.mic_window.size() ? m.mic_window[k] : 0.0f;
    const float b = k < m.system_window.size() ? m.system_window[k] : 0.0f;
    const float s = a + b;
    // Dividing by the magnitude keeps the sign: 0.8 + 0.6 = 1.4 becomes 1, and -1.4 becomes -1.
    mix_buffer_.push_back(std::fabs(s) > 1.0f ? s / std::fabs(s) : s);
  }

  // The detector must run before `save_window`, which moves the samples out of `mix_buffer_` and
  // stamps the window with the dispatcher's `segments_sent()`.
  if (vad_ && dispatcher_.active()) run_detector();
  if (saver_sender_) save_window(timestamp);
}

// An error costs only this window's segments; the window is still saved. The time recorded
// includes dispatching and is counted on failure too.
void AudioPipeline::run_detector() {
  const auto t0 = std::chrono::steady_clock::now();
  auto segments = vad_->process(mix_buffer_);
  if (!segments) {
    VL_WARN(kPipelineTarget, "⚠️ VAD error: {}", segments.error());
  } else {
    dispatcher_.dispatch(*segments);
  }
  detector_time_.add(micros_since(t0));
}

void AudioPipeline::save_window(double timestamp) {
  recycle_buffers();
  std::vector<float> next;
  if (!buffer_pool_.empty()) {
    next = std::move(buffer_pool_.back());
    buffer_pool_.pop_back();
  } else {
    next.reserve(mixer_.window_size);
    ++mixed_allocations_;
  }

  AudioChunk window;
  // Swaps instead of copying: the window leaves with the mixed samples, and `mix_buffer_`
  // continues with an empty buffer that already has room.
  window.samples = std::exchange(mix_buffer_, std::move(next));
  window.timestamp = timestamp;
  window.chunk_id = dispatcher_.segments_sent();
  window.sample_rate = sample_rate_;
  // The mix of both sources is always tagged as microphone, so this field does not tell where the
  // sound came from.
  window.device_type = DeviceType::Microphone;
  if (saver_sender_.try_send(std::move(window))) return;

  // The saver is gone; the window (released with the failed send) is lost.
  if (state_->is_recording.load() && !saver_error_reported_) {
    saver_error_reported_ = true;
    VL_ERROR(kPipelineTarget, "Recording-saver channel closed mid-recording; audio is being lost");
    state_->report_error(AudioErrorKind::SaveFailed);
  }
}

// Covers only what the detector has been given. On a flush signal, samples still queued or held
// stay where they are and reach it with later windows.
void AudioPipeline::flush_vad() {
  VL_INFO(kPipelineTarget, "Flushing remaining audio from pipeline (processed {} chunks)", chunks_received_);
  if (!vad_ || !dispatcher_.active()) return;
  auto segments = vad_->flush();
  if (!segments) {
    VL_WARN(kPipelineTarget, "Failed to flush VAD processor: {}", segments.error());
    return;
  }
  dispatcher_.dispatch_final(*segments);
}

// The level is checked first to skip working out the averages for nothing. The figures build up
// over the whole recording; logging does not reset them.
void AudioPipeline::log_performance() {
  if (!log::enabled(log::Level::Info)) return;
  VL_INFO(kPipelineTarget,
          "Audio pipeline performance: capture→mixer avg={:.2f}ms max={:.2f}ms; mixer→VAD avg={:.2f}ms max={:.2f}ms; "
          "windows={}; buffer drops mic={} sys={}; transcription drops={}; mixed allocations={} recycled={}",
          average_ms(capture_latency_.total_us, capture_latency_.count),
          static_cast<double>(capture_latency_.max_us) / 1000.0,
          average_ms(detector_time_.total_us, detector_time_.count),
          static_cast<double>(detector_time_.max_us) / 1000.0, mixer_.windows_mixed, mixer_.mic_dropped,
          mixer_.system_dropped, dispatcher_.transcription_drops(), mixed_allocations_, recycled_buffers_);
}

void AudioPipeline::recycle_buffers() {
  if (!buffer_return_) return;
  for (;;) {
    auto buffer = buffer_return_.try_recv();
    if (!buffer) return;
    // Clearing a vector keeps its capacity, so `save_window` can reuse it without allocating.
    // Buffers allocated while the pool was empty may return here too, so the pool can grow past
    // its initial three.
    buffer->clear();
    buffer_pool_.push_back(std::move(*buffer));
    ++recycled_buffers_;
  }
}

}  // namespace velmora::audio
