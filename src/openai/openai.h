// OpenAI's model list: the table the hosted-list routine reads for it, and the command.
// The OpenAI model list (`get_openai_models`): the chat models (lower-cased id starting
// "gpt-", "o1-", "o3-", "o4-" or "chatgpt-" and naming no embedding, speech, image,
// completion-only or real-time model), as {"id"} records; fallback: 23 well-known ids.
#pragma once

#include <expected>
#include <string>

#include "commands/table.h"
#include "core/json.h"
#include "database/app_state.h"
#include "network/hosted_model_list.h"

namespace velmora::openai {

// What the hosted-list routine needs to know of OpenAI.
const network::HostedModelService& openai_model_service();

// The list through the key stored for "openai" (blocking; log target
// "app_lib::openai::openai").
std::expected<core::Json, std::string> get_openai_models(const database::AppState& state,
                                                  const network::HostedModelListOptions& options = {});

// `get_openai_models`, a task taking `AppState`.
void register_commands(commands::CommandTable& table);

}  // namespace velmora::openai
