/*
 * Searches a growing answer for stop texts without rescanning what was covered.
 */
#include "llama_helper/stop_texts.h"

#include <algorithm>

namespace velmora::llama_helper {

StopTexts::StopTexts(std::vector<std::string> texts) {
  for (auto& t : texts) {
    if (!t.empty()) texts_.push_back(std::move(t));
  }
}

std::optional<std::size_t> StopTexts::find(std::string_view text, std::size_t old_size) const {
  std::optional<std::size_t> earliest;
  for (const auto& stop : texts_) {
    // An occurrence that ends after old_size starts after old_size - stop.size().
    std::size_t from = old_size >= stop.size() ? old_size - stop.size() + 1 : 0;
    // With `old_size` 10 and a 4-byte stop text the search starts at 7: a match at 6 would end at
    // 10 and belongs to the earlier call.
    std::size_t at = text.find(stop, from);
    if (at != std::string_view::npos && (!earliest || at < *earliest)) earliest = at;
  }
  return earliest;
}

}  // namespace velmora::llama_helper
