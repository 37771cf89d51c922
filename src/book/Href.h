#pragma once

#include <optional>
#include <QString>
#include <QStringView>

namespace vornelle {

// The folder part of an archive path, with its trailing "/"; empty for a path at the root.
QString FolderOf(QStringView path);

// Removes "." segments and resolves ".." against the segment before it ("a/./b/../c" -> "a/c").
// A ".." above the root is dropped, as URL resolution does.
QString NormalizePath(QStringView path);

// Decodes %-escapes as UTF-8 ("page%20one.xhtml" -> "page one.xhtml").
QString PercentDecode(QStringView text);

// Splits an address at its first "#": the part before it and, when there is one, the fragment.
struct HrefParts
{
    QString path;
    std::optional<QString> fragment;
};
HrefParts SplitFragment(QStringView href);

// True for an address with a URL scheme ("http:", "mailto:"), which names nothing in the book.
bool HasUrlScheme(QStringView href);

// True when text holds a control character (U+0000 to U+001F, or U+007F).
bool HasControlCharacter(QStringView text);

// The archive path that href (an URL reference, fragment excluded) names when it is resolved
// against the folder baseDir: %-escapes decoded, dot segments resolved. nullopt for addresses
// that leave the book (a URL scheme) and for those with a control character, written or
// %-escaped ("%00").
std::optional<QString> ResolveArchivePath(QStringView baseDir, QStringView href);

// Whether an href names an HTML document by its extension (".html", ".xhtml", ".htm"):
// the text from the last "." counts as extension unless a "\" or ":" follows it.
bool IsHtmlDocument(QStringView href);

} // namespace vornelle
