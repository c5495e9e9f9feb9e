// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/Completion.h"
#include "platform/posix/Markers.h"

#include <QTest>
#include <string>

namespace {

using namespace std::chrono_literals;

const WallTime t0 = WallTime(std::chrono::hours(24 * 365 * 50));

// A status as the rest check reads it: inode, change and modification time.
struct stat statusOf(ino_t inode, WallTime changed, std::optional<WallTime> modified = std::nullopt)
{
    struct stat st {};
    st.st_dev = 7;
    st.st_ino = inode;
    const auto toSpec = [](WallTime t) {
        return timespec {time_t(t.count() / 1000000000), long(t.count() % 1000000000)};
    };
    st.st_ctim = toSpec(changed);
    st.st_mtim = toSpec(modified.value_or(changed));
    return st;
}

enum class Told { Nothing, Whole, Unfinished };

} // namespace

Q_DECLARE_METATYPE(MarkerKind)
Q_DECLARE_METATYPE(Told)
Q_DECLARE_METATYPE(WallTime)

class TestCompletion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void markers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("marker");
        QTest::addColumn<MarkerKind>("kind");
        QTest::addColumn<QString>("held");
        const auto row = [](const char* what, const char* name, bool marker, MarkerKind kind, const char* held) {
            QTest::newRow(what) << QString::fromUtf8(name) << marker << kind << QString::fromUtf8(held);
        };
        row("Firefox", "movie.zip.part", true, MarkerKind::Download, "movie.zip");
        row("Firefox, random stem", "movie.aB3x.zip.part", true, MarkerKind::Download, "movie.aB3x.zip");
        row("Chromium", "Unconfirmed 123.crdownload", true, MarkerKind::Download, "Unconfirmed 123");
        row("Chromium's first file", ".org.chromium.Chromium.Xy12Ab", true, MarkerKind::Download, "");
        row("Chrome's first file", ".com.google.Chrome.Xy12Ab", true, MarkerKind::Download, "");
        row("aria2 control file", "big.iso.aria2", true, MarkerKind::Download, "big.iso");
        row("aria2 temporary", "big.iso.aria2__temp", true, MarkerKind::Download, "big.iso");
        row("qBittorrent", "linux.iso.!qB", true, MarkerKind::Download, "linux.iso");
        row("lftp", "big.iso.lftp-pget-status", true, MarkerKind::Download, "big.iso");
        row("office lock", ".~lock.report.odt#", true, MarkerKind::Lock, "report.odt");
        row("rsync temporary", ".big.iso.Ab12Cd", true, MarkerKind::Temporary, "big.iso");
        row("rsync temporary of a dot name", "..bashrc.Ab12Cd", true, MarkerKind::Temporary, ".bashrc");
        row("a suffix alone", ".part", false, MarkerKind::Download, "");
        row("an ordinary file", "report.odt", false, MarkerKind::Download, "");
        row("a hidden file", ".hidden", false, MarkerKind::Download, "");
        row("seven random letters", ".big.iso.Ab12Cde", false, MarkerKind::Download, "");
        row("a blank among the six", ".big.iso.Ab 2Cd", false, MarkerKind::Download, "");
        row("a lock without its end", ".~lock.report.odt", false, MarkerKind::Download, "");
        row("a lock naming nothing", ".~lock.#", false, MarkerKind::Download, "");
        row("part in the middle", "movie.part.zip", false, MarkerKind::Download, "");
    }
    void markers()
    {
        QFETCH(QString, name);
        QFETCH(bool, marker);
        QFETCH(MarkerKind, kind);
        QFETCH(QString, held);
        const std::string text = name.toStdString();
        Marker found;
        QCOMPARE(markerOf(text, found), marker);
        QCOMPARE(isMarkerName(text), marker);
        if (marker) {
            QCOMPARE(found.kind, kind);
            QCOMPARE(QString::fromStdString(std::string(found.held)), held);
        }
    }

    // One look at a file: how long it waits after its last change, by what it carries.
    void firstLook_data()
    {
        QTest::addColumn<WallTime>("modifiedBefore"); // how long before its status change
        QTest::addColumn<Told>("told");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<WallTime>("wait");
        QTest::newRow("written in place") << WallTime(0) << Told::Nothing << false << WallTime(quietPeriod);
        QTest::newRow("renamed in, by a notice") << WallTime(0) << Told::Whole << true << WallTime(restPeriod);
        QTest::newRow("its time set back") << WallTime(1h) << Told::Nothing << true << WallTime(restPeriod);
        QTest::newRow("its time set back a moment") << WallTime(timeSetBack) << Told::Nothing << true
                                                    << WallTime(restPeriod);
        QTest::newRow("a write a moment before a rename") << WallTime(10ms) << Told::Nothing << false
                                                          << WallTime(quietPeriod);
        QTest::newRow("a copy's temporary renamed in") << WallTime(1h) << Told::Unfinished << false
                                                       << WallTime(quietPeriod);
    }
    void firstLook()
    {
        QFETCH(WallTime, modifiedBefore);
        QFETCH(Told, told);
        QFETCH(bool, whole);
        QFETCH(WallTime, wait);
        CompletionEvidence evidence;
        const struct stat st = statusOf(10, t0, t0 - modifiedBefore);
        if (told == Told::Whole)
            evidence.arrivedWhole(entryKeyOf(st), t0);
        else if (told == Told::Unfinished)
            evidence.arrivedUnfinished(entryKeyOf(st));
        const Completion judged = evidence.judge(st, t0 + 1ms);
        QCOMPARE(judged.whole, whole);
        QVERIFY(!judged.rest.rests);
        QCOMPARE(judged.rest.ends, t0 + wait);
        QVERIFY(judged.reason);
        QCOMPARE(evidence.judge(st, t0 + wait - 1ns).rest.rests, false);
        QCOMPARE(evidence.judge(st, t0 + wait).rest.rests, true);
    }

    // Evidence holds for the entry as it was: a write after it is a write in place.
    void evidenceEndsWithAWrite()
    {
        CompletionEvidence evidence;
        const struct stat arrived = statusOf(10, t0);
        evidence.arrivedWhole(entryKeyOf(arrived), t0);
        QVERIFY(evidence.judge(arrived, t0 + 1s).whole);
        const struct stat written = statusOf(10, t0 + 1500ms);
        const Completion judged = evidence.judge(written, t0 + 4s);
        QVERIFY(!judged.whole);
        QCOMPARE(judged.rest.ends, t0 + 1500ms + quietPeriod);
        // Another file knows nothing of it.
        QVERIFY(!evidence.judge(statusOf(11, t0), t0 + 1s).whole);
    }

    // A writer that closes its file and comes back later, after growing
    // pauses (retry waits 1, 2, ... s): looked at 2 s after each close, the file never
    // rests before the writer is done, and rests once it has been quiet long enough.
    void growingPausesNeverOutrun_data()
    {
        QTest::addColumn<int>("firstPause");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("tries");
        QTest::newRow("wget's retry waits 1 .. 10 s") << 1 << 1 << 10;
        QTest::newRow("a loop sleeping 4 s") << 4 << 0 << 6;
        QTest::newRow("pauses past the quiet time") << 20 << 10 << 5;
    }
    void growingPausesNeverOutrun()
    {
        QFETCH(int, firstPause);
        QFETCH(int, step);
        QFETCH(int, tries);
        CompletionEvidence evidence;
        WallTime at = t0;
        WallTime longest {};
        for (int i = 0; i < tries; ++i) {
            at += 3s; // writing until the next cut
            const struct stat st = statusOf(10, at);
            const WallTime pause = std::chrono::seconds(firstPause + i * step);
            longest = std::max(longest, pause);
            // Looks during the pause, as the notices and the rest timer make them.
            for (WallTime look = at + restPeriod; look < at + pause; look += 1s)
                QVERIFY2(!evidence.judge(st, look).rest.rests, qPrintable(QStringLiteral("try %1").arg(i)));
            at += pause;
        }
        const struct stat last = statusOf(10, at);
        const Completion judged = evidence.judge(last, at + restPeriod);
        QVERIFY(!judged.rest.rests);
        QVERIFY(judged.rest.ends - at >= std::max<WallTime>(quietPeriod, longest));
        QVERIFY(judged.rest.ends - at <= WallTime(longestWait));
        QVERIFY(evidence.judge(last, judged.rest.ends).rest.rests);
    }

    // A folder waits for its whole tree: what is still created in it counts, whatever times it carries.
    void folderWaitsForItsTree_data()
    {
        QTest::addColumn<bool>("renamedIn");
        QTest::addColumn<WallTime>("treeAfter"); // the tree's newest change after the folder's own
        QTest::addColumn<bool>("whole");
        QTest::newRow("unpacked in place") << false << WallTime(0) << false;
        QTest::newRow("renamed in") << true << WallTime(0) << true;
        QTest::newRow("renamed in, then written into") << true << WallTime(2s) << false;
    }
    void folderWaitsForItsTree()
    {
        QFETCH(bool, renamedIn);
        QFETCH(WallTime, treeAfter);
        QFETCH(bool, whole);
        CompletionEvidence evidence;
        // An unpacked folder's own times are often set back: they do not count for a folder.
        const struct stat folder = statusOf(20, t0, t0 - 1h);
        if (renamedIn)
            evidence.arrivedWhole(entryKeyOf(folder), t0);
        const WallTime tree = t0 + treeAfter;
        const Completion judged = evidence.judgeFolder(folder, tree, tree + 1s);
        QCOMPARE(judged.whole, whole);
        QCOMPARE(judged.rest.ends, tree + (whole ? WallTime(restPeriod) : WallTime(quietPeriod)));
    }

    // An inode seen again long after its last change is another file: no pause is learnt from it.
    void inodeReusedLaterLearnsNoPause()
    {
        CompletionEvidence evidence;
        evidence.judge(statusOf(10, t0), t0 + 1s);
        const WallTime later = t0 + WallTime(longestWait) + 1h;
        const Completion judged = evidence.judge(statusOf(10, later), later + 1s);
        QCOMPARE(judged.rest.ends, later + WallTime(quietPeriod));
        // Forgotten once moved: the next file under it starts afresh too.
        evidence.judge(statusOf(10, later + 20s), later + 21s);
        evidence.forget({7, 10});
        QCOMPARE(evidence.judge(statusOf(10, later + 50s), later + 51s).rest.ends, later + 50s + WallTime(quietPeriod));
    }

    // A look made for a move, then the move, leave what a look and a forget
    // of the moved entry leave, whatever came between: the same evidence for
    // the next file under that inode, and for one written into again.
    void lookForAMoveAsALook_data()
    {
        QTest::addColumn<bool>("seenBefore");
        QTest::addColumn<bool>("restOver");
        QTest::addColumn<Told>("noticeBetween");
        QTest::addColumn<int>("moved"); // 0: not moved; 1: under its own inode; 2: as a copy under another
        QTest::newRow("first look, moved") << false << true << Told::Nothing << 1;
        QTest::newRow("first look, its move failed") << false << true << Told::Nothing << 0;
        QTest::newRow("first look, still resting") << false << false << Told::Nothing << 0;
        QTest::newRow("first look, a notice of it during the move, moved") << false << true << Told::Whole << 1;
        QTest::newRow("first look, a notice of it during a move that failed") << false << true << Told::Unfinished << 0;
        QTest::newRow("seen before, moved") << true << true << Told::Nothing << 1;
        QTest::newRow("seen before, its move failed") << true << true << Told::Nothing << 0;
        QTest::newRow("first look, copied across") << false << true << Told::Nothing << 2;
    }
    void lookForAMoveAsALook()
    {
        QFETCH(bool, seenBefore);
        QFETCH(bool, restOver);
        QFETCH(Told, noticeBetween);
        QFETCH(int, moved);
        CompletionEvidence looked, forMove;
        const struct stat st = statusOf(10, t0);
        const EntryKey copy {7, 11};
        const WallTime now = t0 + (restOver ? WallTime(quietPeriod) : 1s);
        for (CompletionEvidence* evidence : {&looked, &forMove}) {
            if (seenBefore)
                evidence->judge(st, t0 + 1s);
            evidence->judge(statusOf(11, t0), t0 + 1s); // what the copy's inode held before
        }
        const auto between = [&](CompletionEvidence& evidence) {
            if (noticeBetween == Told::Whole)
                evidence.arrivedWhole(entryKeyOf(st), t0);
            else if (noticeBetween == Told::Unfinished)
                evidence.arrivedUnfinished(entryKeyOf(st));
        };
        const std::optional<EntryKey> arrived =
            moved == 0 ? std::nullopt : std::optional<EntryKey>(moved == 1 ? entryKeyOf(st) : copy);

        const Completion judged = looked.judge(st, now);
        between(looked);
        if (arrived)
            looked.forget(*arrived);

        const CompletionEvidence::BeforeMove before = forMove.judgeBeforeMove(st, now);
        between(forMove);
        forMove.afterMove(before, arrived);

        QCOMPARE(before.judged.rest.rests, judged.rest.rests);
        QCOMPARE(before.judged.rest.ends, judged.rest.ends);
        QCOMPARE(before.judged.whole, judged.whole);
        QCOMPARE(forMove.size(), looked.size());
        // Written into again later, and another file under the copy's inode.
        for (const struct stat& next : {statusOf(10, t0 + 45s), statusOf(11, t0 + 45s)}) {
            const Completion a = looked.judge(next, t0 + 46s), b = forMove.judge(next, t0 + 46s);
            QCOMPARE(b.rest.ends, a.rest.ends);
            QCOMPARE(b.whole, a.whole);
        }
    }

    // The memory stays bounded, however many entries pass.
    void memoryIsBounded()
    {
        CompletionEvidence evidence;
        for (ino_t inode = 1; inode <= 20000; ++inode)
            evidence.judge(statusOf(inode, t0), t0 + 1s);
        QVERIFY(evidence.size() <= 4096);
        QVERIFY(evidence.size() > 0);
    }
};

QTEST_GUILESS_MAIN(TestCompletion)
#include "tst_completion.moc"
