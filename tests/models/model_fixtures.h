// Small model files for the verification and import tests, and a log capture.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "models/manifest.h"
#include "support/temp_dir.h"

namespace velmora::models::testing {

// Gives 64 lower-case digits, the form the manifest rules demand for a digest.
inline std::string sha256_hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> raw{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), raw.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  // Pads to two digits, so a byte of 10 becomes `0a`; a lost zero would shorten the digest.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", raw[i]);
  return hex;
}

// Bytes that pass the format check of `format`, `size` long (at least 4), varied by `seed`.
inline std::string model_bytes(ModelArtifactFormat format, std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  // With seed 1 the text starts `b`, `i`. Seeds that differ by 26 give the same bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  if (format == ModelArtifactFormat::Onnx) bytes[0] = 0x08;
  // Overwrites four bytes, so the length stays `size`; a shorter string would grow instead.
  if (format == ModelArtifactFormat::Gguf) bytes.replace(0, 4, "GGUF");
  if (format == ModelArtifactFormat::Text) bytes[size - 1] = '\n';
  return bytes;
}

// The manifest entry that `bytes` satisfies.
inline ModelArtifactFile entry_for(const std::string& filename, const std::string& bytes, ModelArtifactFormat format) {
  ModelArtifactFile file;
  file.filename = filename;
  file.url = "https://models.example.test/r/resolve/0123456789012345678901234567890123456789/" + filename;
  // Size and digest are taken from `bytes`, so changing the bytes afterwards makes the entry
  // refuse them.
  file.size = bytes.size();
  file.sha256 = sha256_hex(bytes);
  file.format = format;
  return file;
}

// Collects the log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    log::LoggerOptions options;
    options.log_dir = dir_.path();
    options.level = log::Level::Debug;
    // Copies the line, since the view need not outlive the call, and locks because logging may
    // come from several threads.
    options.console = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    installed_ = log::install_logger(options).has_value();
  }
  // Uninstalls before the members are destroyed, as the callback uses `mutex_` and `lines_`. A
  // failed install leaves nothing to undo.
  ~LogCapture() {
    if (installed_) log::uninstall_logger_for_tests();
  }
  std::vector<std::string> lines() {
    // Flushes before locking: the callback needs the same mutex to store lines still on their way.
    log::flush();
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Searches line by line, so text spread over two lines is not found.
  bool contains(const std::string& text) {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  velmora::testing::TempDir dir_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  bool installed_ = false;
};

}  // namespace velmora::models::testing
