/*
 * Works on single UTF-16 code units; lowering and comparing share one A-to-Z mapping, so they
 * agree on which texts are equal.
 */
#include "StringUtils.h"

namespace vornelle {

namespace {
constexpr char16_t asciiLower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
}
} // namespace

QString AsciiLower(QStringView text)
{
    // The storage starts uninitialized, so the loop must write each character.
    QString result(text.size(), Qt::Uninitialized);
    QChar *out = result.data();
    for (QChar c : text)
        *out++ = QChar(asciiLower(c.unicode()));
    return result;
}

bool AsciiEqualsIgnoreCase(QStringView a, QStringView b)
{
    // Folding never changes the length; equal sizes also keep b[i] in range.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i].unicode()) != asciiLower(b[i].unicode()))
            return false;
    }
    return true;
}

bool TextInList(QStringView text, std::initializer_list<QStringView> values)
{
    for (QStringView value : values) {
        if (AsciiEqualsIgnoreCase(text, value))
            return true;
    }
    return false;
}

void SplitHead(QString &s, QChar c, QString &head)
{
    const qsizetype at = s.indexOf(c);
    if (at < 0) {
        head = s;
        s.clear();
        return;
    }
    // Taken before s is cut: "12 / 340" at '/' gives at = 3, head "12 " and leaves " 340".
    head = s.left(at);
    s.remove(0, at + 1);
}

QString TrimControls(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // For all-blank text begin reaches end, giving an empty result.
    while (begin < end && text[begin].unicode() <= u' ')
        ++begin;
    while (end > begin && text[end - 1].unicode() <= u' ')
        --end;
    return text.mid(begin, end - begin).toString();
}

} // namespace vornelle
