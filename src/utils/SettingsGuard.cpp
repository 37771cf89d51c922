/*
 * Scans raw settings text for an unescaped "@" directly followed by one of the encoded type names,
 * without parsing the file.
 */
#include "SettingsGuard.h"

#include <QByteArrayView>

namespace vornelle {

bool HoldsEncodedSettingsValues(const QByteArray &iniText)
{
    static constexpr QByteArrayView kForms[] = {"Variant(", "DateTime(", "ByteArray(",
                                                "String(",  "Rect(",     "Size(",
                                                "Point(",   "Invalid("};
    for (qsizetype at = iniText.indexOf('@'); at >= 0; at = iniText.indexOf('@', at + 1)) {
        if (at > 0 && iniText.at(at - 1) == '@')
            continue; // "@@": a text that starts with "@"
        // An "@" at the very end leaves an empty rest, which matches no form. The comparison is
        // case-sensitive.
        const QByteArrayView rest = QByteArrayView(iniText).sliced(at + 1);
        for (const QByteArrayView form : kForms) {
            if (rest.startsWith(form))
                return true;
        }
    }
    return false;
}

} // namespace vornelle
