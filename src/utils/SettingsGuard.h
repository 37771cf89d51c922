#pragma once

#include <QByteArray>

namespace vornelle {

// Whether the text of a settings file holds a value in one of the store's encoded forms
// ("@Variant(...)", "@DateTime(...)", "@ByteArray(...)", ...). The store decodes those with
// lengths it takes from the file: a forged length makes it allocate gigabytes and end the
// program. The reader writes only text and numbers (a text that starts with "@" is written
// "@@..."), so a file that holds one was not written by it and is not read.
bool HoldsEncodedSettingsValues(const QByteArray &iniText);

} // namespace vornelle
