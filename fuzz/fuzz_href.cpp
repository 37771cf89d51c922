// Address resolution: %-decoding, dot segments, fragments, URL schemes and the keys under
// which entries are matched. The input is "baseDir\nhref" (no line break: a fixed base). An
// input that starts with a UTF-16 byte-order mark is read as raw UTF-16, which reaches text
// that UTF-8 cannot express: unpaired surrogates.
#include "FuzzSupport.h"
#include "Href.h"
#include "TocBuilder.h"

#include <cstdlib>
#include <QString>

using namespace vornelle;

namespace {

QString decode(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xFE")) {
        const QByteArray units = bytes.mid(2);
        return QString(reinterpret_cast<const QChar *>(units.constData()), units.size() / 2);
    }
    return QString::fromUtf8(bytes);
}

// A resolved path stays inside the book: no "." or ".." segment survives resolution.
void checkInsideBook(const QString &path)
{
    for (QStringView segment : QStringView(path).split(u'/')) {
        if (segment == u"." || segment == u"..")
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = decode(fuzz::inputBytes(data, size));
    const qsizetype newline = text.indexOf(u'\n');
    const QString baseDir = newline < 0 ? QStringLiteral("OEBPS/Text/") : text.left(newline);
    const QString href = newline < 0 ? text : text.mid(newline + 1);

    const QString folder = FolderOf(href);
    if (!href.startsWith(folder))
        abort();
    const QString normal = NormalizePath(href);
    checkInsideBook(normal);
    if (NormalizePath(normal) != normal)
        abort(); // resolving twice must change nothing
    (void)PercentDecode(href);
    const HrefParts parts = SplitFragment(href);
    if (parts.path.size() + (parts.fragment ? parts.fragment->size() + 1 : 0) != href.size())
        abort();
    (void)HasUrlScheme(href);
    (void)IsHtmlDocument(href);
    if (const auto path = ResolveArchivePath(baseDir, parts.path)) {
        checkInsideBook(*path);
        (void)TEntryIndex::keyFor(*path, parts.fragment ? &*parts.fragment : nullptr);
    }
    return 0;
}
