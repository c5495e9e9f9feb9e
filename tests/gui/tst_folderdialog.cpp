/*
 * Opens the real folder dialog with HOME and the current folder pointed at two different temporary
 * folders, reads the folder it shows from a timer, cancels it and compares.
 */
#include "platform/desktop/FolderDialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The folder dialogs start in the user's home folder, wherever the program
// was started from.
class TestFolderDialog final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsInTheHomeFolder()
    {
        QTemporaryDir home;
        QTemporaryDir elsewhere;
        QVERIFY(home.isValid() && elsewhere.isValid());
        const QByteArray oldHome = qgetenv("HOME");
        const QString oldCurrent = QDir::currentPath();
        qputenv("HOME", home.path().toLocal8Bit());
        QVERIFY(QDir::setCurrent(elsewhere.path()));

        QString shown;
        bool seen = false;
        // Looked at once the dialog runs; a generous wait on a loaded machine.
        QTimer poll;
        QElapsedTimer clock;
        clock.start();
        // select() blocks until the dialog ends, so the look at it has to come from a timer that
        // fires in the dialog's event loop.
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible()) {
                    shown = dialog->directory().absolutePath();
                    seen = true;
                }
            }
            // Cancels after a minute too, so that select() returns and the check of seen fails
            // instead of the test hanging.
            if (seen || clock.elapsed() > 60000)
                FolderDialog::cancel();
        });
        poll.start(20);
        const FolderDialog::Answer answer = FolderDialog::select(nullptr, QStringLiteral("pick"));
        poll.stop();
        // Restored before the checks, because a failed one leaves the function at once.
        qputenv("HOME", oldHome);
        QDir::setCurrent(oldCurrent);

        QVERIFY(seen);
        QVERIFY(!answer);
        // Canonical paths, as the temporary folder may be reached through a symbolic link.
        QCOMPARE(QDir(shown).canonicalPath(), QDir(home.path()).canonicalPath());
    }
};

QTEST_MAIN(TestFolderDialog)
#include "tst_folderdialog.moc"
