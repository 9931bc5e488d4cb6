/*
 * Joins the command names into one list, then splices that and the caller's version into fixed
 * lines of text.
 */
#include "primer.hpp"

namespace zub {

std::string primer_text(std::string_view version) {
  std::string commands;
  for (std::string_view command : kPrimerCommands) {
    // Empty only before the first name, giving "/live, /clear" without a leading comma.
    if (!commands.empty()) commands += ", ";
    commands += command;
  }
  std::string text;
  text += "<qor-primer>\n";
  text += "--- QOR Getting Started ---\n";
  text += "The QOR plugin is installed! Do you want a brief primer?\n";
  text += "Ask the user to answer \"Yes\" for a two-minute tour or \"Skip\" to carry on.\n";
  text += "This offer is made once; the commands are always there: " + commands + ".\n";
  text += "<version>";
  text += version;
  text += "</version>\n";
  // No newline: the closing tag ends the text.
  text += "</qor-primer>";
  return text;
}

}  // namespace zub
