// The place store reader: a settings file with anything in it, read for the places of a few
// books, then a place set and read back. Whatever the file held, a place that was set reads
// back as it was set.
#include "FuzzSupport.h"
#include "PlaceStore.h"
#include "ScratchFolder.h"
#include "SettingsGuard.h"

#include <cmath>
#include <cstdlib>
#include <QFile>

using namespace vornelle;

namespace {

const QByteArray kBooks[] = {"ab12", "key/with\\separators", QByteArray("\0\xff", 2), "Places"};

void checkPlace(const std::optional<ReadingPlace> &place)
{
    if (!place)
        return;
    if (place->href.isEmpty() || place->textOffset < -1 || !std::isfinite(place->fraction) ||
        place->fraction < 0 || place->fraction > 1)
        abort(); // a place read back is one the reader can go to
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
    // A new name each time: the settings class keeps files it has read in a cache that goes by
    // name, size and time, which a rewrite within the same millisecond could fool.
    // Files with the store's encoded values are set aside before anything reads them (see
    // CheckUserSettings): the store itself would trust their lengths.
    if (HoldsEncodedSettingsValues(fuzz::inputBytes(data, size)))
        return 0;
    static quint64 run = 0;
    const QString name = QStringLiteral("places-%1.ini").arg(++run);
    if (!folder.write(name, fuzz::inputBytes(data, size)))
        abort();
    {
        PlaceStore store(folder.filePath(name));
        for (const QByteArray &book : kBooks)
            checkPlace(store.place(book));
        const ReadingPlace set{QStringLiteral("Text/ch1.xhtml"), 1234, 0.25};
        store.setPlace(kBooks[0], set);
        const std::optional<ReadingPlace> got = store.place(kBooks[0]);
        if (!got || got->href != set.href || got->textOffset != set.textOffset ||
            got->fraction != set.fraction)
            abort();
    }
    QFile::remove(folder.filePath(name));
    return 0;
}
