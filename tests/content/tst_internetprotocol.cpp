#include "InternetProtocol.h"

#include <QTest>

using namespace vornelle;

class TestInternetProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void names_data();
    void names();
    void defaultName();
    void activeComponentMovesWithItsName();
    void secondComponentTakesTheNameOver();
    void lastOneLeavingEmptiesTheList();
    void requestText_data();
    void requestText();
    void requestsReachTheHandler();
};

void TestInternetProtocol::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("epub") << u"epub"_qs << true;
    QTest::newRow("_x1") << u"_x1"_qs << true;
    QTest::newRow("letters beyond ASCII") << u"éditions"_qs << true;
    QTest::newRow("ms-help") << u"ms-help"_qs << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("1abc") << u"1abc"_qs << false;
    QTest::newRow("a.b") << u"a.b"_qs << false;
    QTest::newRow("a+b") << u"a+b"_qs << false;
}

void TestInternetProtocol::names()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    TInternetProtocol component;
    component.setActive(true);
    try {
        component.setProtocol(name);
        QVERIFY(accepted);
        QCOMPARE(component.Protocol(), name);
    } catch (const EInternetException &e) {
        QVERIFY(!accepted);
        QCOMPARE(e.message(),
                 u"The Internet Protocol selected is not a valid protocol identifier"_qs);
        // Nothing changed.
        QCOMPARE(component.Protocol(), u"private"_qs);
    }
    QVERIFY(component.Active());
}

void TestInternetProtocol::defaultName()
{
    TInternetProtocol component;
    QCOMPARE(component.Protocol(), u"private"_qs);
    QVERIFY(!component.Active());
    component.setActive(true);
    QCOMPARE(TInternetProtocol::activeFor(u"PRIVATE"_qs), &component);
}

void TestInternetProtocol::activeComponentMovesWithItsName()
{
    TInternetProtocol component;
    component.setProtocol(u"one"_qs);
    component.setActive(true);
    component.setProtocol(u"two"_qs);
    QVERIFY(component.Active());
    QCOMPARE(TInternetProtocol::activeFor(u"one"_qs), nullptr);
    QCOMPARE(TInternetProtocol::activeFor(u"two"_qs), &component);
}

void TestInternetProtocol::secondComponentTakesTheNameOver()
{
    TInternetProtocol first;
    first.setProtocol(u"epub"_qs);
    first.setActive(true);
    TInternetProtocol second;
    second.setProtocol(u"EPUB"_qs);
    second.setActive(true);
    QVERIFY(!first.Active());
    QVERIFY(second.Active());
    QCOMPARE(TInternetProtocol::activeFor(u"epub"_qs), &second);
    QCOMPARE(TInternetProtocol::activeCount(), 1);
}

void TestInternetProtocol::lastOneLeavingEmptiesTheList()
{
    {
        TInternetProtocol a;
        a.setProtocol(u"a"_qs);
        a.setActive(true);
        TInternetProtocol b;
        b.setProtocol(u"b"_qs);
        b.setActive(true);
        QCOMPARE(TInternetProtocol::activeCount(), 2);
        a.setActive(false);
        QCOMPARE(TInternetProtocol::activeCount(), 1);
    } // b leaves by being destroyed
    QCOMPARE(TInternetProtocol::activeCount(), 0);
    TInternetProtocol again;
    again.setActive(true);
    QCOMPARE(TInternetProtocol::activeCount(), 1);
}

void TestInternetProtocol::requestText_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("request");
    QTest::newRow("book page") << u"epub://local/Text/ch1.html"_qs << u"//local/Text/ch1.html"_qs;
    QTest::newRow("fragment kept")
        << u"epub://local/Text/ch1.html#p3"_qs << u"//local/Text/ch1.html#p3"_qs;
    QTest::newRow("blank") << u"epub:blank"_qs << u"blank"_qs;
    QTest::newRow("no colon") << u"plain"_qs << u"plain"_qs;
    QTest::newRow("first colon only") << u"a:b:c"_qs << u"b:c"_qs;
}

void TestInternetProtocol::requestText()
{
    QFETCH(QString, address);
    QFETCH(QString, request);
    QCOMPARE(TInternetProtocol::RequestTextOf(address), request);
}

void TestInternetProtocol::requestsReachTheHandler()
{
    TInternetProtocol component;
    QVERIFY(!component.requestStream(u"//local/x"_qs)); // no handler: no answer
    QStringList seen;
    component.setOnRequestStream([&](TInternetProtocol *sender, const QString &request,
                                     std::optional<TProtocolStream> &stream) {
        QCOMPARE(sender, &component);
        seen.append(request);
        if (request != u"none"_qs)
            stream = TProtocolStream{request.toUtf8(), "text/plain"};
    });
    QCOMPARE(component.requestStream(u"//local/x#y"_qs)->data, QByteArray("//local/x#y"));
    QVERIFY(!component.requestStream(u"none"_qs));
    QCOMPARE(seen, (QStringList{u"//local/x#y"_qs, u"none"_qs}));
}

QTEST_GUILESS_MAIN(TestInternetProtocol)
#include "tst_internetprotocol.moc"
