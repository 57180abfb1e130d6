// Anthropic's model list: the table the hosted-list routine reads for it, and the command.
// The Anthropic model list (`get_anthropic_models`): the models whose lower-cased id
// starts with "claude-", as {"id", "display_name"} records; fallback: four Claude models.
#pragma once

#include <expected>
#include <string>

#include "commands/table.h"
#include "core/json.h"
#include "database/app_state.h"
#include "network/hosted_model_list.h"

namespace velmora::anthropic {

// What the hosted-list routine needs to know of Anthropic.
const network::HostedModelService& anthropic_model_service();

// The list through the key stored for "claude" (blocking; log target
// "app_lib::anthropic::anthropic").
std::expected<core::Json, std::string> get_anthropic_models(const database::AppState& state,
                                                  const network::HostedModelListOptions& options = {});

// `get_anthropic_models`, a task taking `AppState`.
void register_commands(commands::CommandTable& table);

}  // namespace velmora::anthropic
