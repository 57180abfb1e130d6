#include "parakeet_engine/parakeet_model.h"

#include "core/log.h"
#include "parakeet_engine/log_target.h"
#include "parakeet_engine/vocabulary.h"

namespace velmora::parakeet_engine {

ParakeetModel::ParakeetModel(InferenceSession encoder_session, InferenceSession decoder_joint_session,
                             InferenceSession preprocessor_session, std::vector<std::string> tokens,
                             std::int32_t blank)
    : encoder(std::move(encoder_session)),
      decoder_joint(std::move(decoder_joint_session)),
      preprocessor(std::move(preprocessor_session)),
      vocab(std::move(tokens)),
      vocab_size(vocab.size()),
      blank_idx(blank) {}

ParakeetModel::~ParakeetModel() {
  // A moved-from model holds no sessions and has nothing to report.
  if (encoder.session.get() != nullptr) {
    VL_DEBUG(kEngineLogTarget, "Dropping ParakeetModel with {} vocab tokens", vocab.size());
  }
}

ParakeetResult<ParakeetModel> load_parakeet_model_files(const std::filesystem::path& folder, bool quantized,
                                                        SessionWorkload workload) {
  const ParakeetSessionPlan plan = ParakeetSessionPlan::for_this_process(workload);
  VL_DEBUG(kEngineLogTarget, "Parakeet sessions for {} work: encoder {} threads, decoder-joint {}, preprocessor {}",
           to_string(workload), plan.encoder.intra_op_threads, plan.decoder_joint.intra_op_threads,
           plan.preprocessor.intra_op_threads);
  auto encoder = create_onnx_session(folder, "encoder-model", quantized, plan.encoder);
  if (!encoder) return std::unexpected(encoder.error());
  auto decoder_joint = create_onnx_session(folder, "decoder_joint-model", quantized, plan.decoder_joint);
  if (!decoder_joint) return std::unexpected(decoder_joint.error());
  auto preprocessor = create_onnx_session(folder, "nemo128", false, plan.preprocessor);
  if (!preprocessor) return std::unexpected(preprocessor.error());
  auto vocabulary = read_parakeet_vocabulary(folder);
  if (!vocabulary) return std::unexpected(vocabulary.error());
  VL_INFO(kEngineLogTarget, "Loaded Parakeet vocabulary with {} tokens, blank_idx={}", vocabulary->vocab.size(),
          vocabulary->blank_idx);
  return ParakeetModel(std::move(*encoder), std::move(*decoder_joint), std::move(*preprocessor),
                       std::move(vocabulary->vocab), vocabulary->blank_idx);
}

}  // namespace velmora::parakeet_engine
