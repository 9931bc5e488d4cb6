// The one-time primer that `zub hook-check` offers on a plugin's first run.
//
// This is the only place that words it. It is addressed to the coding agent, which shows
// the offer to the user and acts on the answer.
#pragma once

#include <string>
#include <string_view>

namespace zub {

// The slash commands the primer names, in the order it lists them.
inline constexpr std::string_view kPrimerCommands[] = {"/live",        "/clear", "/commune",
                                                       "/list-agents", "/send",  "/signoff"};

// Returns the primer text for plugin version `version`, which appears verbatim inside
// "<version>...</version>". The text starts with "<qor-primer>" and ends with its closing tag.
std::string primer_text(std::string_view version);

}  // namespace zub
