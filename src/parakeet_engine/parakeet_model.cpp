/*
 * Loads the three networks and the vocabulary of a speech model and runs them stage by stage.
 * Waveforms go through the preprocessor to features, and these go through the encoder to frames,
 * which are laid out anew so that the decoder can read one frame as one contiguous span. Before
 * each of these two runs the declared outputs are checked, and after it the tensors actually
 * produced, so a model that does not fit ends in an error before its data is read. The
 * decoder-joint network is only started here and is stepped by the caller.
 */
#include "parakeet_engine/parakeet_model.h"

#include <array>

#include <fmt/format.h>

#include "core/log.h"
#include "parakeet_engine/log_target.h"
#include "parakeet_engine/vocabulary.h"

namespace velmora::parakeet_engine {

namespace {

namespace abi = onnxruntime::abi;

ParakeetError model_ort_failure(const onnxruntime::Error& error) { return ParakeetError::ort(error.message); }

// The declared output `name` must exist and be a tensor of `type`.
ParakeetResult<void> check_declared_output(const InferenceSession& session, const char* name, abi::ElementType type) {
  const onnxruntime::IoInfo* output = session.find_output(name);
  if (output == nullptr) return std::unexpected(ParakeetError::output_not_found(name));
  // The kind of value is tested first because only a tensor has an element type to compare.
  if (output->type != abi::kTypeTensor || !output->tensor || output->tensor->element_type != type) {
    return std::unexpected(ParakeetError::ort(fmt::format("{} of {} is {}, not {}", name, session.file_name,
                                                          describe_io_type(*output),
                                                          onnxruntime::element_type_name(type))));
  }
  return {};
}

// The produced value must be a tensor of `type` (the runtime may differ from the declaration).
ParakeetResult<onnxruntime::TensorInfo> check_produced_value(const onnxruntime::Value& value, const char* name,
                                                             abi::ElementType type) {
  // The shape comes back with the type check, so that `run_encoder` need not ask for it twice.
  auto info = value.tensor_info();
  if (!info) return std::unexpected(model_ort_failure(info.error()));
  if (info->element_type != type) {
    return std::unexpected(ParakeetError::ort(fmt::format("{} holds {}, not {}", name,
                                                          onnxruntime::element_type_name(info->element_type),
                                                          onnxruntime::element_type_name(type))));
  }
  return *info;
}

}  // namespace

// Row 1 with width 4 and 3 frames starts at value 12 and spans 12 values. The span points into
// `by_frame`, so it must not outlive this object, and `row` must be below `batch`.
std::span<const float> EncoderFrames::row(std::size_t row) const {
  return std::span<const float>(by_frame).subspan(row * width * frames, width * frames);
}

ParakeetResult<std::size_t> EncoderFrames::length(std::size_t row) const {
  // Not bounds-checked: `row` must be below the number of lengths, which the encoder reports apart
  // from its batch size.
  const std::int64_t length = lengths[row];
  // The upper bound is inclusive: with 50 frames, 0 and 50 pass, while -1 and 51 are errors.
  if (length < 0 || static_cast<std::uint64_t>(length) > frames) {
    return std::unexpected(
        ParakeetError::shape(fmt::format("encoded length {} of row {} is outside 0..{}", length, row, frames)));
  }
  return static_cast<std::size_t>(length);
}

// `vocab_size` is read from the member `vocab`, as `tokens` has been moved from by then. This
// needs `vocab` to be declared before `vocab_size` in the class, since members are initialized in
// the order of declaration.
ParakeetModel::ParakeetModel(InferenceSession encoder_session, InferenceSession decoder_joint_session,
                             InferenceSession preprocessor_session, std::vector<std::string> tokens,
                             std::int32_t blank, onnxruntime::MemoryInfo cpu_memory)
    : encoder(std::move(encoder_session)),
      decoder_joint(std::move(decoder_joint_session)),
      preprocessor(std::move(preprocessor_session)),
      vocab(std::move(tokens)),
      vocab_size(vocab.size()),
      blank_idx(blank),
      memory(std::move(cpu_memory)) {}

ParakeetModel::~ParakeetModel() {
  // A moved-from model holds no sessions and has nothing to report.
  if (encoder.session.get() != nullptr) {
    VL_DEBUG(kEngineLogTarget, "Dropping ParakeetModel with {} vocab tokens", vocab.size());
  }
}

ParakeetResult<ParakeetFeatures> ParakeetModel::run_preprocessor(std::span<const float> waveforms, std::size_t batch,
                                                                 std::span<const std::int64_t> lengths) {
  // An empty batch is accepted only without samples, and is tested first to keep the remainder
  // from dividing by zero. With a batch of 2 and 2 lengths, 32000 samples make rows of 16000,
  // while 32001 are an error.
  if (lengths.size() != batch || (batch == 0 ? !waveforms.empty() : waveforms.size() % batch != 0)) {
    return std::unexpected(ParakeetError::shape(
        fmt::format("{} samples and {} lengths do not form a batch of {}", waveforms.size(), lengths.size(), batch)));
  }
  const std::size_t samples = batch == 0 ? 0 : waveforms.size() / batch;
  const onnxruntime::Library& library = preprocessor.session.library();

  VL_TRACE(kEngineLogTarget, "Running Parakeet preprocessor inference...");
  // Checked before the run so that a missing output is reported as `OutputNotFound` and not as a
  // failure of the runtime.
  if (auto ok = check_declared_output(preprocessor, "features", abi::kElementFloat); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_declared_output(preprocessor, "features_lens", abi::kElementInt64); !ok) {
    return std::unexpected(ok.error());
  }
  // The shapes describe the caller's flat buffers to the runtime, which uses them in place without
  // a copy. Both buffers must therefore stay valid until the run below is over.
  const std::array<std::int64_t, 2> wave_shape{static_cast<std::int64_t>(batch), static_cast<std::int64_t>(samples)};
  const std::array<std::int64_t, 1> lens_shape{static_cast<std::int64_t>(batch)};
  // The runtime only reads its inputs.
  auto wave_value = onnxruntime::Value::borrow_tensor<float>(
      library, memory, std::span<float>(const_cast<float*>(waveforms.data()), waveforms.size()), wave_shape);
  if (!wave_value) return std::unexpected(model_ort_failure(wave_value.error()));
  auto lens_value = onnxruntime::Value::borrow_tensor<std::int64_t>(
      library, memory, std::span<std::int64_t>(const_cast<std::int64_t*>(lengths.data()), lengths.size()),
      lens_shape);
  if (!lens_value) return std::unexpected(model_ort_failure(lens_value.error()));
  // Names and values are paired by position, so the order here must match that of `inputs` below
  // and the indexes used on `features`.
  constexpr std::array<const char*, 2> kPreIn = {"waveforms", "waveforms_lens"};
  constexpr std::array<const char*, 2> kPreOut = {"features", "features_lens"};
  std::array<onnxruntime::Value, 2> features;
  const std::array<const onnxruntime::Value*, 2> inputs = {&*wave_value, &*lens_value};
  if (auto ran = preprocessor.session.run(nullptr, kPreIn, inputs, kPreOut, features); !ran) {
    return std::unexpected(model_ort_failure(ran.error()));
  }
  if (auto ok = check_produced_value(features[0], "features", abi::kElementFloat); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_produced_value(features[1], "features_lens", abi::kElementInt64); !ok) {
    return std::unexpected(ok.error());
  }
  return ParakeetFeatures{std::move(features[0]), std::move(features[1])};
}

// Takes the features by value so that it owns them and can free their memory midway, before the
// second copy of the encoder output is made.
ParakeetResult<EncoderFrames> ParakeetModel::run_encoder(ParakeetFeatures features) {
  VL_TRACE(kEngineLogTarget, "Running Parakeet encoder inference...");
  if (auto ok = check_declared_output(encoder, "outputs", abi::kElementFloat); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_declared_output(encoder, "encoded_lengths", abi::kElementInt64); !ok) {
    return std::unexpected(ok.error());
  }
  // The input names are not looked up beforehand: a network that does not declare one of them
  // fails in the run, as an `Ort` error.
  constexpr std::array<const char*, 2> kEncIn = {"audio_signal", "length"};
  constexpr std::array<const char*, 2> kEncOut = {"outputs", "encoded_lengths"};
  std::array<onnxruntime::Value, 2> encoded;
  {
    // The preprocessor's output tensors are handed on as they are, by pointer, so `features` must
    // stay filled until the run returns.
    const std::array<const onnxruntime::Value*, 2> inputs = {&features.features, &features.lengths};
    if (auto ran = encoder.session.run(nullptr, kEncIn, inputs, kEncOut, encoded); !ran) {
      return std::unexpected(model_ort_failure(ran.error()));
    }
  }
  // Done with: freed before the frames are laid out anew.
  features.features.reset();
  features.lengths.reset();
  auto out_info = check_produced_value(encoded[0], "outputs", abi::kElementFloat);
  if (!out_info) return std::unexpected(out_info.error());
  if (auto ok = check_produced_value(encoded[1], "encoded_lengths", abi::kElementInt64); !ok) {
    return std::unexpected(ok.error());
  }
  // Must come before the three dimensions are read, as a lower rank would put dims[2] out of
  // range.
  if (out_info->dims.size() != 3) {
    return std::unexpected(
        ParakeetError::shape(fmt::format("encoder output has rank {}, not 3", out_info->dims.size())));
  }
  EncoderFrames result;
  result.batch = static_cast<std::size_t>(out_info->dims[0]);
  result.width = static_cast<std::size_t>(out_info->dims[1]);
  result.frames = static_cast<std::size_t>(out_info->dims[2]);
  auto raw = encoded[0].tensor_data<const float>();
  if (!raw) return std::unexpected(model_ort_failure(raw.error()));
  auto encoded_lengths = encoded[1].tensor_data<const std::int64_t>();
  if (!encoded_lengths) return std::unexpected(model_ort_failure(encoded_lengths.error()));
  // Copied because `encoded` owns the tensor and ends with this call.
  result.lengths.assign(encoded_lengths->begin(), encoded_lengths->end());

  // [B, D, T] -> [B, T, D], so that each frame is one contiguous row of D values.
  const std::size_t width = result.width;
  const std::size_t frames = result.frames;
  result.by_frame.resize(raw->size());
  for (std::size_t b = 0; b < result.batch; ++b) {
    // A batch row takes width * frames values in both layouts, so the rows start at the same
    // offset and only their inside is reordered.
    const float* src = raw->data() + b * width * frames;
    float* dst = result.by_frame.data() + b * width * frames;
    for (std::size_t d = 0; d < width; ++d) {
      // With D = 2 and T = 3, the row a0 a1 a2 b0 b1 b2 becomes a0 b0 a1 b1 a2 b2: for d = 1 and t
      // = 0, src[3] goes to dst[1].
      for (std::size_t t = 0; t < frames; ++t) dst[t * width + d] = src[d * frames + t];
    }
  }
  return result;
}

// Hands over `vocab_size` because the scores of a step come as one list, in which that count marks
// where the token scores end.
ParakeetResult<DecoderJointStep> ParakeetModel::start_decoder_joint(std::size_t width) {
  return DecoderJointStep::start(decoder_joint, memory, width, vocab_size);
}

// Loads one part after another and returns the first error. The sessions opened until then are
// locals and are closed on the way out, so no half-loaded model is left behind.
ParakeetResult<ParakeetModel> load_parakeet_model_files(const std::filesystem::path& folder, bool quantized,
                                                        SessionWorkload workload) {
  const ParakeetSessionPlan plan = ParakeetSessionPlan::for_this_process(workload);
  VL_DEBUG(kEngineLogTarget, "Parakeet sessions for {} work: encoder {} threads, decoder-joint {}, preprocessor {}",
           to_string(workload), plan.encoder.intra_op_threads, plan.decoder_joint.intra_op_threads,
           plan.preprocessor.intra_op_threads);
  // The fallback to a regular file is decided for each network by itself, so a quantized encoder
  // can end up beside a regular decoder-joint network.
  auto encoder = create_onnx_session(folder, "encoder-model", quantized, plan.encoder);
  if (!encoder) return std::unexpected(encoder.error());
  auto decoder_joint = create_onnx_session(folder, "decoder_joint-model", quantized, plan.decoder_joint);
  if (!decoder_joint) return std::unexpected(decoder_joint.error());
  // Asks for the regular file whatever `quantized` says, so the name is "nemo128.onnx" in both
  // cases.
  auto preprocessor = create_onnx_session(folder, "nemo128", false, plan.preprocessor);
  if (!preprocessor) return std::unexpected(preprocessor.error());
  auto vocabulary = read_parakeet_vocabulary(folder);
  if (!vocabulary) return std::unexpected(vocabulary.error());
  VL_INFO(kEngineLogTarget, "Loaded Parakeet vocabulary with {} tokens, blank_idx={}", vocabulary->vocab.size(),
          vocabulary->blank_idx);
  // Needs the library of the preprocessor session, so it has to come before that session is moved
  // into the model.
  auto memory = onnxruntime::MemoryInfo::cpu(preprocessor->session.library());
  if (!memory) return std::unexpected(model_ort_failure(memory.error()));
  return ParakeetModel(std::move(*encoder), std::move(*decoder_joint), std::move(*preprocessor),
                       std::move(vocabulary->vocab), vocabulary->blank_idx, std::move(*memory));
}

}  // namespace velmora::parakeet_engine
