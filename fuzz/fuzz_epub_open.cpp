// The whole open of a book from its bytes: archive, container, package document, metadata,
// covers, manifest, contents (NCX, navigation document or spine) and reading order, then the
// first documents of the reading order as the browser would ask for them.
#include "BookModel.h"
#include "EpubArchive.h"
#include "Errors.h"
#include "FuzzSupport.h"
#include "PackageReader.h"
#include "ScratchFolder.h"

#include <cstdlib>

using namespace vornelle;

namespace {

// Enough to reach the inflate code of damaged entries; reading more finds nothing new.
constexpr int kDocumentsRead = 4;
constexpr qint64 kMaxDocumentBytes = 4 * 1024 * 1024;

size_t countNodes(const std::vector<TTocNode> &nodes)
{
    size_t count = nodes.size();
    for (const TTocNode &node : nodes)
        count += countNodes(node.children);
    return count;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const fuzz::ScratchFolder folder;
    static const QString path = folder.filePath(QStringLiteral("book.epub"));
    if (!folder.write(QStringLiteral("book.epub"), fuzz::inputBytes(data, size)))
        abort(); // the scratch folder is gone: nothing this run does would mean anything

    TBook book;
    try {
        if (ReadBookPackage(book, path) != TOpenOutcome::Ok)
            return 0;
        (void)countNodes(book.FToc);
        book.FEpub->setMaxEntrySize(kMaxDocumentBytes);
        int read = 0;
        for (const THRef *entry : book.FReadingOrder) {
            if (read++ == kDocumentsRead)
                break;
            QByteArray content;
            book.FEpub->ExtractToStream(entry->filename, content);
        }
    } catch (const EError &error) {
        // The text the error box would show.
        (void)ErrorBoxText(error.message());
    }
    return 0;
}
