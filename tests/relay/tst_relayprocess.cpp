// arbelon-relay run as a process: its command line, its log and its signals.

#include "relaytestclient.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

using namespace arbelon;
using arbelon::test::RelayTestClient;

namespace {
QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *t : texts)
        list.append(QString::fromLatin1(t));
    return list;
}
} // namespace

class TestRelayProcess : public QObject {
    Q_OBJECT

private slots:
    void helpNamesEveryFlag();
    void versionIsPrinted();
    void badFlagsAreRefused_data();
    void badFlagsAreRefused();
    void clusterSecretsStayOutOfTheLog();
    void descriptorLimitRefusesAndRecovers();
    void servesAndStopsOnSignal_data();
    void servesAndStopsOnSignal();
    void delayedDemoArrivesInOrder();

private:
    static QString relayPath();
    // Starts the relay on free loopback ports and reads them from its log.
    // fileLimit: the relay runs with at most that many open files (0: as the test runs).
    bool startRelay(QProcess &relay, const QStringList &extra, int fileLimit = 0);

    QByteArray m_stderr;
    quint16 m_viewerPort = 0;
    quint16 m_filmerPort = 0;
};

QString TestRelayProcess::relayPath()
{
    QString dir = qEnvironmentVariable("ARBELON_BIN_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    return dir + QStringLiteral("/arbelon-relay");
}

bool TestRelayProcess::startRelay(QProcess &relay, const QStringList &extra, int fileLimit)
{
    m_stderr.clear();
    connect(&relay, &QProcess::readyReadStandardError, this,
            [&relay, this] { m_stderr += relay.readAllStandardError(); });
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--viewer-port"),
                     QStringLiteral("0"), QStringLiteral("--filmer-port"), QStringLiteral("0"),
                     // the web page's port too: two runs never share one
                     QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")};
    args += extra;
    if (fileLimit > 0) {
        args.prepend(relayPath());
        args.prepend(QStringLiteral("ulimit -n %1 && exec \"$@\"").arg(fileLimit));
        args.insert(1, QStringLiteral("sh"));
        args.prepend(QStringLiteral("-c"));
        relay.start(QStringLiteral("/bin/sh"), args);
    } else {
        relay.start(relayPath(), args);
    }
    static const QRegularExpression listening(QStringLiteral("listening viewer=(\\d+) filmer=(\\d+)"));
    QRegularExpressionMatch match;
    const bool up = QTest::qWaitFor([&] {
        match = listening.match(QString::fromUtf8(m_stderr));
        return match.hasMatch() || relay.state() == QProcess::NotRunning;
    },
                                    15000);
    if (!up || !match.hasMatch())
        return false;
    m_viewerPort = quint16(match.captured(1).toUInt());
    m_filmerPort = quint16(match.captured(2).toUInt());
    return m_viewerPort != 0 && m_filmerPort != 0;
}

void TestRelayProcess::helpNamesEveryFlag()
{
    QProcess relay;
    relay.start(relayPath(), {QStringLiteral("--help")});
    QVERIFY(relay.waitForFinished(15000));
    QCOMPARE(relay.exitCode(), 0);
    const QByteArray help = relay.readAllStandardOutput();
    for (const char *flag : {"--listen", "--viewer-port", "--filmer-port", "--film-password", "--film-password-file", "--delay",
                             "--max-clients", "--max-games", "--max-queue", "--max-demo-memory",
                             "--hello-timeout", "--max-per-address", "--record-timeout", "--listed-users",
                             "--workers", "--http", "--archive", "--cluster", "--node-name", "--cluster-peers", "--cluster-user-file", "--write-nats-users", "--help", "--version"})
        QVERIFY2(help.contains(flag), flag);
}

void TestRelayProcess::versionIsPrinted()
{
    QProcess relay;
    relay.start(relayPath(), {QStringLiteral("--version")});
    QVERIFY(relay.waitForFinished(15000));
    QCOMPARE(relay.exitCode(), 0);
    QVERIFY(relay.readAllStandardOutput().startsWith("arbelon-relay 1."));
}

void TestRelayProcess::badFlagsAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("negative delay") << strings({"--delay", "-1"}) << "--delay";
    QTest::newRow("port out of range") << strings({"--viewer-port", "70000"}) << "--viewer-port";
    QTest::newRow("tiny queue") << strings({"--max-queue", "10"}) << "--max-queue";
    QTest::newRow("size with a bad suffix") << strings({"--max-demo-memory", "5X"}) << "--max-demo-memory";
    QTest::newRow("not an address") << strings({"--listen", "nowhere"}) << "--listen";
    QTest::newRow("password too long") << strings({"--film-password", "0123456789abcdefg"}) << "--film-password";
    QTest::newRow("missing password file") << strings({"--film-password-file", "/nonexistent/pw"}) << "--film-password-file";
    QTest::newRow("same ports") << strings({"--viewer-port", "5000", "--filmer-port", "5000"}) << "must differ";
    QTest::newRow("unknown flag") << strings({"--bogus"}) << "bogus";
    QTest::newRow("no workers") << strings({"--workers", "0"}) << "--workers";
    QTest::newRow("cluster not a NATS URL") << strings({"--cluster", "http://x:4222"}) << "--cluster";
    QTest::newRow("cluster port out of range") << strings({"--cluster", "nats://x:99999"}) << "--cluster";
    QTest::newRow("node name without cluster") << strings({"--node-name", "a"}) << "needs --cluster";
    QTest::newRow("node name with a space") << strings({"--cluster", "nats://x:4222", "--node-name", "a b"})
                                            << "--node-name";
    QTest::newRow("bad URL with a password: not shown")
        << strings({"--cluster", "nats://ann:s3cret@x:99999"}) << "nats://***@x:99999";
    QTest::newRow("two kinds of credentials")
        << strings({"--cluster", "nats://x:4222", "--cluster-token-file", "/dev/null", "--cluster-creds", "/dev/null"})
        << "give one of";
    QTest::newRow("user file without a password")
        << strings({"--cluster", "nats://x:4222", "--cluster-user-file", "/dev/null"}) << "two lines";
    QTest::newRow("client certificate without its key")
        << strings({"--cluster", "nats://x:4222", "--cluster-ca", "/dev/null", "--cluster-cert", "/dev/null"})
        << "go together";
    QTest::newRow("node not among the peers")
        << strings({"--cluster", "nats://x:4222", "--node-name", "d", "--cluster-peers", "a,b"}) << "not among them";
    QTest::newRow("peers twice") << strings({"--cluster", "nats://x:4222", "--cluster-peers", "a,a"}) << "--cluster-peers";
    QTest::newRow("users without peers") << strings({"--write-nats-users", "/tmp"}) << "needs --cluster-peers";
}

