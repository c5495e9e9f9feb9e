// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/FileSystem.h"

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QSqlDatabase;
struct sqlite3;
struct sqlite3_stmt;
class QSqlQuery;

/**
 * The history of every move, sweep and undo alike, in an SQLite database
 * (history.sqlite beside the journal): when, which job, from where to where,
 * and the entry as it arrived, which a safe move back checks. Jobs come in
 * groups: what the user saw as one sweep (a tick or "sweep now" and the
 * sweeps its rests started) is one group, undone as one.
 *
 * Writes are gathered and go out in one transaction per batch (at most
 * batchMoves moves or batchAge old, and at each job's end), so a killed run
 * loses at most the batch under way; the database is in WAL mode, so a
 * reader never waits for the writer. The name index is written apart, after
 * the job (indexNames()). A database that cannot be opened falls
 * back to one in memory (undo then reaches through this run only); one that
 * cannot be opened or written costs one report per run and the caller goes on.
 *
 * One object serves one thread: the one that calls it first (the sweep's worker).
 */
class History final {
public:
    static constexpr std::string_view fileName = "history.sqlite";
    static constexpr size_t batchMoves = 2000;
    static constexpr std::chrono::milliseconds batchAge {200};
    static constexpr qint64 keptDays = 90;
    static constexpr size_t rowsPerInsert = 50;

    enum class Kind { Sweep = 0, Undo = 1 };
    /** What became of a move since: still where it went, put back, or it stayed when a move back was asked for. */
    enum class State { InPlace = 0, PutBack = 1, Stayed = 2 };

    /** One recorded move, as a move back needs it. */
    struct Move {
        qint64 id = 0;
        qint64 time = 0; // seconds since the epoch
        std::string source;
        std::string target;
        EntryIdentity arrived;
        State state = State::InPlace;
        /** What a move back clears away with it: the trash's info file, the folders made for it (outermost first). */
        std::string trashInfo;
        std::vector<std::string> madeFolders;
    };

    /**
     * path: the database file; empty: in memory only, for this run.
     * report: told, once per run, why the database could not be opened or written.
     */
    History(std::string path, std::function<void(const std::string&)> report);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    /** Journal::defaultFolder() + "/" + fileName. */
    static std::string defaultPath();
    const std::string& path() const { return m_path; }
    /** False when the file could not be opened and the history lives in memory. */
    bool onDisk();

    /**
     * A job starts, in group (0: a group of its own, after every group
     * recorded); its row is written with its first move. Returns its group.
     */
    qint64 beginJob(Kind kind, qint64 group = 0);
    /** A move of the job under way; written with its batch. */
    void addMove(std::string_view sourceFolder, std::string_view name, std::string_view targetFolder,
                 std::string_view targetName, const EntryIdentity& arrived, std::string_view trashInfo = {},
                 const std::vector<std::string>* madeFolders = nullptr);
    /** What became of a recorded move (a move back); written with its batch. */
    void setState(qint64 move, State state, std::string_view reason = {});
    /** Marks every job of group undone; written with its batch. */
    void setGroupUndone(qint64 group);
    /** Writes what is gathered when the batch is full or old enough. */
    void flushIfDue();
    /** Writes what is gathered, in one transaction. */
    void flush();

    /**
     * Writes the name index for the moves recorded since it was last
     * written, in one statement: the sweep writes the moves only, and this
     * follows when its job is over. A search looks through the moves not
     * yet in the index one by one, so it finds them all the same.
     */
    void indexNames();

    /** The newest group of sweeps not undone that still has moves in place. */
    std::optional<qint64> lastGroup();
    /** The moves of group still in place, newest first. */
    std::vector<Move> groupMoves(qint64 group);
    /** These moves (by id) that are still in place, newest first. */
    std::vector<Move> moves(const std::vector<qint64>& ids);

    /** Forgets the moves recorded more than keptDays before Clock::now(). */
    void expire();

    struct Pending;

private:
    bool openDatabase();
    bool openAt(const QString& path);
    void fail(const std::string& what, const QString& why);
    struct LastFolder {
        std::string path;
        qint64 id = -1;
    };
    qint64 folderId(std::string_view path);
    qint64 folderId(std::string_view path, LastFolder& last);
    std::vector<Move> readMoves(QSqlQuery& query);
    bool insertRows(QSqlDatabase& db, qint64& first, qint64& last);
    bool addMoveRanges(QSqlDatabase& db);
    bool updateStates(QSqlDatabase& db);
    sqlite3* connectionOf(QSqlDatabase& db);
    void dropStatements();

    std::string m_path;
    std::function<void(const std::string&)> m_report;
    QString m_connection;
    QString m_lastError;
    bool m_tried = false;
    bool m_open = false;
    bool m_onDisk = false;
    bool m_reported = false;
    qint64 m_lastGroup = 0;
    std::unique_ptr<Pending> m_pending;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_insertMany = nullptr;
    sqlite3_stmt* m_setState = nullptr;
    struct FolderHash {
        using is_transparent = void;
        size_t operator()(std::string_view path) const { return std::hash<std::string_view>()(path); }
    };
    // Looked up by view: a move costs no copy of its folders' paths.
    std::unordered_map<std::string, qint64, FolderHash, std::equal_to<>> m_folders;
    LastFolder m_lastFolders[2]; // of the source, of the target
};

/** One line of the history window. */
struct HistoryRow {
    qint64 id = 0;
    qint64 time = 0;
    QString name;
    QString from;
    QString to;
    bool undo = false;
    History::State state = History::State::InPlace;
    QString reason;
};

/**
 * The history as the window reads it: a connection of its own, on the
 * window's thread, that never writes. Newest first.
 */
class HistoryReader final {
public:
    explicit HistoryReader(std::string path);
    ~HistoryReader();
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;

    /** False when there is no database to read (yet); why() says why. */
    bool openDatabase();
    const QString& why() const { return m_why; }

    /**
     * At most limit moves, newest first, whose name, source folder or target
     * folder holds text (letter case ignored); empty text: the newest moves.
     * Three characters or more are answered from the name index.
     */
    std::vector<HistoryRow> search(const QString& text, int limit);
    /** True when some sweep not undone still has moves in place (what "undo last sweep" would take back). */
    bool canUndo();

private:
    bool matchingIds(QSqlDatabase& db, const QString& needle, int limit, std::vector<qint64>& ids);

    std::string m_path;
    QString m_connection;
    bool m_open = false;
    QString m_why;
};
