#pragma once

#include <QString>

namespace vornelle {

// The system's temporary folder as the system reports it, always ending in a path delimiter.
QString GetTempDir();

} // namespace vornelle
