// Opening a database and remembering it: the settings' exact round trips and
// owner-only file, and what happens when things around them go wrong: a
// settings file that is damaged or cannot be written, one that others can
// read, one another copy of the program changed, and Enter on Cancel.
#include "TestSupport.h"

#include <unistd.h>

using namespace morvane;

class OpeningTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_folders = std::make_unique<test::IsolatedUserFolders>();
        QVERIFY(m_dir.isValid());
        m_database = m_dir.filePath(QStringLiteral("good.sqlite"));
        QVERIFY(test::makeSqliteDatabase(m_database, QStringLiteral("create table t(a); insert into t values (1);")));
    }

    void cleanup()
    {
        // Closing the query window stores its statements, which may warn.
        test::WarningCatcher closing;
        test::closeAllWindows();
        m_open.reset();
        m_context.reset();
        m_thread.reset();
        m_settings.reset();
    }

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

    void absentKeysReadAsEmptyAndTheFileIsOwnerOnly()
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
        QCOMPARE(test::fileMode(file), 0600);

        SettingsStore store;
        store.setDatabasePath(QStringLiteral("postgresql://user:secret@localhost/shop"));
        QVERIFY2(store.fileName().startsWith(m_folders->configPath()), qPrintable(store.fileName()));
        QVERIFY(store.fileName().contains(QStringLiteral("Morvane")));
        QCOMPARE(test::fileMode(store.fileName()), 0600);
    }

    void aSettingsFailureDoesNotHideAGoodDatabase_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("warns");
        QTest::newRow("damaged file") << "damaged" << false;
        QTest::newRow("a folder in its place") << "folder" << true;
        QTest::newRow("unreadable file") << "unreadable" << true;
        QTest::newRow("read-only folder") << "read-only folder" << true;
    }

    void aSettingsFailureDoesNotHideAGoodDatabase()
    {
        QFETCH(QString, damage);
        QFETCH(bool, warns);
        const QString folder = m_dir.filePath(damage);
        QVERIFY(QDir().mkpath(folder));
        const QString ini = folder + QStringLiteral("/Morvane.ini");
        if (damage == QStringLiteral("damaged")) {
            test::writeFile(ini, "[Main");
        } else if (damage == QStringLiteral("folder")) {
            QVERIFY(QDir().mkpath(ini));
        } else {
            if (::geteuid() == 0)
                QSKIP("file permissions do not bind the superuser");
            test::writeFile(ini, "[Main]\nDB=/elsewhere\n");
            if (damage == QStringLiteral("unreadable"))
                QVERIFY(QFile::setPermissions(ini, {}));
            else
                QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }

        test::WarningCatcher warnings;
        QVERIFY2(openThroughDialog(ini, m_database), "the database did not open");
        QVERIFY(m_open);
        if (warns) {
            QCOMPARE(warnings.messages().size(), 1);
            QVERIFY2(warnings.messages()[0].contains(QStringLiteral("Morvane.ini")), qPrintable(warnings.messages()[0]));
            QVERIFY(warnings.descriptions()[0].contains(ini));
        } else {
            // A damaged file reads as empty, and is written anew as a whole.
            QCOMPARE(warnings.messages().size(), 0);
            QCOMPARE(m_loadedPath, QString());
            QSettings reread(ini, QSettings::IniFormat);
            QCOMPARE(reread.status(), QSettings::NoError);
            QCOMPARE(reread.value(QStringLiteral("Main/DB")).toString(), m_database);
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void theFirstSaveOfASessionMakesTheFileOwnerOnly()
    {
        const QString ini = m_dir.filePath(QStringLiteral("mode.ini"));
        test::writeFile(ini, QByteArray("[Main]\nDB=") + m_database.toUtf8() + "\n");
        QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        // The same path as stored: nothing changes but the file's mode.
        test::WarningCatcher warnings;
        QVERIFY(openThroughDialog(ini, m_database));
        QCOMPARE(warnings.messages(), QStringList());
        QCOMPARE(test::fileMode(ini), 0600);
    }

    void aSaveIsSkippedOnlyWhenTheFileHoldsTheValue()
    {
        const QString ini = m_dir.filePath(QStringLiteral("shared.ini"));
        frmMain *window = openThroughDialog(ini, m_database);
        QVERIFY(window);
        window->txtSelect->setPlainText(QStringLiteral("select a from t"));
        window->getButton->click();
        QVERIFY(contents(ini).contains("Select=select a from t"));

        // Another copy of the program stores its own statement meanwhile.
        QByteArray other = contents(ini);
        other.replace("Select=select a from t", "Select=select 2 from t as other");
        test::writeFile(ini, other);
        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        file.close();

        window->getButton->click();
        QVERIFY2(contents(ini).contains("Select=select a from t"), contents(ini).constData());
    }

    void enterOnAFocusedCancelCancels()
    {
        makeContext(m_dir.filePath(QStringLiteral("cancel.ini")));
        auto dialog = std::make_unique<frmDB>(*m_context);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->Text1->setText(m_database);
        dialog->Command2->setFocus();
        QTRY_VERIFY(dialog->Command2->hasFocus());
        QTest::keyClick(dialog->Command2, Qt::Key_Return);
        QTRY_VERIFY(!dialog->isVisible());
        QVERIFY(!m_open);
        QVERIFY(!test::visibleForm<frmMain>());
    }

private:
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void makeContext(const QString &ini)
    {
        m_settings = std::make_unique<SettingsStore>(ini);
        m_thread = std::make_unique<DatabaseThread>();
        m_context = std::make_unique<AppContext>(AppContext{*m_settings, *m_thread, m_open, {50, 500}, 1000});
    }

    // Opens `path` from the selection dialog, with the settings kept in `ini`.
    frmMain *openThroughDialog(const QString &ini, const QString &path)
    {
        makeContext(ini);
        m_loadedPath = m_settings->databasePath();
        return test::openThroughDialog(*m_context, path);
    }

    std::unique_ptr<test::IsolatedUserFolders> m_folders;
    QTemporaryDir m_dir;
    QString m_database;
    QString m_loadedPath;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<DatabaseThread> m_thread;
    std::unique_ptr<Database> m_open;
    std::unique_ptr<AppContext> m_context;
};

QTEST_MAIN(OpeningTest)
#include "tst_opening.moc"
