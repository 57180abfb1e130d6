/*
 * Runs a recurrent speech model on ONNX Runtime, one 480-sample frame at a time. create builds the
 * session and then bind_values wraps the object's own buffers as tensors, once, so that each later
 * run reuses them. speech_probability copies a frame into the input buffer, runs the session and
 * reads the answer from the output buffer. Between frames the model's state lives in two buffer
 * pairs that take turns as source and target, so frames must arrive in stream order.
 */
#include "audio/vad/frame_classifier.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "audio/vad/embedded_model.h"

namespace velmora::audio::vad {

namespace ort = velmora::onnxruntime;

namespace {
constexpr std::array<std::int64_t, 2> kInputShape{1, static_cast<std::int64_t>(kFrameSamples)};
// The product, 2 * 1 * 64 = 128, must equal kStateSize, the length of each state buffer.
constexpr std::array<std::int64_t, 3> kStateShape{2, 1, 64};
constexpr std::array<std::int64_t, 2> kOutputShape{1, 1};
// The order here and in kOutputNames must match the order of the value arrays in
// speech_probability, since names and values are paired by position.
constexpr std::array<const char*, 4> kInputNames{"input", "sr", "h", "c"};
constexpr std::array<const char*, 3> kOutputNames{"output", "hn", "cn"};
}  // namespace

SileroVadModel::SileroVadModel(ort::Session session, ort::MemoryInfo memory)
    : session_(std::move(session)), memory_(std::move(memory)) {}

std::expected<std::unique_ptr<SileroVadModel>, std::string> SileroVadModel::create(
    std::span<const std::byte> model, const ort::SessionSettings& settings) {
  auto env = ort::Environment::shared();
  if (!env) return std::unexpected(env.error().message);
  const auto& library = (*env)->library();
  auto options = settings.make_options(library);
  if (!options) return std::unexpected(options.error().message);
  auto session = ort::Session::from_memory(*env, model, *options);
  if (!session) return std::unexpected(session.error().message);
  auto memory = ort::MemoryInfo::cpu(library);
  if (!memory) return std::unexpected(memory.error().message);
  // The object gets its final heap address before bind_values runs, because the tensors refer to
  // its member buffers.
  std::unique_ptr<SileroVadModel> out(new SileroVadModel(std::move(*session), std::move(*memory)));
  if (auto r = out->bind_values(); !r) return std::unexpected(r.error().message);
  return out;
}

std::expected<std::unique_ptr<SileroVadModel>, std::string> SileroVadModel::create_embedded(
    const ort::SessionSettings& settings) {
  return create(embedded_vad_model(), settings);
}

ort::Result<void> SileroVadModel::bind_values() {
  const auto& library = session_.library();
  auto bind = [&](ort::Value& slot, auto data, std::span<const std::int64_t> shape) -> ort::Result<void> {
    auto v = ort::Value::borrow_tensor(library, memory_, data, shape);
    if (!v) return std::unexpected(v.error());
    slot = std::move(*v);
    return {};
  };
  if (auto r = bind(input_value_, std::span<float>(input_), kInputShape); !r) return r;
  // The empty shape makes this tensor a scalar, with sr_ as its one element.
  if (auto r = bind(sr_value_, std::span<std::int64_t>(&sr_, 1), {}); !r) return r;
  if (auto r = bind(output_value_, std::span<float>(&output_, 1), kOutputShape); !r) return r;
  // Both pairs are bound up front, so changing roles between frames is only a change of index.
  for (int pair = 0; pair < 2; ++pair) {
    for (int which = 0; which < 2; ++which) {
      if (auto r = bind(state_values_[pair][which], std::span<float>(state_[pair][which]), kStateShape); !r) return r;
    }
  }
  return {};
}

std::expected<float, std::string> SileroVadModel::speech_probability(std::span<const float> frame) {
  if (frame.size() != kFrameSamples) {
    return std::unexpected(fmt::format("a frame holds {} samples, not {}", frame.size(), kFrameSamples));
  }
  // The input tensor views input_, not the caller's memory, so the frame has to be copied there
  // before the run.
  std::copy(frame.begin(), frame.end(), input_);
  const int next = 1 - current_;
  const ort::Value* inputs[] = {&input_value_, &sr_value_, &state_values_[current_][0], &state_values_[current_][1]};
  // The outputs are written in place; moved in and back out around the run.
  ort::Value outputs[] = {std::move(output_value_), std::move(state_values_[next][0]),
                          std::move(state_values_[next][1])};
  auto r = session_.run(nullptr, kInputNames, inputs, kOutputNames, outputs);
  // The tensors return to their members before the result is checked. Otherwise a failed run would
  // leave those members moved-from and the next call without output tensors.
  output_value_ = std::move(outputs[0]);
  state_values_[next][0] = std::move(outputs[1]);
  state_values_[next][1] = std::move(outputs[2]);
  if (!r) return std::unexpected(r.error().message);
  // The new state becomes current only after success. If current_ is 0, the run read pair 0 and
  // wrote pair 1; on failure current_ stays 0 and the next call reads the untouched pair 0 again.
  current_ = next;
  return output_;
}

}  // namespace velmora::audio::vad