void TestRelayProcess::badFlagsAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, mentions);
    QProcess relay;
    relay.start(relayPath(), args);
    QVERIFY(relay.waitForFinished(15000));
    QVERIFY(relay.exitCode() != 0);
    const QByteArray said = relay.readAllStandardError();
    QVERIFY2(said.contains(mentions.toUtf8()), said.constData());
    QVERIFY(!said.contains("s3cret"));
}

// A password given in a server's URL or a file reaches NATS and never the log.
void TestRelayProcess::clusterSecretsStayOutOfTheLog()
{
    QTemporaryDir dir;
    QFile user(dir.filePath(QStringLiteral("node.user")));
    QVERIFY(user.open(QIODevice::WriteOnly) && user.write("ann\nf1lesecret\n") > 0);
    user.close();
    QProcess relay;
    QVERIFY(startRelay(relay, {QStringLiteral("--cluster"), QStringLiteral("nats://ann:s3cret@127.0.0.1:1,nats://127.0.0.1:2"),
                               QStringLiteral("--node-name"), QStringLiteral("n1"), QStringLiteral("--cluster-user-file"),
                               user.fileName()}));
    QTRY_VERIFY_WITH_TIMEOUT(m_stderr.contains("NATS not reachable yet"), 15000);
    QTRY_VERIFY2_WITH_TIMEOUT(m_stderr.contains("servers=nats://***@127.0.0.1:1,nats://127.0.0.1:2"), m_stderr.constData(), 5000);
    QVERIFY(!m_stderr.contains("s3cret") && !m_stderr.contains("f1lesecret"));
    QVERIFY(!m_stderr.contains("without credentials")); // loopback servers
    relay.terminate();
    QVERIFY(relay.waitForFinished(10000));
}

