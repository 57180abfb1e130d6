#include "summary/title_and_header.h"

#include <array>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "core/unicode.h"
#include "database/repositories/meetings_repository.h"
#include "database/timestamp.h"

namespace velmora::summary {
namespace {

// Fixed English names: strftime's %b follows the user's locale once the toolkit set it.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

std::string_view trim_start(std::string_view text) {
  std::string_view trimmed = core::trim_unicode_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

}  // namespace

TitleAndBody extract_title_and_body(std::string_view markdown) {
  std::size_t start = 0;
  while (start <= markdown.size()) {
    std::size_t end = markdown.find('\n', start);
    std::string_view line = markdown.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.size() >= 2 && line.starts_with("# ")) {
      std::string_view rest = line;
      while (rest.starts_with("# ")) rest.remove_prefix(2);
      std::string_view title = core::trim_unicode_white_space(rest);
      if (title.empty()) break;
      std::string_view after = end == std::string_view::npos ? std::string_view() : markdown.substr(end + 1);
      return {std::string(title), std::string(trim_start(after))};
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {std::nullopt, std::string(markdown)};
}

std::pair<std::string, std::string> format_meeting_date_time(std::string_view created_at) {
  auto instant = database::parse_timestamp_text(created_at);
  if (!instant) return {std::string(created_at), std::string()};
  std::time_t seconds = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(*instant).time_since_epoch().count());
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return {std::string(created_at), std::string()};
  std::string date = fmt::format("{} {} {}", local.tm_mday, kMonths[static_cast<std::size_t>(local.tm_mon) % 12],
                                 local.tm_year + 1900);
  return {std::move(date), fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min)};
}

std::string apply_header_placeholders(const HeaderContext& context, std::string_view value) {
  std::string out = replace_all(std::string(value), "{{date}}", context.date);
  out = replace_all(std::move(out), "{{time}}", context.time);
  out = replace_all(std::move(out), "{{title}}", context.title);
  return replace_all(std::move(out), "{{attendees}}", context.attendees);
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  std::size_t piece_start = 0;
  bool in_piece = false;
  auto close_piece = [&](std::size_t end) {
    if (!in_piece) return;
    if (!out.empty()) out += ' ';
    out.append(text.substr(piece_start, end - piece_start));
    in_piece = false;
  };
  while (i < text.size()) {
    std::size_t at = i;
    char32_t cp = core::next_code_point(text, i);
    if (core::is_unicode_white_space(cp)) {
      close_piece(at);
    } else if (!in_piece) {
      in_piece = true;
      piece_start = at;
    }
  }
  close_piece(text.size());
  return out;
}

std::optional<std::string> render_header_block(const TemplateHeader& header, const HeaderContext& context) {
  if (header.fields.empty()) return std::nullopt;
  std::string out;
  if (header.layout == "table") {
    out = "| Item | Details |\n| --- | --- |\n";
    for (const auto& field : header.fields) {
      std::string label = collapse_whitespace(replace_all(field.label, "|", "/"));
      std::string value = collapse_whitespace(replace_all(apply_header_placeholders(context, field.value), "|", "/"));
      out += fmt::format("| **{}** | {} |\n", label, value);
    }
    return out;
  }
  bool first = true;
  for (const auto& field : header.fields) {
    std::string line = fmt::format("**{}:** {}", core::trim_unicode_white_space(field.label),
                                   collapse_whitespace(apply_header_placeholders(context, field.value)));
    if (!first) out += "\n\n";
    first = false;
    out += core::trim_unicode_white_space(line);  // the line starts with "**": only its end is trimmed
  }
  out += "\n";
  return out;
}

FinishedSummary finish_summary_markdown(const database::SqlitePool& pool, std::string_view meeting_id,
                                        std::string_view markdown, bool had_previous_summary,
                                        const std::string& template_id, std::string_view attendees,
                                        const TemplateLookup& get_template) {
  TitleAndBody split = extract_title_and_body(markdown);
  FinishedSummary finished;
  if (!had_previous_summary && split.title) finished.meeting_title = std::move(split.title);

  std::optional<std::string> block;
  auto found = get_template ? get_template(template_id) : std::expected<Template, std::string>(std::unexpected(""));
  if (found && found->header) {
    HeaderContext context;
    auto meeting = database::MeetingsRepository::get_title_and_created_at(pool, meeting_id);
    if (meeting && *meeting) {
      context.title = finished.meeting_title.value_or((*meeting)->title);
      std::tie(context.date, context.time) = format_meeting_date_time((*meeting)->created_at);
    }
    context.attendees = std::string(core::trim_unicode_white_space(attendees));
    block = render_header_block(*found->header, context);
  }
  finished.markdown = block ? fmt::format("{}\n---\n\n{}", *block, split.body) : std::move(split.body);
  return finished;
}

}  // namespace velmora::summary
