#pragma once

#include <initializer_list>
#include <QString>
#include <QStringView>

namespace vornelle {

// Letter case, wherever the program ignores it, means the ASCII letters A to Z only.
QString AsciiLower(QStringView text);
bool AsciiEqualsIgnoreCase(QStringView a, QStringView b);

// True when text equals one of values, ignoring the case of A to Z; false for an empty list.
bool TextInList(QStringView text, std::initializer_list<QStringView> values);

// head := the text of s before the first c; that text and the c are removed from s.
// Without a c, head receives all of s and s becomes empty.
void SplitHead(QString &s, QChar c, QString &head);

// Removes leading and trailing spaces and control characters (every code up to U+0020).
QString TrimControls(QStringView text);

} // namespace vornelle
