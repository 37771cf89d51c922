#pragma once

#include <optional>
#include <QString>
#include <string_view>

namespace vornelle {

// The text of the HTML named character reference name ("nbsp" -> U+00A0, written without
// "&" and ";"), or nullopt for a name HTML does not define. Names are case-sensitive.
std::optional<QString> HtmlEntityText(std::string_view name);

} // namespace vornelle
