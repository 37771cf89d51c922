#pragma once

#include <QString>
#include <QStringView>

namespace vornelle {

// The form in which the text and the query are compared: canonical decomposition (NFD), so
// that "é" written as one character or as "e" and a combining accent are the same, and unless
// case counts, full case folding as well ("ß" as "ss", "ﬁ" as "fi", "Σ" and "ς" as "σ").
// Appends the key of one grapheme (one user-perceived character, given as UTF-16) to key.
void AppendMatchKey(QStringView grapheme, bool matchCase, QString &key);

// Full Unicode case folding of text, character by character.
QString FullCaseFold(QStringView text);

} // namespace vornelle
