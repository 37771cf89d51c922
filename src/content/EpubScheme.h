#pragma once

#include <QByteArray>

namespace vornelle {

// The scheme by which the browser asks for the book's documents: "epub://local/<path>".
inline constexpr char kEpubScheme[] = "epub";

// Makes the scheme known to the browser engine. Must run before the application object exists.
void RegisterEpubScheme();

} // namespace vornelle
