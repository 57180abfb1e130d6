# The recording-control tests start live recordings on the stand-in speech models that
# the engine tests generate (tests/parakeet_engine/extra.cmake).
add_dependencies(velmora_audio_tests parakeet_standins)
target_compile_definitions(velmora_audio_tests PRIVATE
  VELMORA_PARAKEET_STANDINS_DIR="${CMAKE_BINARY_DIR}/tests/parakeet_engine/standins")
