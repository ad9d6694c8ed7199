// The PostgreSQL backend against a real server this test starts itself: the
// connection string rules, what is remembered of it, failed connections,
// values, counts over the cursor, Execute, Cancel and bounded client memory.
#include "PostgresClientLibrary.h"
#include "PostgresConnectionString.h"
#include "PostgresServer.h"
#include "QueryRun.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QTcpServer>

#include <future>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace morvane;

namespace {

qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts the peak resident size over from the current size.
bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// A loopback port nothing listens on: taken from the system, then let go.
quint16 closedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// A loopback TCP port that passes connections on to the server's Unix
// socket, and stops passing anything on when told, as a network that drops
// does: what is sent to it is taken and never answered, new connections are
// completed by the system and then wait. Stalled for longer than
// `releaseAfterMs`, it closes everything, so that a client blocked on it
// gets its answer in the end rather than hanging the test.
class StallingProxy
{
public:
    StallingProxy(QString serverSocket, int releaseAfterMs) : m_target(std::move(serverSocket)), m_releaseAfterMs(releaseAfterMs)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size);
        ::listen(m_listener, 16);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
        (void)!::pipe2(m_wake, O_CLOEXEC);
        m_thread = std::thread([this] { forward(); });
    }

    ~StallingProxy()
    {
        m_ending = true;
        wake();
        m_thread.join();
        closeAll();
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    [[nodiscard]] QString connection() const
    {
        return QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres user=morvane").arg(m_port);
    }
    [[nodiscard]] int accepted() const { return m_accepted; }

    void stall(bool stalled)
    {
        m_stalled = stalled;
        wake();
    }

private:
    void wake() { (void)!::write(m_wake[1], "x", 1); }

    void closeAll()
    {
        for (const auto &[client, server] : m_pairs) {
            ::close(client);
            ::close(server);
        }
        m_pairs.clear();
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
    }

    void accept()
    {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(m_target).constData(), sizeof address.sun_path);
        ::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address);
        m_pairs.emplace_back(client, server);
        ++m_accepted;
    }

    // Passes on what one side sent; false when that side has closed.
    static bool pass(int from, int to)
    {
        char buffer[65536];
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        return got > 0 && ::write(to, buffer, std::size_t(got)) == got;
    }

    void forward()
    {
        QElapsedTimer stalledFor;
        while (!m_ending) {
            std::vector<pollfd> watched{{m_wake[0], POLLIN, 0}};
            if (!m_stalled && m_listener >= 0) {
                watched.push_back({m_listener, POLLIN, 0});
                for (const auto &[client, server] : m_pairs) {
                    watched.push_back({client, POLLIN, 0});
                    watched.push_back({server, POLLIN, 0});
                }
            }
            const bool holding = m_stalled && m_listener >= 0;
            if (holding && !stalledFor.isValid())
                stalledFor.start();
            const int waitMs = holding ? int(qMax<qint64>(0, m_releaseAfterMs - stalledFor.elapsed())) : -1;
            ::poll(watched.data(), watched.size(), waitMs);
            if (holding && stalledFor.elapsed() >= m_releaseAfterMs)
                closeAll();
            if (watched[0].revents) {
                char drained[64];
                (void)!::read(m_wake[0], drained, sizeof drained);
            }
            if (m_stalled || watched.size() < 2)
                continue;
            stalledFor.invalidate();
            for (std::size_t i = 2; i < watched.size(); i += 2) {
                auto &[client, server] = m_pairs[(i - 2) / 2];
                if (((watched[i].revents && !pass(client, server)) || (watched[i + 1].revents && !pass(server, client)))) {
                    ::close(client);
                    ::close(server);
                    client = server = -1;
                }
            }
            std::erase_if(m_pairs, [](const auto &pair) { return pair.first < 0; });
            if (watched[1].revents)
                accept();
        }
    }

    QString m_target;
    int m_releaseAfterMs;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    std::vector<std::pair<int, int>> m_pairs;
    std::atomic_bool m_stalled = false;
    std::atomic_bool m_ending = false;
    std::atomic_int m_accepted = 0;
    std::thread m_thread;
};

} // namespace

