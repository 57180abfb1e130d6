// Finding the stop texts of a request in a growing answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::llama_helper {

class StopTexts {
 public:
  // Empty texts are dropped: they would end every answer before it began.
  explicit StopTexts(std::vector<std::string> texts);

  // Where the earliest stop text begins in `text`, looking only at occurrences that
  // end after `old_size` (the bytes before it were searched by an earlier call). Texts
  // are compared byte for byte, so one that spans several tokens is found once its
  // last byte has arrived.
  std::optional<std::size_t> find(std::string_view text, std::size_t old_size) const;

  bool empty() const { return texts_.empty(); }

 private:
  std::vector<std::string> texts_;
};

}  // namespace velmora::llama_helper
