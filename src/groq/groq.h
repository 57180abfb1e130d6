// Groq's model list: the table the hosted-list routine reads for it, and the command.
// The Groq model list (`get_groq_models`): every model whose lower-cased id contains none
// of "whisper", "embed", "guard", "tool-use", as {"id", "owned_by"} records; fallback
// "llama-3.3-70b-versatile".
#pragma once

#include <expected>
#include <string>

#include "commands/table.h"
#include "core/json.h"
#include "database/app_state.h"
#include "network/hosted_model_list.h"

namespace velmora::groq {

// What the hosted-list routine needs to know of Groq.
const network::HostedModelService& groq_model_service();

// The list through the key stored for "groq" (blocking; log target
// "app_lib::groq::groq").
std::expected<core::Json, std::string> get_groq_models(const database::AppState& state,
                                                  const network::HostedModelListOptions& options = {});

// `get_groq_models`, a task taking `AppState`.
void register_commands(commands::CommandTable& table);

}  // namespace velmora::groq
