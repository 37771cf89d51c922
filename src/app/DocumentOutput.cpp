/*
 * Turns the engine's asynchronous printing and PDF writing into calls that return a result. Each
 * function connects to the finishing signal, starts the job and runs a local event loop until the
 * signal stores the outcome and ends the loop. Input and timers are still handled during that
 * wait, so other code of the program can run before the call returns.
 */
#include "DocumentOutput.h"

#include "Browser.h"

#include <memory>
#include <QEventLoop>
#include <QPrinter>
#include <QPrinterInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace vornelle {

bool PrintDocument(TBrowser &browser, QPrinter *printer)
{
    if (!browser.HasDocument())
        return false;
    // Declared outside the if so that a fallback printer lives until the job is over; print()
    // works with the raw pointer while the loop runs.
    std::unique_ptr<QPrinter> defaultPrinter;
    if (!printer) {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (info.isNull())
            return false;
        defaultPrinter = std::make_unique<QPrinter>(info);
        printer = defaultPrinter.get();
    }
    bool printed = false;
    QEventLoop wait;
    const auto done = QObject::connect(browser.view(), &QWebEngineView::printFinished, &wait,
                                       [&wait, &printed](bool ok) {
                                           printed = ok;
                                           wait.quit();
                                       });
    browser.view()->print(printer);
    wait.exec();
    QObject::disconnect(done);
    return printed;
}

bool PrinterInstalled()
{
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

bool SaveAsPdf(TBrowser &browser, const QString &file)
{
    if (!browser.HasDocument() || file.isEmpty())
        return false;
    bool saved = false;
    QEventLoop wait;
    // Unlike printFinished, which the view emits, this signal comes from the page.
    const auto done = QObject::connect(browser.view()->page(), &QWebEnginePage::pdfPrintingFinished,
                                       &wait, [&wait, &saved](const QString &, bool ok) {
                                           saved = ok;
                                           wait.quit();
                                       });
    browser.view()->page()->printToPdf(file);
    wait.exec();
    QObject::disconnect(done);
    return saved;
}

} // namespace vornelle
