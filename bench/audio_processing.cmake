# The audio benchmark compares our resampler with libsoxr's high-quality mode; libsoxr
# is linked here only, never into the program.
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
target_link_libraries(bench_audio_processing PRIVATE PkgConfig::SOXR)
