// The update check's reading of what its site sends: the version file's text in any encoding,
// the "version=" line, the number in it and the comparison with the running version, the
// installer's manifest and its detached signature file.
#include "FuzzSupport.h"
#include "UpdateCheck.h"

#include <cstdlib>

using namespace vornelle;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::startCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::inputBytes(data, size);
    const QStringList lines = DecodeTextLines(bytes);
    const QString version = VersionValue(lines);
    for (const QString &line : lines)
        (void)ParseFloat(line);
    const QString running = QStringLiteral("1.1");
    const bool newer = IsNewerVersion(version, running);
    // A version is never newer than itself, and of two versions at most one is the newer.
    if (IsNewerVersion(version, version) || (newer && IsNewerVersion(running, version)))
        abort();

    if (const auto announced = AnnouncedVersion(bytes); announced && !ParseNumber(*announced))
        abort(); // only a number is announced as a version
    if (const auto manifest = ParseManifest(bytes); manifest && manifest->sha256.size() != 32)
        abort();

    const QByteArray signature = ReadSignature(bytes);
    if (!signature.isEmpty() && signature.size() != 64)
        abort(); // an Ed25519 signature is 64 bytes, or there is none
    return 0;
}
