#include "audio/vad/embedded_model.h"

// The build names the model file in VELMORA_VAD_MODEL_FILE (src/audio/embed.cmake) and
// the assembler copies it into read-only data.
#ifndef VELMORA_VAD_MODEL_FILE
#error "VELMORA_VAD_MODEL_FILE is not defined: src/audio/embed.cmake sets it"
#endif

__asm__(
    ".pushsection .rodata.velmora_vad_model, \"a\", @progbits\n"
    ".balign 64\n"
    ".globl velmora_vad_model_begin\n"
    "velmora_vad_model_begin:\n"
    ".incbin \"" VELMORA_VAD_MODEL_FILE "\"\n"
    ".globl velmora_vad_model_end\n"
    "velmora_vad_model_end:\n"
    ".popsection\n");

extern "C" const std::byte velmora_vad_model_begin[];
extern "C" const std::byte velmora_vad_model_end[];

namespace velmora::audio::vad {

std::span<const std::byte> embedded_vad_model() {
  return {velmora_vad_model_begin, static_cast<std::size_t>(velmora_vad_model_end - velmora_vad_model_begin)};
}

}  // namespace velmora::audio::vad
