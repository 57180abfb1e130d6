# The voice-activity model is copied into the program at build time.
if(NOT EXISTS "${VELMORA_VAD_MODEL}")
  message(FATAL_ERROR "Voice-activity model not found at ${VELMORA_VAD_MODEL}: run scripts/setup.sh "
                      "(or set VELMORA_VAD_MODEL to the file silero_vad_legacy.onnx).")
endif()
file(SIZE "${VELMORA_VAD_MODEL}" VELMORA_VAD_MODEL_SIZE)
if(NOT VELMORA_VAD_MODEL_SIZE EQUAL 1807522)
  message(FATAL_ERROR "Voice-activity model ${VELMORA_VAD_MODEL} has ${VELMORA_VAD_MODEL_SIZE} bytes, "
                      "expected 1807522: run scripts/setup.sh to fetch the checked copy.")
endif()
set_source_files_properties("${CMAKE_CURRENT_SOURCE_DIR}/audio/vad/embedded_model.cpp" PROPERTIES
  COMPILE_DEFINITIONS "VELMORA_VAD_MODEL_FILE=\"${VELMORA_VAD_MODEL}\""
  OBJECT_DEPENDS "${VELMORA_VAD_MODEL}")
