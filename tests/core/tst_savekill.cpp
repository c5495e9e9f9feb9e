// SPDX-License-Identifier: GPL-3.0-or-later
// A settings save killed at any moment leaves the old file or the new one, whole.
#include "model/IniFile.h"
#include "model/Settings.h"

#include "tests/core/SweepTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// 200 directories with 20 rules each make 4000 rules. The tag is in every path, so a file mixed
// from two models equals neither.
watchedDirectories bigModel(const std::string& tag)
{
    watchedDirectories model;
    for (int d = 0; d < 200; ++d) {
        watchedDirectory entry;
        entry.directory = "/watched/" + tag + "/" + std::to_string(d);
        for (int r = 0; r < 20; ++r)
            entry.folders.push_back({"ext" + std::to_string(r), "/target/" + tag + "/" + std::to_string(r)});
        model.push_back(entry);
    }
    return model;
}

} // namespace

class TestSaveKill final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedSaveLeavesAWholeFile()
    {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("tavrel.ini")).toStdString();
        const watchedDirectories a = bigModel("a");
        const watchedDirectories b = bigModel("b");
        // Both models are saved once undisturbed, and the bytes read back are the only two
        // contents accepted later.
        saveSettingsFile(path, Options{}, a);
        QFile first(QString::fromStdString(path));
        QVERIFY(first.open(QIODevice::ReadOnly));
        const QByteArray textA = first.readAll();
        first.close();
        saveSettingsFile(path, Options{}, b);
        QFile second(QString::fromStdString(path));
        QVERIFY(second.open(QIODevice::ReadOnly));
        const QByteArray textB = second.readAll();
        second.close();

        int sawA = 0;
        int sawB = 0;
        for (int trial = 0; trial < faultTrials(); ++trial) {
            const pid_t child = fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                // The child never leaves this loop, so it cannot run on into the test's own code;
                // only the signal ends it. It starts with b and then alternates.
                for (int i = 0;; ++i)
                    saveSettingsFile(path, Options{}, i % 2 ? a : b);
            }
            // Between 1 and just under 400 milliseconds, so the kill falls at a different point of
            // the saves each time.
            usleep(useconds_t(QRandomGenerator::global()->bounded(1000, 400000)));
            // SIGKILL cannot be caught: no destructor or cleanup runs in the child.
            kill(child, SIGKILL);
            int status = 0;
            // Waits until the child is really gone, so nothing writes while the file is read, and
            // leaves no zombie.
            waitpid(child, &status, 0);

            QFile file(QString::fromStdString(path));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray now = file.readAll();
            QVERIFY2(now == textA || now == textB, qPrintable(QStringLiteral("trial %1: a torn file of %2 bytes")
                                                                  .arg(trial)
                                                                  .arg(now.size())));
            (now == textA ? sawA : sawB)++;
        }
        // The split is only reported; a run that saw just one of the two still passes.
        qInfo("%d trials: %d old, %d new", faultTrials(), sawA, sawB);
    }
};

QTEST_GUILESS_MAIN(TestSaveKill)
#include "tst_savekill.moc"