class tst_postgres : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_folders = std::make_unique<test::IsolatedUserFolders>();
        if (test::PostgresServer::binaryFolder().isEmpty())
            QSKIP("No PostgreSQL server binaries found (Debian: apt-get install postgresql, or set MORVANE_PG_BIN).");
        m_timeouts.connectSeconds = 2; // libpq's least
        startSilentAttempt();
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        m_server.query(QStringLiteral(
            "CREATE TABLE kinds (id int, flag bool, big bigint, exact numeric, long_exact numeric, real float8,"
            " day date, moment timestamp, bytes bytea, doc json, list int[], empty text, nothing text,"
            " \"Mixed Name\" text);"
            "INSERT INTO kinds VALUES (1, true, 9007199254740993, 12.50, 12345678901234567890.125, 0.1,"
            " '2024-02-29', '2024-02-29 13:45:06', '\\x00ff41', '{\"a\": [1, 2]}', '{1,2}', '', NULL, 'spaced');"
            "CREATE TABLE many AS SELECT g AS id, 'row ' || g AS label FROM generate_series(1, 2500) AS g;"
            "CREATE TABLE log (entry text);"));
    }

    void connectionStringRule_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("connects");
        const QString existing = m_folders->dataPath() + QStringLiteral("/dbname=shop");
        QDir().mkpath(m_folders->dataPath());
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));

        QTest::newRow("postgresql URI") << QStringLiteral("postgresql://db.example/shop") << true;
        QTest::newRow("postgres URI") << QStringLiteral("postgres://u@db.example:6543/shop") << true;
        QTest::newRow("key/value") << QStringLiteral("host=db.example dbname=shop") << true;
        QTest::newRow("key/value, spaces round =") << QStringLiteral("dbname = 'my shop'") << true;
        QTest::newRow("file path with =") << QStringLiteral("/data/a=b.sqlite") << false;
        QTest::newRow("existing file named like options") << existing << false;
        QTest::newRow("plain file path") << QStringLiteral("/data/shop.sqlite") << false;
        QTest::newRow("URI prefix in capitals") << QStringLiteral("POSTGRESQL://db/shop") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void connectionStringRule()
    {
        QFETCH(QString, path);
        QFETCH(bool, connects);
        QCOMPARE(PostgresConnectionString::isConnectionString(path, PostgresClientLibrary::installed()), connects);
    }

    void passwordLeftOut_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("remembered");

        QTest::newRow("URI user-info") << QStringLiteral("postgresql://ann:pa:ss@db.example:5433/shop?sslmode=require")
                                       << QStringLiteral("postgresql://ann@db.example:5433/shop?sslmode=require");
        QTest::newRow("URI query") << QStringLiteral("postgres://db/shop?password=pw&sslmode=verify-full&sslpassword=k")
                                   << QStringLiteral("postgres://db/shop?sslmode=verify-full");
        QTest::newRow("URI without password") << QStringLiteral("postgresql://ann@db/shop")
                                              << QStringLiteral("postgresql://ann@db/shop");
        QTest::newRow("key/value quoted") << QStringLiteral("host=db password='p w\\'x' dbname=shop")
                                          << QStringLiteral("host=db dbname=shop");
        QTest::newRow("key/value first, spaced") << QStringLiteral("password = pw  host=db")
                                                 << QStringLiteral("host=db");
        QTest::newRow("key/value without password") << QStringLiteral(" host=db  dbname=shop ")
                                                    << QStringLiteral(" host=db  dbname=shop ");
        QTest::newRow("file path unchanged") << QStringLiteral(" /data/password=x.sqlite ")
                                             << QStringLiteral(" /data/password=x.sqlite ");
    }

    void passwordLeftOut()
    {
        QFETCH(QString, typed);
        QFETCH(QString, remembered);
        QCOMPARE(DatabaseEngine::pathToRemember(typed), remembered);
    }

    // The real dialog opens the real server with a password in the URI; nothing
    // the program wrote to the user's folders holds that password.
    void passwordNeverStored()
    {
        test::TestApp app;
        app.context.timeouts = m_timeouts;
        const QString typed = m_server.uri(QString::fromLatin1(test::PostgresServer::secretUser),
                                           QString::fromLatin1(test::PostgresServer::secretPassword));
        QVERIFY(open(typed)); // the URI's password is what lets it in

        test::WarningCatcher warnings;
        QPointer<frmMain> queryWindow = test::openThroughDialog(app.context, typed);
        QCOMPARE(warnings.messages(), QStringList());
        QVERIFY(app.database);
        QVERIFY(queryWindow);
        queryWindow->close();
        QTRY_VERIFY(!queryWindow); // gone before the context it works with

        QCOMPARE(app.settings.databasePath(), m_server.uri(QString::fromLatin1(test::PostgresServer::secretUser)));
        QDirIterator files(m_folders->configPath(), QDir::Files, QDirIterator::Subdirectories);
        int read = 0;
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(test::PostgresServer::secretPassword), qPrintable(file.fileName()));
            ++read;
        }
        QVERIFY(read > 0);
    }

    void failedConnection_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("moduleFolder"); // empty: the program's own

        QTest::newRow("refused loopback port")
            << QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres").arg(closedLoopbackPort())
            << QStringLiteral("Connection refused") << QString();
        QTest::newRow("wrong password")
            << m_server.uri(QString::fromLatin1(test::PostgresServer::secretUser), QStringLiteral("wrong"))
            << QStringLiteral("password authentication failed") << QString();
        QTest::newRow("missing database") << m_server.connection() + QStringLiteral(" dbname=nowhere")
                                          << QStringLiteral("\"nowhere\" does not exist") << QString();
        QTest::newRow("client library missing")
            << m_server.connection()
            << QStringLiteral("The PostgreSQL client library could not be loaded: Cannot load library %1/%2")
                   .arg(m_folders->dataPath(), PostgresClientLibrary::moduleFileName())
            << m_folders->dataPath();
    }

    // Every failure comes back as Failure with libpq's wording, at once;
    // without its module the program says what is missing.
    void failedConnection()
    {
        QFETCH(QString, connection);
        QFETCH(QString, message);
        QFETCH(QString, moduleFolder);
        PostgresClientLibrary elsewhere(moduleFolder);
        QElapsedTimer elapsed;
        elapsed.start();
        const QString failure = test::failureOf([&] {
            (void)(moduleFolder.isEmpty() ? open(connection)
                                          : DatabaseEngine::openDatabase(connection, m_timeouts, elsewhere));
        });
        QVERIFY2(failure.contains(message, Qt::CaseInsensitive), qPrintable(failure));
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
    }

    // A server that accepts the connection and never answers: the attempt gives
    // up after the timeout (2 s here, libpq's least) plus a margin for a loaded
    // machine. It was started with the test program, so that its wait passes
    // while the test server is made.
    void silentServerGivesUp()
    {
        const SilentAttempt attempt = m_silentAttempt.get();
        QVERIFY2(attempt.failure.contains(QStringLiteral("timeout"), Qt::CaseInsensitive), qPrintable(attempt.failure));
        QVERIFY2(attempt.elapsedMs >= m_timeouts.connectSeconds * 1000 - 100, qPrintable(QString::number(attempt.elapsedMs)));
        QVERIFY2(attempt.elapsedMs < m_timeouts.connectSeconds * 1000 + 2000, qPrintable(QString::number(attempt.elapsedMs)));
    }

    void values_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<FieldValue>("expected");

        QTest::newRow("boolean as 1") << QStringLiteral("flag") << FieldValue(qint64(1));
        QTest::newRow("bigint past a double's precision") << QStringLiteral("big") << FieldValue(qint64(9007199254740993));
        QTest::newRow("numeric as written") << QStringLiteral("exact") << FieldValue(QStringLiteral("12.50"));
        QTest::newRow("numeric kept exact") << QStringLiteral("long_exact")
                                            << FieldValue(QStringLiteral("12345678901234567890.125"));
        QTest::newRow("double, shortest exact text") << QStringLiteral("real") << FieldValue(QStringLiteral("0.1"));
        QTest::newRow("date as ISO text") << QStringLiteral("day") << FieldValue(QStringLiteral("2024-02-29"));
        QTest::newRow("timestamp as ISO text") << QStringLiteral("moment")
                                               << FieldValue(QStringLiteral("2024-02-29 13:45:06"));
        QTest::newRow("bytea as bytes") << QStringLiteral("bytes") << FieldValue(QByteArray("\x00\xff" "A", 3));
        QTest::newRow("json as text") << QStringLiteral("doc") << FieldValue(QStringLiteral("{\"a\": [1, 2]}"));
        QTest::newRow("array as text") << QStringLiteral("list") << FieldValue(QStringLiteral("{1,2}"));
        // Null and the empty text apart: the engine contract.
        QTest::newRow("quoted name, other letter case") << QStringLiteral("MIXED NAME")
                                                        << FieldValue(QStringLiteral("spaced"));
    }

    void values()
    {
        QFETCH(QString, field);
        QFETCH(FieldValue, expected);
        const std::unique_ptr<Database> database = open(m_server.connection());
        const std::unique_ptr<Recordset> rows = database->openRecordset(QStringLiteral("select * from kinds"));
        QVERIFY(!rows->eof());
        QCOMPARE(rows->value(field), expected);
        QCOMPARE(rows->value(field).isNull(), expected.isNull());
    }

    // The query window shows a server's rows as it shows a file's: names quoted
    // with capitals and spaces, booleans as 1, Null in red.
    void queryWindowOverServer()
    {
        test::TestApp app;
        app.database = open(m_server.connection());
        frmMain window(app.context);
        window.show();
        window.txtSelect->setPlainText(QStringLiteral("select \"Mixed Name\", flag, nothing from kinds"));
        window.getButton->click();
        QCOMPARE(test::gridHeaders(window.resultGrid),
                 QStringList({QStringLiteral("Mixed Name"), QStringLiteral("flag"), QStringLiteral("nothing")}));
        QCOMPARE(test::gridRow(window.resultGrid, 0),
                 QStringList({QStringLiteral("spaced"), QStringLiteral("1"), QStringLiteral("Null")}));
        QVERIFY(test::gridCellIsRed(window.resultGrid, 0, 2));
        QCOMPARE(window.countLabel->text(), QStringLiteral("1 item found."));
    }

    void countPastTheBlock_data()
    {
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("firstLabel");
        QTest::addColumn<QString>("message");

        QTest::newRow("sorted")
            << QStringLiteral("select id, label from many order by id desc") << QStringLiteral("row 2500")
            << QStringLiteral("2500 items found. The first 1000 are shown.");
        QTest::newRow("ended before it could be stopped")
            << QStringLiteral("select id, label from many where id <= 1001") << QStringLiteral("row 1")
            << QStringLiteral("1001 item found. The first 1000 are shown.");
        QTest::newRow("streamed scan")
            << QStringLiteral("select id, label from many where id > 4;") << QStringLiteral("row 5")
            << QStringLiteral("2496 items found. The first 1000 are shown.");
        QTest::newRow("grouped past the block")
            << QStringLiteral("select id % 1500 as k, min(label) from many group by 1 order by 1")
            << QStringLiteral("row 1500") << QStringLiteral("1500 items found. The first 1000 are shown.");
    }

    // Get shows the first 1000 rows, stops the statement and has the server
    // count the rest without sending them; the transaction is over when the
    // run is, and the cancel request that stopped it touches nothing after.
    void countPastTheBlock()
    {
        QFETCH(QString, select);
        QFETCH(QString, firstLabel);
        QFETCH(QString, message);
        const std::unique_ptr<Database> database = open(m_server.connection());
        const std::atomic_bool notCancelled = false;
        const QueryResult result = QueryRun(*database, notCancelled).run(select, {});
        QVERIFY2(!result.failure, qPrintable(result.failure.value_or(QString())));
        QCOMPARE(result.rowCount, QueryRun::rowLimit);
        QCOMPARE(result.text(0, 1), firstLabel);
        QCOMPARE(*result.countMessage, message);
        QCOMPARE(openTransactions(), QStringLiteral("0"));

        // Counted apart, without a cursor to finish, the count is the same.
        QCOMPARE(database->countRows(select), message.section(u' ', 0, 0).toLongLong());
        QCOMPARE(openTransactions(), QStringLiteral("0"));
    }

    void executeSeenFromSecondConnection()
    {
        const std::unique_ptr<Database> writer = open(m_server.connection());
        const std::unique_ptr<Database> reader = open(m_server.connection());
        writer->execute(QStringLiteral("insert into log values ('written')"));
        {
            const std::unique_ptr<Recordset> rows = reader->openRecordset(QStringLiteral("select entry from log"));
            QVERIFY(!rows->eof());
            QCOMPARE(rows->value(0), FieldValue(QStringLiteral("written")));
        }
        QVERIFY_THROWS_EXCEPTION(Failure, writer->execute(QStringLiteral("insert into log values ('a'); drop table log")));
        // Autocommit holds: a transaction begun by hand is not left open.
        QVERIFY_THROWS_EXCEPTION(Failure, writer->execute(QStringLiteral("begin")));
        QCOMPARE(openTransactions(), QStringLiteral("0"));
        QCOMPARE(m_server.query(QStringLiteral("select count(*) from log")), QStringLiteral("1"));
    }

    void serverMessageIsTheDescription()
    {
        const std::unique_ptr<Database> database = open(m_server.connection());
        QCOMPARE(test::failureOf([&] { (void)database->openRecordset(QStringLiteral("select * from no_such_table")); }),
                 QStringLiteral("relation \"no_such_table\" does not exist"));
        // A select that would write is refused by the read-only transaction.
        QVERIFY_THROWS_EXCEPTION(Failure, database->openRecordset(QStringLiteral("select * from many for update")));
        QCOMPARE(openTransactions(), QStringLiteral("0"));
    }

    // The cancel request reaches the server while the statement runs on the
    // database thread; the run ends as a failure and the connection works on.
    void cancelEndsSleepPromptly()
    {
        const std::unique_ptr<Database> database = open(m_server.connection());
        DatabaseThread thread;
        QSignalSpy finished(&thread, &DatabaseThread::finished);
        thread.start([&database](const std::atomic_bool &) {
            (void)database->openRecordset(QStringLiteral("select pg_sleep(30)"));
        }, database.get());
        QTRY_COMPARE(m_server.query(QStringLiteral("select count(*) from pg_stat_activity where wait_event = 'PgSleep'")),
                     QStringLiteral("1"));

        QElapsedTimer pressed;
        pressed.start();
        thread.cancel();
        QVERIFY(finished.wait(5000));
        QVERIFY2(pressed.elapsed() <= 250, qPrintable(QString::number(pressed.elapsed())));
        QVERIFY_THROWS_EXCEPTION(Failure, std::rethrow_exception(thread.takeFailure()));
        QCOMPARE(openTransactions(), QStringLiteral("0"));
        QCOMPARE(database->countRows(QStringLiteral("select 1")), 1);
    }

    // The grid shows numbers as the server writes them (psql -At shows the
    // same), exact and in one form down a column, whatever the user's locale.
    void valuesAsTheServerWritesThem()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const auto restoreLocale = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
        const std::unique_ptr<Database> database = open(m_server.connection());
        const QueryResult result = getOn(*database, QStringLiteral(
            "select * from (values (12.50::numeric, 12345678901234.5::float8), (0.00, 123456789012345.6),"
            " (100000000000000000000, 1.7976931348623157e+308), (-1e-5, 5e-324)) as v(exact, real)"));
        QVERIFY2(!result.failure, qPrintable(result.failure.value_or(QString())));
        QCOMPARE(result.cells, (std::vector<QString>{
            QStringLiteral("12.50"), QStringLiteral("12345678901234.5"), QStringLiteral("0.00"),
            QStringLiteral("123456789012345.6"), QStringLiteral("100000000000000000000"),
            QStringLiteral("1.7976931348623157e+308"), QStringLiteral("-0.00001"), QStringLiteral("5e-324")}));
    }

    // Whatever the spelling, and whether libpq can read the string or not,
    // no text of the warning a failed open shows (its line, tooltip and
    // screen-reader texts) holds the password or a piece of it.
    void passwordNeverShown_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("secrets");
        const QString closed = QString::number(closedLoopbackPort());
        const auto row = [&](const char *name, const QString &typed, const QStringList &secrets) {
            QTest::newRow(name) << QString(typed).replace(QStringLiteral("PORT"), closed) << secrets;
        };
        row("URI, broken percent-encoding", QStringLiteral("postgresql://ann:pa%zzss@127.0.0.1:PORT/shop"),
            {QStringLiteral("pa%zzss"), QStringLiteral("zzss")});
        row("URI, '@' in the password", QStringLiteral("postgresql://ann:p@ssw0rd@127.0.0.1:PORT/shop"),
            {QStringLiteral("p@ssw0rd"), QStringLiteral("ssw0rd")});
        row("URI, broken port after the password", QStringLiteral("postgresql://ann:Pw-4-port@127.0.0.1:PO/shop"),
            {QStringLiteral("Pw-4-port")});
        row("URI query", QStringLiteral("postgresql://127.0.0.1:PORT/shop?password=Qu3ry-pw&sslmode=disable"),
            {QStringLiteral("Qu3ry-pw")});
        row("URI query, broken percent-encoding", QStringLiteral("postgresql://127.0.0.1:PORT/shop?password=Qu%zzpw"),
            {QStringLiteral("Qu%zzpw"), QStringLiteral("zzpw")});
        row("unquoted with a space", QStringLiteral("host=127.0.0.1 port=PORT user=ann password=my secret dbname=shop"),
            {QStringLiteral("my secret"), QStringLiteral("secret")});
        row("quoted with a space", QStringLiteral("host=127.0.0.1 port=PORT password='two words' dbname=shop"),
            {QStringLiteral("two words"), QStringLiteral("words")});
        row("quote left open", QStringLiteral("host=127.0.0.1 port=PORT password='open quote"),
            {QStringLiteral("open quote"), QStringLiteral("quote")});
        row("spaces round '='", QStringLiteral("password = Sp4ced-pw host=127.0.0.1 port=PORT"), {QStringLiteral("Sp4ced-pw")});
        row("capitals", QStringLiteral("host=127.0.0.1 port=PORT PASSWORD=Caps-pw-9"), {QStringLiteral("Caps-pw-9")});
        row("key's password", QStringLiteral("host=127.0.0.1 port=PORT sslpassword=Key-pw-3"), {QStringLiteral("Key-pw-3")});
        row("refused by the server", m_server.connection(QString::fromLatin1(test::PostgresServer::secretUser))
                                         + QStringLiteral(" password=Wrong-kv-pw"),
            {QStringLiteral("Wrong-kv-pw")});
        row("refused by the server, URI", m_server.uri(QString::fromLatin1(test::PostgresServer::secretUser),
                                                       QStringLiteral("Wrong-uri-pw")),
            {QStringLiteral("Wrong-uri-pw")});
    }

    void passwordNeverShown()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, secrets);
        test::TestApp app;
        app.context.timeouts = m_timeouts;
        QStringList shown;
        test::WarningCatcher warnings([&shown](frmVidvorun *warning) {
            QList<QWidget *> widgets = warning->findChildren<QWidget *>();
            widgets.append(warning);
            for (const QWidget *widget : std::as_const(widgets)) {
                shown << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription()
                      << widget->whatsThis() << widget->statusTip() << widget->windowTitle();
            }
            shown << warning->Label1->text();
            warning->Command1->click();
        });
        QVERIFY(!test::openThroughDialog(app.context, typed));
        test::closeAllWindows();
        QCOMPARE(warnings.descriptions().size(), 1);
        QVERIFY(!warnings.descriptions().first().isEmpty());
        const QString all = shown.join(u'\n');
        for (const QString &secret : secrets)
            QVERIFY2(!all.contains(secret), qPrintable(all));
    }

    // A network that drops under a Get: Cancel sends one cancel request,
    // which is swallowed too, and gives the connection up within the bound
    // while the window paints on; the next Get connects again.
    void stalledConnectionIsGivenUp()
    {
        StallingProxy proxy(m_server.socketPath(), 5000);
        EngineTimeouts timeouts = m_timeouts;
        timeouts.cancelGiveUpMs = 300;
        test::TestApp app(50);
        app.database = DatabaseEngine::openDatabase(proxy.connection(), timeouts);
        frmMain window(app.context);
        QVERIFY(test::showAndWait(&window));
        qint64 longestPause = 0;
        QElapsedTimer sinceTick;
        QElapsedTimer cancelled;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            longestPause = qMax(longestPause, sinceTick.restart());
            window.repaint();
            auto *progress = QApplication::activeModalWidget();
            if (progress && progress->objectName() == QStringLiteral("frmProgress") && !cancelled.isValid()) {
                proxy.stall(true);
                cancelled.start();
                progress->findChild<QPushButton *>(QStringLiteral("cmdCancel"))->click();
            }
        });
        sinceTick.start();
        watch.start(10);
        test::WarningCatcher warnings;
        test::get(&window, QStringLiteral("select pg_sleep(30)"));
        const qint64 endedAfter = cancelled.elapsed();
        watch.stop();
        QCOMPARE(warnings.messages(), QStringList(QStringLiteral(
            "Error in database. The server did not answer after Cancel; the connection was given up.")));
        QVERIFY2(endedAfter < 2000, qPrintable(QString::number(endedAfter)));
        QVERIFY2(longestPause < 1000, qPrintable(QString::number(longestPause)));

        proxy.stall(false);
        test::get(&window, QStringLiteral("select 42"));
        QCOMPARE(warnings.messages().size(), 1);
        QCOMPARE(test::gridRow(window.resultGrid, 0), QStringList(QStringLiteral("42")));
        // The first session, one cancel request, the new session.
        QVERIFY2(proxy.accepted() <= 3, qPrintable(QString::number(proxy.accepted())));
    }

    // A session the server ends is opened again by the next statement; one
    // that ends under a statement fails it, saying so, and the statement is
    // not run again.
    void endedSessionConnectsAgain()
    {
        const std::unique_ptr<Database> database = open(m_server.connection());
        QCOMPARE(getOn(*database, QStringLiteral("select 1")).failure, std::nullopt);
        QVERIFY2(m_server.restart(), qPrintable(m_server.error()));
        const QueryResult afterRestart = getOn(*database, QStringLiteral("select 2"));
        QVERIFY2(!afterRestart.failure, qPrintable(afterRestart.failure.value_or(QString())));
        QCOMPARE(afterRestart.text(0, 0), QStringLiteral("2"));
        // A server that ends idle sessions is not kept waiting either.
        database->execute(QStringLiteral("set idle_session_timeout = 1"));
        QTRY_COMPARE(m_server.query(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'morvane'")),
                     QStringLiteral("0"));
        QCOMPARE(getOn(*database, QStringLiteral("select 3")).text(0, 0), QStringLiteral("3"));

        m_server.query(QStringLiteral("CREATE TABLE cut (entry text)"));
        auto cutOff = std::async(std::launch::async, [&database] {
            return test::failureOf([&database] {
                database->execute(QStringLiteral("insert into cut select 'cut off' from pg_sleep(30)"));
            });
        });
        const QString sleeping = QStringLiteral("FROM pg_stat_activity WHERE wait_event = 'PgSleep'");
        QTRY_COMPARE(m_server.query(QStringLiteral("SELECT count(*) ") + sleeping), QStringLiteral("1"));
        m_server.query(QStringLiteral("SELECT pg_terminate_backend(pid) ") + sleeping);
        const QString failure = cutOff.get();
        QVERIFY2(failure.startsWith(QStringLiteral("The connection to the server was lost")), qPrintable(failure));
        database->execute(QStringLiteral("insert into cut values ('after')"));
        QCOMPARE(m_server.query(QStringLiteral("SELECT string_agg(entry, ',') FROM cut")), QStringLiteral("after"));
    }

    // Session locks a select takes end with the Get, as its transaction does.
    void getReleasesAdvisoryLocks()
    {
        const std::unique_ptr<Database> database = open(m_server.connection());
        QCOMPARE(getOn(*database, QStringLiteral("select pg_advisory_lock(4711)")).failure, std::nullopt);
        QCOMPARE(m_server.query(QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'")),
                 QStringLiteral("0"));
    }

    // A copy to or from the client is refused in words, and the session goes
    // on; Cancel ends a connection attempt at once, even when the server
    // never answers.
    void copyRefusedAndConnectCancelled()
    {
        const std::unique_ptr<Database> database = open(m_server.connection());
        const QString refused = QStringLiteral(
            "Copying to or from the client (copy ... to stdout, copy ... from stdin) is not supported.");
        QCOMPARE(test::failureOf([&] { database->execute(QStringLiteral("copy many to stdout")); }), refused);
        QCOMPARE(test::failureOf([&] { database->execute(QStringLiteral("copy log from stdin")); }), refused);
        QCOMPARE(getOn(*database, QStringLiteral("select 1")).failure, std::nullopt);

        // Cancel in the progress window of the selection dialog.
        test::TestApp app(50);
        app.context.timeouts = m_timeouts;
        QElapsedTimer cancelled;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&cancelled] {
            auto *progress = QApplication::activeModalWidget();
            if (progress && progress->objectName() == QStringLiteral("frmProgress") && !cancelled.isValid()) {
                cancelled.start();
                progress->findChild<QPushButton *>(QStringLiteral("cmdCancel"))->click();
            }
        });
        watch.start(5);
        test::WarningCatcher warnings;
        QVERIFY(!test::openThroughDialog(
            app.context, QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres").arg(m_silentServer.serverPort())));
        const qint64 endedAfter = cancelled.elapsed();
        test::closeAllWindows();
        QCOMPARE(warnings.descriptions(), QStringList(QStringLiteral("The connection attempt was cancelled.")));
        QVERIFY2(endedAfter < 1000, qPrintable(QString::number(endedAfter)));
    }

    // A Get over millions of rows reads its first block; the rest stays on the
    // server, and the client's peak memory barely moves.
    void millionsOfRowsInBoundedMemory()
    {
        // Downloaded whole, these rows would take over 100 MB of the client's memory.
        // Three million rows that stream from the server: two small series joined.
        const QString select = QStringLiteral("select a, b, 'row ' || a || '.' || b as label"
                                              " from generate_series(1, 3000) as a, generate_series(1, 1000) as b");
        const std::unique_ptr<Database> database = open(m_server.connection());
        QVERIFY(resetPeakMemory());
        const qint64 before = statusKb("VmRSS:");
        const std::atomic_bool notCancelled = false;
        const QueryResult result = QueryRun(*database, notCancelled).run(select, {});
        const qint64 grownKb = statusKb("VmHWM:") - before;
        QVERIFY(!result.failure);
        QCOMPARE(result.rowCount, QueryRun::rowLimit);
        QCOMPARE(*result.countMessage, QStringLiteral("Over 1000 items found."));
#ifdef __SANITIZE_ADDRESS__
        // AddressSanitizer keeps freed blocks aside to catch late uses, so
        // under it resident memory says nothing about what the rows hold.
        Q_UNUSED(grownKb)
#else
        QVERIFY2(grownKb < 20 * 1024, qPrintable(QStringLiteral("grew by %1 kB").arg(grownKb)));
#endif
    }

private:
    struct SilentAttempt
    {
        qint64 elapsedMs = -1;
        QString failure;
    };

    // The listening socket takes the connection (the system completes it
    // without accept()) and then says nothing.
    void startSilentAttempt()
    {
        QVERIFY(m_silentServer.listen(QHostAddress::LocalHost));
        const QString connection = QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres").arg(m_silentServer.serverPort());
        m_silentAttempt = std::async(std::launch::async, [connection, timeouts = m_timeouts] {
            SilentAttempt attempt;
            QElapsedTimer elapsed;
            elapsed.start();
            try {
                (void)DatabaseEngine::openDatabase(connection, timeouts);
            } catch (const Failure &failure) {
                attempt.failure = failure.description();
            }
            attempt.elapsedMs = elapsed.elapsed();
            return attempt;
        });
    }

    [[nodiscard]] std::unique_ptr<Database> open(const QString &connection) const
    {
        return DatabaseEngine::openDatabase(connection, m_timeouts);
    }

    [[nodiscard]] static QueryResult getOn(Database &database, const QString &select)
    {
        const std::atomic_bool notCancelled = false;
        return QueryRun(database, notCancelled).run(select, {});
    }

    [[nodiscard]] QString openTransactions() const
    {
        return m_server.query(QStringLiteral(
            "SELECT count(*) FROM pg_stat_activity WHERE state LIKE 'idle in transaction%' AND pid <> pg_backend_pid()"));
    }

    std::unique_ptr<test::IsolatedUserFolders> m_folders;
    QTcpServer m_silentServer;
    std::future<SilentAttempt> m_silentAttempt;
    test::PostgresServer m_server{QStringLiteral(MORVANE_BINARY_DIR "/pg-template")};
    EngineTimeouts m_timeouts;
};

QTEST_MAIN(tst_postgres)
#include "tst_postgres.moc"
