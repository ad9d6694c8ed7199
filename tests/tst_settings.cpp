// The remembered settings: exact round trips and an owner-only file.
#include "SettingsStore.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

using namespace morvane;

class SettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_folders = std::make_unique<test::IsolatedUserFolders>(); }

    void valuesRoundTripExactly_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("empty") << QString();
        QTest::newRow("multi-line") << QStringLiteral("select a,\r\n  b\nfrom t\n");
        QTest::newRow("surrounding spaces") << QStringLiteral("  /tmp/shop.sqlite  ");
        QTest::newRow("non-ASCII") << QStringLiteral("/gögn/Þórunn/日本.sqlite");
        QTest::newRow("leading at sign") << QStringLiteral("@Variant(x) @ByteArray(y)");
        QTest::newRow("ini syntax") << QStringLiteral("[Main]\nDB=other;\\\"quoted\\\" # not a comment");
        QTest::newRow("tab and control") << QStringLiteral("a\tb\x01c");
    }

    void valuesRoundTripExactly()
    {
        QFETCH(QString, value);
        {
            SettingsStore store;
            store.setDatabasePath(value);
            store.setSelectStatement(value + u'1');
            store.setExecuteStatement(value + u'2');
        }
        // A new store reads what the file holds, not what an object cached.
        SettingsStore reread;
        QCOMPARE(reread.databasePath(), value);
        QCOMPARE(reread.selectStatement(), value + u'1');
        QCOMPARE(reread.executeStatement(), value + u'2');
    }

    void absentKeysReadAsEmptyAndEmptyIsKept()
    {
        const QString file = m_folders->dataPath() + QStringLiteral("/fresh.ini");
        SettingsStore fresh(file);
        QCOMPARE(fresh.databasePath(), QString());
        QCOMPARE(fresh.selectStatement(), QString());
        QCOMPARE(fresh.executeStatement(), QString());
        fresh.setSelectStatement(QStringLiteral("select 1"));
        fresh.setSelectStatement(QString());
        QSettings raw(file, QSettings::IniFormat);
        QVERIFY(raw.contains(QStringLiteral("SQL/Select")));
        QCOMPARE(raw.value(QStringLiteral("SQL/Select")).toString(), QString());
    }

    void fileIsInTheUsersConfigFolderAndOwnerOnly()
    {
        SettingsStore store;
        store.setDatabasePath(QStringLiteral("postgresql://user:secret@localhost/shop"));
        QVERIFY2(store.fileName().startsWith(m_folders->configPath()), qPrintable(store.fileName()));
        QVERIFY(store.fileName().contains(QStringLiteral("Morvane")));
        QCOMPARE(fileMode(store.fileName()), 0600);

        // A file left readable by others is narrowed at the next write.
        QFile::setPermissions(store.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
        store.setSelectStatement(QStringLiteral("select 2"));
        QCOMPARE(fileMode(store.fileName()), 0600);
    }

private:
    static int fileMode(const QString &path)
    {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return -1;
        return int(info.st_mode & 07777);
    }

    std::unique_ptr<test::IsolatedUserFolders> m_folders;
};

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