// Out of open files, the relay refuses what comes with a word and a log line, and serves
// again once connections close.
void TestRelayProcess::descriptorLimitRefusesAndRecovers()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own runtime opens files as it checks (type checks read the process's
    // maps): at the limit it fails itself, and that failure is not the relay's.
    QSKIP("not under the sanitizers: their runtime needs descriptors of its own at the limit");
#endif
    QProcess relay;
    QVERIFY(startRelay(relay, {QStringLiteral("--workers"), QStringLiteral("1"), QStringLiteral("--max-per-address"), QStringLiteral("1000")}, 64));
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 80; ++i) {
        crowd.push_back(std::make_unique<QTcpSocket>());
        crowd.back()->connectToHost(QHostAddress::LocalHost, m_viewerPort);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(m_stderr.contains("open-file limit 64 reached"), m_stderr.right(600).constData(), 15000);
    const auto refused = [&] {
        return std::count_if(crowd.begin(), crowd.end(), [](const auto &s) {
            return s->bytesAvailable() > 0 || s->state() == QAbstractSocket::UnconnectedState;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(refused() > 0, 15000);
    qInfo("%d of 80 connections refused at the limit", int(refused()));
    for (const auto &s : crowd) {
        if (s->bytesAvailable() > 0)
            QCOMPARE(s->peek(8), buildAckNak(akFull).left(8)); // told the relay is full
    }
    crowd.clear();
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) { // until the relay has closed the crowd's
        RelayTestClient viewer;
        served = viewer.connectTo(m_viewerPort) && viewer.signIn("late");
        if (!served)
            QTest::qWait(200);
    }
    QVERIFY(served);
    QVERIFY(m_stderr.contains("open files to spare again"));
    QCOMPARE(m_stderr.count("open-file limit 64 reached"), 1);
    relay.terminate();
    QVERIFY(relay.waitForFinished(10000));
}

void TestRelayProcess::servesAndStopsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArrayList>("ignoredBefore"); // each logged, the relay serving on
    QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArrayList();
    QTest::newRow("SIGINT") << int(SIGINT) << QByteArrayList();
    QTest::newRow("SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, then SIGTERM")
        << int(SIGTERM) << QByteArrayList{"SIGHUP", "SIGUSR1", "SIGUSR2", "SIGALRM"};
}

void TestRelayProcess::servesAndStopsOnSignal()
{
    QFETCH(int, signal);
    QProcess relay;
    QVERIFY(startRelay(relay, {QStringLiteral("--film-password"), QStringLiteral("pw")}));

    RelayTestClient intruder, filmer, viewer;
    QVERIFY(intruder.connectTo(m_filmerPort));
    QVERIFY(!intruder.openGame("stolen", "eve", "guess"));
    QTRY_VERIFY_WITH_TIMEOUT(intruder.wasClosedByServer(), 10000);
    QVERIFY(filmer.connectTo(m_filmerPort));
    QVERIFY(filmer.openGame("duel", "ann", "pw"));
    QVERIFY(viewer.connectTo(m_viewerPort));
    QVERIFY(viewer.signIn("vic"));
    QCOMPARE(viewer.request(buildWaitForGame(1)), 0);
    QCOMPARE(viewer.request(buildSendText({}, "hello")), 0);
    QTRY_VERIFY_WITH_TIMEOUT(filmer.chat().contains("<vic> hello"), 10000);

    QFETCH(QByteArrayList, ignoredBefore);
    static const QHash<QByteArray, int> numbers{
        {"SIGHUP", SIGHUP}, {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2}, {"SIGALRM", SIGALRM}};
    for (const QByteArray &other : ignoredBefore) {
        ::kill(pid_t(relay.processId()), numbers.value(other));
        const QByteArray line = "received " + other + ", ignored";
        QTRY_VERIFY_WITH_TIMEOUT(m_stderr.contains(line), 10000);
        QTest::qWait(1100); // the relay logs one such line a second at most
    }
    if (!ignoredBefore.isEmpty()) {
        QCOMPARE(relay.state(), QProcess::Running);
        QCOMPARE(viewer.request(buildSendText({}, "still here")), 0);
        QTRY_VERIFY_WITH_TIMEOUT(filmer.chat().contains("<vic> still here"), 10000);
    }

    ::kill(pid_t(relay.processId()), signal);
    QVERIFY(relay.waitForFinished(15000));
    QCOMPARE(relay.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relay.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.wasClosedByServer() && filmer.wasClosedByServer(), 10000);
    m_stderr += relay.readAllStandardError();
    const QString log = QString::fromUtf8(m_stderr);
    QVERIFY(log.contains(QStringLiteral("wrong film password")));
    QVERIFY(log.contains(QStringLiteral("opened game 1 \"duel\"")));
    QVERIFY(log.contains(QStringLiteral("shutting down")));
    // Every line starts with its time.
    static const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "));
    for (const QString &line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
}

void TestRelayProcess::delayedDemoArrivesInOrder()
{
    QProcess relay;
    QVERIFY(startRelay(relay, {QStringLiteral("--delay"), QStringLiteral("1")}));
    RelayTestClient filmer, viewer;
    QVERIFY(filmer.connectTo(m_filmerPort));
    QVERIFY(filmer.openGame("duel", "ann"));
    QVERIFY(viewer.connectTo(m_viewerPort));
    QVERIFY(viewer.signIn("vic"));
    QCOMPARE(viewer.request(buildWaitForGame(1)), 0);

    QByteArrayList blocks;
    for (int i = 0; i < 4; ++i)
        blocks.append(QByteArray(5000, char('a' + i)) + QByteArray::number(i));
    QCOMPARE(filmer.request(buildDemoRestart(0)), 0);
    for (int i = 0; i < blocks.size(); ++i)
        QCOMPARE(filmer.request(RelayTestClient::demoPacket(blocks[i], i + 1)), 0);

    QTRY_COMPARE_WITH_TIMEOUT(viewer.countOf(DEMOPACKET), 4, 15000);
    QCOMPARE(viewer.demos(), QByteArrayList({blocks.join()}));
    QCOMPARE(viewer.badBlocks(), 0);
    relay.terminate();
    QVERIFY(relay.waitForFinished(15000));
}

QTEST_GUILESS_MAIN(TestRelayProcess)
#include "tst_relayprocess.moc"
