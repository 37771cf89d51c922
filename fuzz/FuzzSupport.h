#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <QByteArray>
#include <QList>

// What every fuzz target needs around the code it drives.
namespace vornelle::fuzz {

// The fuzzer's input as a byte array of its own: the fuzzer's buffer must not be kept.
QByteArray inputBytes(const uint8_t *data, size_t size);

// Creates the application object that the code under test expects, for the life of the
// process, and silences Qt's messages: damaged inputs cause plenty of warnings, which cost
// time and find nothing. A fatal message still aborts, and so counts as a finding.
void startCoreApplication();
// The same with a GUI application on the offscreen platform, for pictures.
void startGuiApplication();

// When the environment variable VORNELLE_FUZZ_SEEDS names a folder, writes the seeds that
// makeSeeds returns into it and ends the process. Targets whose useful inputs cannot be
// written by hand (pictures, cache files) make their seeds this way; scripts/fuzz-seeds.sh
// asks them.
void writeSeedsIfAsked(const std::function<QList<QByteArray>()> &makeSeeds);

} // namespace vornelle::fuzz
