#include "database/repositories/match_context.h"

#include "core/unicode.h"

namespace velmora::database {

std::string match_context(std::string_view line, std::string_view query) {
  constexpr std::size_t kContextBytes = 100;
  constexpr std::size_t kPlainCharacters = 200;

  const std::string lowered_line = core::to_lower_full(line);
  const std::string lowered_query = core::to_lower_full(query);
  const std::size_t p = lowered_line.find(lowered_query);
  if (p == std::string::npos) return std::string(line.substr(0, core::code_point_prefix_length(line, kPlainCharacters)));

  // Positions come from the lowered copy; the window is cut from the line itself, so
  // they are clamped to the line and widened to whole characters.
  const std::size_t n = query.size();
  const std::size_t start = core::floor_code_point_boundary(line, p > kContextBytes ? p - kContextBytes : 0);
  const std::size_t end = core::ceil_code_point_boundary(line, p + n + kContextBytes);

  std::string excerpt;
  if (p > kContextBytes) excerpt += "...";
  if (start < end) excerpt.append(line.substr(start, end - start));
  if (p + n + kContextBytes < line.size()) excerpt += "...";
  return excerpt;
}

}  // namespace velmora::database
