// Start-up and opening a database: the selection and warning dialogs, and
// the remembered settings, also when their file is damaged, unwritable,
// readable by others or changed by another copy of the program.
#include "StartUp.h"
#include "TestSupport.h"

#include <sqlite3.h>

#include <unistd.h>

using namespace morvane;

namespace {

template<typename Form>
QList<Form *> openForms()
{
    QList<Form *> forms;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *form = qobject_cast<Form *>(widget); form && form->isVisible())
            forms.append(form);
    }
    return forms;
}

// Runs the application's own event loop with `actions` queued in it, so the
// program's end with its last window is observable: the loop returns then.
// A loop that does not end within the bound returns -1.
int runApplication(const std::function<void()> &actions)
{
    QTimer::singleShot(0, qApp, actions);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(-1); });
    guard.start(20000);
    return QApplication::exec();
}

QStringList folderEntries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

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
        QApplication::setQuitOnLastWindowClosed(true);
    }

    void init() { m_app = std::make_unique<test::TestApp>(); }

    void cleanup()
    {
        // Closing the query window stores its statements, which may warn.
        test::WarningCatcher closing;
        test::closeAllWindows();
        m_app.reset();
        m_open.reset();
        m_context.reset();
        m_thread.reset();
        m_settings.reset();
        QFile::remove(SettingsStore().fileName());
    }

    void firstRunShowsEmptyPathBox()
    {
        Main(m_app->context);
        const QList<frmDB *> dialogs = openForms<frmDB>();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first()->pathBox->text(), QString());
        QCOMPARE(dialogs.first()->windowTitle(), QStringLiteral("Select Database"));
        QVERIFY(dialogs.first()->pathBox->hasFocus() || QApplication::focusWidget() == nullptr);
        QVERIFY(dialogs.first()->openButton->isDefault());
    }

    void failedOpenWarnsAndKeepsTheDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("why");
        QTest::newRow("missing file") << m_dir.filePath(QStringLiteral("no-such.sqlite")) << "does not exist";
        QTest::newRow("empty path") << QString() << "no file name";
        QTest::newRow("directory") << m_dir.path() << "not a regular file";
        QTest::newRow("text file") << m_dir.filePath(QStringLiteral("notes.txt")) << "";
        QTest::newRow("zero-length file") << m_dir.filePath(QStringLiteral("empty.sqlite")) << "";
        QTest::newRow("fifo") << m_dir.filePath(QStringLiteral("pipe")) << "not a regular file";
        QTest::newRow("sqlite memory name") << QStringLiteral(":memory:") << "does not exist";
        QTest::newRow("sqlite uri") << QStringLiteral("file:made.sqlite?mode=rwc") << "does not exist";
        QTest::newRow("spaces around a missing name") << QStringLiteral("  shop.sqlite  ") << "does not exist";
    }

    void failedOpenWarnsAndKeepsTheDialog()
    {
        QFETCH(QString, typed);
        QFETCH(QString, why);
        test::writeFile(m_dir.filePath(QStringLiteral("notes.txt")), "select * from t;\n");
        test::writeFile(m_dir.filePath(QStringLiteral("empty.sqlite")), "");
        if (!QFileInfo::exists(m_dir.filePath(QStringLiteral("pipe"))))
            QCOMPARE(::mkfifo(QFile::encodeName(m_dir.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
        SettingsStore().setDatabasePath(QStringLiteral("the earlier path"));
        // Relative names resolve in the data folder, so a created file would show there.
        const QString previousFolder = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        const QStringList before = folderEntries(m_dir.path());

        Main(m_app->context);
        frmDB *dialog = openForms<frmDB>().value(0);
        QVERIFY(dialog);
        QCOMPARE(dialog->pathBox->text(), QStringLiteral("the earlier path"));
        dialog->pathBox->setText(typed);
        test::WarningCatcher warnings;
        dialog->openButton->click();
        QDir::setCurrent(previousFolder);

        QCOMPARE(warnings.messages(), QStringList{QStringLiteral("Database was not found.")});
        // The reason, in the engine's words, lies behind the message.
        QVERIFY2(!warnings.descriptions().value(0).isEmpty() && warnings.descriptions().value(0).contains(why),
                 qPrintable(warnings.descriptions().value(0)));
        QVERIFY(warnings.lastHadNoOwner());
        QCOMPARE(openForms<frmDB>(), QList<frmDB *>{dialog});
        QCOMPARE(dialog->pathBox->text(), typed);
        QVERIFY(openForms<frmMain>().isEmpty());
        QVERIFY(!m_app->database);
        QCOMPARE(SettingsStore().databasePath(), QStringLiteral("the earlier path"));
        QCOMPARE(folderEntries(m_dir.path()), before);
    }

    void successfulOpenSavesThePathAndSwapsWindows()
    {
        // A name with spaces at both ends, typed relative to the current folder.
        const QString spaced = QStringLiteral("  spaced shop.sqlite ");
        QVERIFY(QFile::copy(m_database, m_dir.filePath(spaced)));
        const QString previousFolder = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        test::WarningCatcher warnings;
        QPointer<frmDB> dialog;
        bool dialogGone = false;
        QString caption;
        // The program keeps running across the swap of windows: it ends only
        // when the query window, closed here, was the last one.
        const int exitCode = runApplication([&] {
            Main(m_app->context);
            dialog = openForms<frmDB>().value(0);
            dialog->pathBox->setText(spaced);
            dialog->openButton->click();
            QTimer::singleShot(50, qApp, [&] {
                dialogGone = dialog.isNull();
                const QList<frmMain *> windows = openForms<frmMain>();
                if (windows.size() == 1) {
                    caption = windows.first()->windowTitle();
                    windows.first()->close();
                }
            });
        });
        QDir::setCurrent(previousFolder);

        QCOMPARE(exitCode, 0);
        QVERIFY(warnings.messages().isEmpty());
        QVERIFY(dialogGone);
        QCOMPARE(caption, QStringLiteral("Morvane 1.0.6"));
        QVERIFY(m_app->database);
        QCOMPARE(SettingsStore().databasePath(), spaced);

        // The next start offers the remembered path.
        Main(m_app->context);
        QCOMPARE(openForms<frmDB>().value(0)->pathBox->text(), spaced);
    }

    void enterOpensAndEscapeCancels()
    {
        Main(m_app->context);
        frmDB *dialog = openForms<frmDB>().value(0);
        QVERIFY(dialog);
        dialog->pathBox->setText(m_database);
        dialog->activateWindow();
        dialog->pathBox->setFocus();
        QTest::keyClick(dialog->pathBox, Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(openForms<frmDB>().isEmpty());
        QCOMPARE(openForms<frmMain>().size(), 1);
        openForms<frmMain>().first()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // Esc, Cancel and the close box each end the program, saving nothing.
        using Closer = std::function<void(frmDB *)>;
        const QList<Closer> closers{
            [](frmDB *dialog) { QTest::keyClick(dialog->pathBox, Qt::Key_Escape); },
            [](frmDB *dialog) { dialog->cancelButton->click(); },
            [](frmDB *dialog) { dialog->close(); },
        };
        for (const Closer &closeDialog : closers) {
            QPointer<frmDB> cancelled;
            const int exitCode = runApplication([&] {
                Main(m_app->context);
                cancelled = openForms<frmDB>().value(0);
                cancelled->pathBox->setText(QStringLiteral("typed but never opened"));
                closeDialog(cancelled);
            });
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCOMPARE(exitCode, 0);
            QVERIFY(cancelled.isNull());
            QCOMPARE(SettingsStore().databasePath(), m_database);
        }
    }

    void warningKeysAndItsOneLineLabel()
    {
        // Esc leaves the warning open; Enter and Space close it.
        for (const Qt::Key closingKey : {Qt::Key_Return, Qt::Key_Space}) {
            int escapesSurvived = 0;
            test::WarningCatcher warnings([&](frmVidvorun *warning) {
                QTest::keyClick(warning->closeButton, Qt::Key_Escape);
                if (warning->isVisible())
                    ++escapesSurvived;
                QVERIFY(warning->closeButton->hasFocus());
                QTest::keyClick(warning->closeButton, closingKey);
            });
            frmVidvorun::showWarning(QStringLiteral("First"));
            QCOMPARE(escapesSurvived, 1);
            QCOMPARE(warnings.messages(), QStringList{QStringLiteral("First")});
        }

        // A message far longer than the label stays one line, cut at the window's edge.
        const QString longMessage = QStringLiteral("Error in database. ") + QString(400, u'x');
        test::WarningCatcher warnings;
        frmVidvorun::showWarning(longMessage);
        frmVidvorun::showWarning();
        QCOMPARE(warnings.messages(), (QStringList{longMessage, QStringLiteral("Database was not found.")}));
        QVERIFY(!warnings.lastWordWrap());
        frmVidvorun probe;
        QCOMPARE(warnings.lastLabelGeometry(), probe.messageLabel->geometry());
        QCOMPARE(warnings.lastLabelGeometry().height(), 19);
        QVERIFY(warnings.lastLabelGeometry().right() >= warnings.lastDialogSize().width());
        QCOMPARE(probe.windowTitle(), QStringLiteral("Viðvörun"));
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
        for (int seed = 1; seed <= 8; ++seed)
            QTest::addRow("random bytes %d", seed) << QStringLiteral("random %1").arg(seed) << false;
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
        } else if (damage.startsWith(QStringLiteral("random"))) {
            QRandomGenerator random(damage.sliced(7).toUInt());
            QByteArray bytes(4096, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
            test::writeFile(ini, bytes);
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
            // A damaged file reads as empty, and is written anew as a whole:
            // nothing of it is left beside the path.
            QCOMPARE(warnings.messages(), QStringList());
            QCOMPARE(m_loadedPath, QString());
            QSettings reread(ini, QSettings::IniFormat);
            QCOMPARE(reread.allKeys(), QStringList{QStringLiteral("Main/DB")});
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
        test::get(window, QStringLiteral("select a from t"));
        QVERIFY(test::readFile(ini).contains("Select=select a from t"));

        // Another copy of the program stores its own statement meanwhile.
        QByteArray other = test::readFile(ini);
        other.replace("Select=select a from t", "Select=select 2 from t as other");
        test::writeFile(ini, other);
        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        file.close();

        window->getButton->click();
        QVERIFY2(test::readFile(ini).contains("Select=select a from t"), test::readFile(ini).constData());
    }

    void enterOnAFocusedCancelCancels()
    {
        makeContext(m_dir.filePath(QStringLiteral("cancel.ini")));
        auto dialog = std::make_unique<frmDB>(*m_context);
        QVERIFY(test::showAndWait(dialog.get()));
        dialog->pathBox->setText(m_database);
        dialog->cancelButton->setFocus();
        QTRY_VERIFY(dialog->cancelButton->hasFocus());
        QTest::keyClick(dialog->cancelButton, Qt::Key_Return);
        QTRY_VERIFY(!dialog->isVisible());
        QVERIFY(!m_open);
        QVERIFY(!test::visibleForm<frmMain>());
    }

    void cancelEndsAnOpenThatWaitsForALock()
    {
        // Another program holds the file; the open would wait a minute.
        sqlite3 *holder = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_database).constData(), &holder), SQLITE_OK);
        const auto closeHolder = qScopeGuard([holder] { sqlite3_close(holder); });
        QCOMPARE(sqlite3_exec(holder, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
        makeContext(m_dir.filePath(QStringLiteral("locked.ini")));
        m_context->timeouts.busyMs = 60000;
        m_context->progressDelayMs = 30;
        // Lets go of the file if Cancel did not end the wait.
        bool released = false;
        QTimer release;
        release.setSingleShot(true);
        connect(&release, &QTimer::timeout, this, [&] { released = sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr) == SQLITE_OK; });
        QTimer canceller;
        connect(&canceller, &QTimer::timeout, this, [&] {
            auto *progress = QApplication::activeModalWidget();
            if (progress && progress->objectName() == QStringLiteral("frmProgress") && !canceller.property("done").toBool()) {
                canceller.setProperty("done", true);
                release.start(5000);
                progress->findChild<QPushButton *>(QStringLiteral("cmdCancel"))->click();
            }
        });
        canceller.start(5);

        test::WarningCatcher warnings;
        QVERIFY(!test::openThroughDialog(*m_context, m_database));
        QVERIFY2(!released, "the open waited for the lock after Cancel");
        QCOMPARE(warnings.descriptions(), QStringList{QStringLiteral("The open was cancelled.")});
        QVERIFY(!m_open);
    }

private:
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
    std::unique_ptr<test::TestApp> m_app;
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
