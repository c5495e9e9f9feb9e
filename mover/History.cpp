// SPDX-License-Identifier: GPL-3.0-or-later
#include "mover/History.h"

#include "platform/Clock.h"
#include "platform/posix/Folders.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <limits>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

QString newConnectionName(const char* what)
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("tavrel-%1-%2").arg(QLatin1String(what)).arg(counter.fetchAndAddRelaxed(1));
}

QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string fromBytes(const QVariant& value)
{
    const QByteArray raw = value.toByteArray();
    return std::string(raw.constData(), size_t(raw.size()));
}

constexpr const char* moveColumns =
    "m.id, m.time, f.path, m.name, t.path, m.to_name, m.device, m.inode, m.size, m.mtime_s, m.mtime_ns, "
    "m.flags, m.state, m.cleanup FROM moves m JOIN folders f ON f.id = m.from_dir JOIN folders t ON t.id = m.to_dir ";

// A job's moves are numbered one after another: its row keeps the first and
// the last, so its moves are found by a range of ids and the moves need no
// index of their job (one less to write per move). The job is checked as well:
// a range is only the bound.
constexpr const char* lastGroupQuery =
    "SELECT j.grp FROM jobs j WHERE j.kind = 0 AND j.undone = 0 AND EXISTS(SELECT 1 FROM moves m "
    "WHERE m.id BETWEEN j.first_move AND j.last_move AND m.job = j.id AND m.state = 0) ORDER BY j.id DESC LIMIT 1";
// The same in a database not yet brought up to date, whose moves are indexed by job.
constexpr const char* lastGroupByJobIndex =
    "SELECT j.grp FROM jobs j WHERE j.kind = 0 AND j.undone = 0 "
    "AND EXISTS(SELECT 1 FROM moves m WHERE m.job = j.id AND m.state = 0) ORDER BY j.id DESC LIMIT 1";

// The newest move in the name index; the moves after it are looked through one by one.
constexpr const char* indexedUpTo = "SELECT coalesce((SELECT rowid FROM names ORDER BY rowid DESC LIMIT 1), 0)";

// Whether a database keeps its jobs' ranges of moves and the folder index
// written after the job; one made by an earlier version indexes the moves by
// job and folder instead, until the writer opens it and brings it up to date.
bool hasMoveRanges(QSqlDatabase& db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT 1 FROM pragma_table_info('jobs') WHERE name = 'first_move'"))
        && query.next();
}

constexpr int flagKnown = 1;
constexpr int flagFolder = 2;

} // namespace

/** What waits for the next batch. */
struct History::Pending {
    struct Row {
        qint64 time;
        qint64 from;
        qint64 to;
        std::string name;
        std::string targetName; // empty: the name itself
        EntryIdentity arrived;
        std::string cleanup; // the trash info, then each made folder, each ended by a NUL; empty: none
    };
    struct Change {
        qint64 move;
        State state;
        std::string reason;
    };
    Kind kind = Kind::Sweep;
    qint64 group = 0;
    qint64 job = 0; // the job's row once written
    bool inJob = false;
    std::vector<Row> rows;
    std::vector<Change> changes;
    std::vector<qint64> undoneGroups;
    std::chrono::steady_clock::time_point first;
    bool empty() const { return rows.empty() && changes.empty() && undoneGroups.empty(); }
};

History::History(std::string path, std::function<void(const std::string&)> report)
    : m_path(std::move(path))
    , m_report(std::move(report))
    , m_connection(newConnectionName("history"))
    , m_pending(std::make_unique<Pending>())
{
}

History::~History()
{
    if (m_open) {
        flush();
        dropStatements();
        QSqlDatabase::database(m_connection, false).close();
    }
    if (m_tried)
        QSqlDatabase::removeDatabase(m_connection);
}

std::string History::defaultPath()
{
    // Beside the journal: the state folder of the user.
    return xdgBaseFolder(XdgBase::State) + "/tavrel/" + std::string(fileName);
}

bool History::onDisk()
{
    openDatabase();
    return m_onDisk;
}

void History::fail(const std::string& what, const QString& why)
{
    if (m_reported || !m_report)
        return;
    m_reported = true;
    m_report("Cannot " + what + " the history " + m_path + ": " + why.toStdString() + ".");
}

bool History::openAt(const QString& path)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    dropStatements();
    db.close();
    db.setDatabaseName(path);
    if (!db.open())
        return false;
    QSqlQuery query(db);
    // WAL: the window reads while the worker writes; NORMAL: a crash may lose the last batch, never corrupt.
    const char* const setup[] = {
        "PRAGMA journal_mode=WAL",
        "PRAGMA synchronous=NORMAL",
        "CREATE TABLE IF NOT EXISTS folders(id INTEGER PRIMARY KEY, path BLOB NOT NULL UNIQUE)",
        "CREATE TABLE IF NOT EXISTS jobs(id INTEGER PRIMARY KEY, grp INTEGER NOT NULL, kind INTEGER NOT NULL, "
        "started INTEGER NOT NULL, undone INTEGER NOT NULL DEFAULT 0, first_move INTEGER, last_move INTEGER)",
        "CREATE INDEX IF NOT EXISTS jobs_group ON jobs(grp)",
        "CREATE TABLE IF NOT EXISTS moves(id INTEGER PRIMARY KEY, job INTEGER NOT NULL, time INTEGER NOT NULL, "
        "name BLOB NOT NULL, from_dir INTEGER NOT NULL, to_dir INTEGER NOT NULL, to_name BLOB, "
        "device INTEGER, inode INTEGER, size INTEGER, mtime_s INTEGER, mtime_ns INTEGER, flags INTEGER, "
        "state INTEGER NOT NULL DEFAULT 0, reason TEXT, cleanup BLOB)",
        // The moves of each folder (from and to), written after the job with the name index.
        "CREATE TABLE IF NOT EXISTS folder_moves(folder INTEGER NOT NULL, move INTEGER NOT NULL, "
        "PRIMARY KEY(folder, move)) WITHOUT ROWID",
        // Any part of a name, found from an index: trigrams.
        "CREATE VIRTUAL TABLE IF NOT EXISTS names USING fts5(name, tokenize='trigram', detail=none, columnsize=0)",
    };
    for (const char* statement : setup) {
        if (!query.exec(QString::fromLatin1(statement))) {
            m_lastError = query.lastError().text();
            db.close();
            return false;
        }
    }
    // A database made before a column came gets it; the moves it holds have none to give.
    if (query.exec(QStringLiteral("SELECT 1 FROM pragma_table_info('moves') WHERE name = 'cleanup'")) && !query.next()
        && !query.exec(QStringLiteral("ALTER TABLE moves ADD COLUMN cleanup BLOB"))) {
        m_lastError = query.lastError().text();
        db.close();
        return false;
    }
    query.finish(); // a statement still reading would keep the tables from changing
    if (!hasMoveRanges(db) && !addMoveRanges(db)) {
        db.close();
        return false;
    }
    return true;
}

// A database of an earlier version indexed every move by job, source and
// target folder as it was written: its jobs get their ranges of moves, its
// folders the index written after the job, and the three indexes go. All in
// one transaction, so a run killed meanwhile leaves it as it was.
bool History::addMoveRanges(QSqlDatabase& db)
{
    QSqlQuery query(db);
    const char* const steps[] = {
        "ALTER TABLE jobs ADD COLUMN first_move INTEGER",
        "ALTER TABLE jobs ADD COLUMN last_move INTEGER",
        "UPDATE jobs SET first_move = (SELECT min(id) FROM moves WHERE job = jobs.id), "
        "last_move = (SELECT max(id) FROM moves WHERE job = jobs.id)",
        // As far as the name index reaches: the rest follow with the next job's names.
        "INSERT OR IGNORE INTO folder_moves(folder, move) SELECT from_dir, id FROM moves WHERE id <= (INDEXED)",
        "INSERT OR IGNORE INTO folder_moves(folder, move) SELECT to_dir, id FROM moves WHERE id <= (INDEXED)",
        "DROP INDEX IF EXISTS moves_job",
        "DROP INDEX IF EXISTS moves_from",
        "DROP INDEX IF EXISTS moves_to",
    };
    if (!db.transaction()) {
        m_lastError = db.lastError().text();
        return false;
    }
    for (const char* step : steps) {
        if (!query.exec(QString::fromLatin1(step).replace(QLatin1String("INDEXED"), QLatin1String(indexedUpTo)))) {
            m_lastError = query.lastError().text();
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        m_lastError = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

bool History::openDatabase()
{
    if (m_tried)
        return m_open;
    m_tried = true;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!db.isValid()) {
        fail("open", QStringLiteral("the SQLite driver of Qt SQL is missing"));
        return false;
    }
    if (!m_path.empty()) {
        // The folder the database lives in, made private (0700) where it is missing.
        if (const size_t slash = m_path.rfind('/'); slash != std::string::npos && slash > 0)
            makeFolders(m_path.substr(0, slash));
        m_onDisk = openAt(QString::fromStdString(m_path));
        if (!m_onDisk) {
            const QString why = m_lastError.isEmpty() ? db.lastError().text() : m_lastError;
            fail("open", why.isEmpty() ? QStringLiteral("unknown error") : why);
        }
    }
    // Without a file, undo still reaches through this run's sweeps.
    m_open = m_onDisk || openAt(QStringLiteral(":memory:"));
    if (m_open && m_onDisk)
        expire();
    return m_open;
}

qint64 History::beginJob(Kind kind, qint64 group)
{
    flush();
    if (group == 0) {
        if (m_lastGroup == 0 && openDatabase()) {
            QSqlQuery query(QSqlDatabase::database(m_connection, false));
            if (query.exec(QStringLiteral("SELECT max(grp) FROM jobs")) && query.next())
                m_lastGroup = query.value(0).toLongLong();
        }
        group = ++m_lastGroup;
    }
    m_pending->kind = kind;
    m_pending->group = group;
    m_pending->job = 0;
    m_pending->inJob = true;
    return group;
}

void History::addMove(std::string_view sourceFolder, std::string_view name, std::string_view targetFolder,
                      std::string_view targetName, const EntryIdentity& arrived, std::string_view trashInfo,
                      const std::vector<std::string>* madeFolders)
{
    if (!openDatabase())
        return;
    if (m_pending->empty())
        m_pending->first = std::chrono::steady_clock::now();
    Pending::Row& row = m_pending->rows.emplace_back();
    row.time = Clock::seconds();
    row.from = folderId(sourceFolder, m_lastFolders[0]);
    row.to = folderId(targetFolder, m_lastFolders[1]);
    row.name.assign(name);
    if (targetName != name)
        row.targetName.assign(targetName);
    row.arrived = arrived;
    if (!trashInfo.empty() || (madeFolders && !madeFolders->empty())) {
        row.cleanup.append(trashInfo).append(1, '\0');
        if (madeFolders)
            for (const std::string& folder : *madeFolders)
                row.cleanup.append(folder).append(1, '\0');
    }
}

void History::setState(qint64 move, State state, std::string_view reason)
{
    if (!openDatabase())
        return;
    if (m_pending->empty())
        m_pending->first = std::chrono::steady_clock::now();
    m_pending->changes.push_back({move, state, std::string(reason)});
}

void History::setGroupUndone(qint64 group)
{
    if (!openDatabase())
        return;
    if (m_pending->empty())
        m_pending->first = std::chrono::steady_clock::now();
    m_pending->undoneGroups.push_back(group);
}

qint64 History::folderId(std::string_view path, LastFolder& last)
{
    // Move after move names the same folders: the last one is known without a lookup.
    if (last.id >= 0 && path == last.path)
        return last.id;
    const qint64 id = folderId(path);
    last.path.assign(path);
    last.id = id;
    return id;
}

qint64 History::folderId(std::string_view path)
{
    // A sweep names a handful of folders: each costs the database once per run.
    const auto found = m_folders.find(path);
    if (found != m_folders.end())
        return found->second;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    query.prepare(QStringLiteral("INSERT OR IGNORE INTO folders(path) VALUES(?)"));
    query.addBindValue(bytes(path));
    query.exec();
    query.prepare(QStringLiteral("SELECT id FROM folders WHERE path = ?"));
    query.addBindValue(bytes(path));
    qint64 id = -1;
    if (query.exec() && query.next())
        id = query.value(0).toLongLong();
    else
        fail("write", query.lastError().text());
    if (id >= 0)
        m_folders.emplace(std::string(path), id);
    return id;
}

void History::flushIfDue()
{
    if (m_pending->empty())
        return;
    if (m_pending->rows.size() + m_pending->changes.size() >= batchMoves
        || std::chrono::steady_clock::now() - m_pending->first >= batchAge)
        flush();
}

void History::flush()
{
    Pending& pending = *m_pending;
    if (pending.empty() || !m_open)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const qint64 jobBefore = pending.job;
    // A batch that could not be written is given up: the journal still holds its lines.
    const auto giveUp = [&](const QString& why) {
        db.rollback();
        pending.job = jobBefore; // a job row of this batch went with it
        fail("write", why);
        pending.rows.clear();
        pending.changes.clear();
        pending.undoneGroups.clear();
    };
    const auto failed = [&](const QSqlQuery& query) { giveUp(query.lastError().text()); };
    if (!db.transaction())
        return giveUp(db.lastError().text());
    QSqlQuery query(db);
    if (!pending.rows.empty() && pending.job == 0) {
        query.prepare(QStringLiteral("INSERT INTO jobs(grp, kind, started) VALUES(?, ?, ?)"));
        query.addBindValue(pending.group);
        query.addBindValue(int(pending.kind));
        query.addBindValue(pending.rows.front().time);
        if (!query.exec())
            return failed(query);
        pending.job = query.lastInsertId().toLongLong();
    }
    if (!pending.rows.empty()) {
        qint64 first = 0, last = 0;
        if (!insertRows(db, first, last))
            return giveUp(m_lastError);
        query.prepare(QStringLiteral("UPDATE jobs SET first_move = coalesce(first_move, ?), last_move = ? WHERE id = ?"));
        query.addBindValue(first);
        query.addBindValue(last);
        query.addBindValue(pending.job);
        if (!query.exec())
            return failed(query);
    }
    if (!pending.changes.empty() && !updateStates(db))
        return giveUp(m_lastError);
    for (const qint64 group : pending.undoneGroups) {
        query.prepare(QStringLiteral("UPDATE jobs SET undone = 1 WHERE grp = ?"));
        query.addBindValue(group);
        if (!query.exec())
            return failed(query);
    }
    if (!db.commit())
        return giveUp(db.lastError().text());
    pending.rows.clear();
    pending.changes.clear();
    pending.undoneGroups.clear();
}

// The moves go in through SQLite's own calls on Qt's connection: Qt's binding
// costs several times what SQLite needs for a row, and a sweep writes many.
namespace {

constexpr int columnsPerRow = 13;

void bindRow(sqlite3_stmt* insert, int at, qint64 job, const History::Pending::Row& row)
{
    sqlite3_bind_int64(insert, at + 1, job);
    sqlite3_bind_int64(insert, at + 2, row.time);
    sqlite3_bind_blob(insert, at + 3, row.name.data(), int(row.name.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, at + 4, row.from);
    sqlite3_bind_int64(insert, at + 5, row.to);
    if (row.targetName.empty())
        sqlite3_bind_null(insert, at + 6);
    else
        sqlite3_bind_blob(insert, at + 6, row.targetName.data(), int(row.targetName.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, at + 7, sqlite3_int64(row.arrived.device));
    sqlite3_bind_int64(insert, at + 8, sqlite3_int64(row.arrived.inode));
    sqlite3_bind_int64(insert, at + 9, row.arrived.size);
    sqlite3_bind_int64(insert, at + 10, row.arrived.modifiedSeconds);
    sqlite3_bind_int64(insert, at + 11, row.arrived.modifiedNanoseconds);
    sqlite3_bind_int(insert, at + 12, (row.arrived.known ? flagKnown : 0) | (row.arrived.folder ? flagFolder : 0));
    if (row.cleanup.empty())
        sqlite3_bind_null(insert, at + 13);
    else
        sqlite3_bind_blob(insert, at + 13, row.cleanup.data(), int(row.cleanup.size()), SQLITE_STATIC);
}

std::string insertText(size_t rows)
{
    std::string text = "INSERT INTO moves(job, time, name, from_dir, to_dir, to_name, device, inode, size, mtime_s, "
                       "mtime_ns, flags, cleanup) VALUES";
    for (size_t i = 0; i < rows; ++i)
        text.append(i ? "," : "").append("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    return text;
}

} // namespace

// The statements are made once per connection and kept. Most rows go in
// rowsPerInsert to a statement: one row a statement, SQLite opens, seeks and
// closes the table for each. first and last: the ids the rows got, one after
// another (new rows are numbered from the largest).
bool History::insertRows(QSqlDatabase& db, qint64& first, qint64& last)
{
    sqlite3* const connection = connectionOf(db);
    if (!connection)
        return false;
    int result = SQLITE_OK;
    for (const size_t count : {size_t(1), rowsPerInsert}) {
        sqlite3_stmt*& statement = count == 1 ? m_insert : m_insertMany;
        if (!statement && result == SQLITE_OK)
            result = sqlite3_prepare_v3(connection, insertText(count).c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                                        &statement, nullptr);
    }
    const std::vector<Pending::Row>& rows = m_pending->rows;
    for (size_t done = 0; done < rows.size() && result == SQLITE_OK;) {
        const size_t count = rows.size() - done >= rowsPerInsert ? rowsPerInsert : 1;
        sqlite3_stmt* const insert = count == 1 ? m_insert : m_insertMany;
        for (size_t i = 0; i < count; ++i)
            bindRow(insert, int(i) * columnsPerRow, m_pending->job, rows[done + i]);
        result = sqlite3_step(insert);
        sqlite3_reset(insert);
        if (result != SQLITE_DONE)
            break;
        result = SQLITE_OK;
        last = sqlite3_last_insert_rowid(connection);
        if (first == 0)
            first = last - qint64(count) + 1;
        done += count;
    }
    // Their binds point into the rows, which go with the batch.
    for (sqlite3_stmt* statement : {m_insert, m_insertMany})
        if (statement)
            sqlite3_clear_bindings(statement);
    if (result != SQLITE_OK)
        m_lastError = QString::fromUtf8(sqlite3_errmsg(connection));
    return result == SQLITE_OK;
}

// What became of the moves an undo or put back asked for: as many as it
// takes back, so through SQLite's own calls as well.
bool History::updateStates(QSqlDatabase& db)
{
    sqlite3* const connection = connectionOf(db);
    if (!connection)
        return false;
    int result = SQLITE_OK;
    if (!m_setState)
        result = sqlite3_prepare_v3(connection, "UPDATE moves SET state = ?, reason = ? WHERE id = ?", -1,
                                    SQLITE_PREPARE_PERSISTENT, &m_setState, nullptr);
    for (const Pending::Change& change : m_pending->changes) {
        if (result != SQLITE_OK)
            break;
        sqlite3_bind_int(m_setState, 1, int(change.state));
        if (change.reason.empty())
            sqlite3_bind_null(m_setState, 2);
        else
            sqlite3_bind_text(m_setState, 2, change.reason.data(), int(change.reason.size()), SQLITE_STATIC);
        sqlite3_bind_int64(m_setState, 3, change.move);
        result = sqlite3_step(m_setState);
        sqlite3_reset(m_setState);
        if (result == SQLITE_DONE)
            result = SQLITE_OK;
    }
    if (m_setState)
        sqlite3_clear_bindings(m_setState);
    if (result != SQLITE_OK)
        m_lastError = QString::fromUtf8(sqlite3_errmsg(connection));
    return result == SQLITE_OK;
}

sqlite3* History::connectionOf(QSqlDatabase& db)
{
    const QVariant handle = db.driver()->handle();
    sqlite3* const connection = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
        ? *static_cast<sqlite3* const*>(handle.constData())
        : nullptr;
    if (!connection)
        m_lastError = QStringLiteral("no SQLite connection");
    return connection;
}

void History::dropStatements()
{
    sqlite3_finalize(m_setState);
    m_setState = nullptr;
    sqlite3_finalize(m_insert);
    sqlite3_finalize(m_insertMany);
    m_insert = nullptr;
    m_insertMany = nullptr;
}

void History::indexNames()
{
    if (!m_open)
        return;
    flush();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    if (!query.exec(QLatin1String(indexedUpTo)) || !query.next())
        return fail("write", query.lastError().text());
    const qint64 after = query.value(0).toLongLong();
    query.finish();
    // One statement each for all that came since: row by row, the name index writes a segment per row.
    // The folders' index reaches as far as the names' in every state: both go in one transaction.
    const char* const statements[] = {
        "INSERT INTO names(rowid, name) SELECT id, CAST(name AS TEXT) FROM moves WHERE id > ?",
        "INSERT OR IGNORE INTO folder_moves(folder, move) SELECT from_dir, id FROM moves WHERE id > ?",
        "INSERT OR IGNORE INTO folder_moves(folder, move) SELECT to_dir, id FROM moves WHERE id > ?",
    };
    if (!db.transaction())
        return fail("write", db.lastError().text());
    for (const char* statement : statements) {
        query.prepare(QString::fromLatin1(statement));
        query.addBindValue(after);
        if (!query.exec()) {
            db.rollback();
            return fail("write", query.lastError().text());
        }
    }
    if (!db.commit()) {
        db.rollback();
        fail("write", db.lastError().text());
    }
}

std::vector<History::Move> History::readMoves(QSqlQuery& query)
{
    std::vector<Move> moves;
    while (query.next()) {
        Move& move = moves.emplace_back();
        move.id = query.value(0).toLongLong();
        move.time = query.value(1).toLongLong();
        const std::string name = fromBytes(query.value(3));
        move.source = fromBytes(query.value(2)) + '/' + name;
        const QVariant targetName = query.value(5);
        move.target = fromBytes(query.value(4)) + '/' + (targetName.isNull() ? name : fromBytes(targetName));
        const int flags = query.value(11).toInt();
        move.arrived.known = flags & flagKnown;
        move.arrived.folder = flags & flagFolder;
        move.arrived.device = quint64(query.value(6).toLongLong());
        move.arrived.inode = quint64(query.value(7).toLongLong());
        move.arrived.size = query.value(8).toLongLong();
        move.arrived.modifiedSeconds = query.value(9).toLongLong();
        move.arrived.modifiedNanoseconds = query.value(10).toLongLong();
        move.state = State(query.value(12).toInt());
        const std::string cleanup = fromBytes(query.value(13));
        for (size_t at = 0, part = 0; at < cleanup.size(); ++part) {
            const size_t end = cleanup.find('\0', at);
            const std::string piece = cleanup.substr(at, end - at);
            if (part == 0)
                move.trashInfo = piece;
            else
                move.madeFolders.push_back(piece);
            at = end == std::string::npos ? cleanup.size() : end + 1;
        }
    }
    return moves;
}

std::optional<qint64> History::lastGroup()
{
    if (!openDatabase())
        return std::nullopt;
    flush();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (query.exec(QLatin1String(lastGroupQuery)) && query.next())
        return query.value(0).toLongLong();
    return std::nullopt;
}

std::vector<History::Move> History::groupMoves(qint64 group)
{
    if (!openDatabase())
        return {};
    flush();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // The group's range of ids bounds the scan; its jobs pick their moves out of it.
    query.prepare(QStringLiteral("SELECT ") + QLatin1String(moveColumns)
                  + QStringLiteral("WHERE m.id BETWEEN (SELECT min(first_move) FROM jobs WHERE grp = ? AND kind = 0) "
                                   "AND (SELECT max(last_move) FROM jobs WHERE grp = ? AND kind = 0) "
                                   "AND m.job IN (SELECT id FROM jobs WHERE grp = ? AND kind = 0) AND m.state = 0 "
                                   "ORDER BY m.id DESC"));
    for (int i = 0; i < 3; ++i)
        query.addBindValue(group);
    if (!query.exec())
        return {};
    return readMoves(query);
}

std::vector<History::Move> History::moves(const std::vector<qint64>& ids)
{
    if (!openDatabase() || ids.empty())
        return {};
    flush();
    QString list;
    for (const qint64 id : ids) {
        if (!list.isEmpty())
            list.append(u',');
        list.append(QString::number(id));
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT ") + QLatin1String(moveColumns) + QStringLiteral("WHERE m.id IN (")
                    + list + QStringLiteral(") AND m.state = 0 ORDER BY m.id DESC")))
        return {};
    return readMoves(query);
}

void History::expire()
{
    if (!m_open)
        return;
    flush();
    const qint64 before = Clock::seconds() - keptDays * 24 * 60 * 60;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    // Moves are numbered in the order they were made: the old ones are those below the first kept.
    query.prepare(QStringLiteral("SELECT id FROM moves WHERE time >= ? ORDER BY id LIMIT 1"));
    query.addBindValue(before);
    if (!query.exec())
        return fail("write", query.lastError().text());
    qint64 firstKept = std::numeric_limits<qint64>::max();
    if (query.next())
        firstKept = query.value(0).toLongLong();
    query.prepare(QStringLiteral("SELECT EXISTS(SELECT 1 FROM moves WHERE id < ?)"));
    query.addBindValue(firstKept);
    if (!query.exec() || !query.next() || !query.value(0).toBool())
        return;
    db.transaction();
    const char* const statements[] = {
        "DELETE FROM names WHERE rowid < ?",
        "DELETE FROM folder_moves WHERE folder IN (SELECT id FROM folders) AND move < ?",
        "DELETE FROM moves WHERE id < ?",
        // A job of an earlier version's database whose moves had all gone has no range.
        "DELETE FROM jobs WHERE last_move < ? OR last_move IS NULL",
    };
    for (const char* statement : statements) {
        query.prepare(QString::fromLatin1(statement));
        query.addBindValue(firstKept);
        if (!query.exec()) {
            db.rollback();
            return fail("write", query.lastError().text());
        }
    }
    db.commit();
}

HistoryReader::HistoryReader(std::string path)
    : m_path(std::move(path))
    , m_connection(newConnectionName("history-reader"))
{
}

HistoryReader::~HistoryReader()
{
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool HistoryReader::openDatabase()
{
    if (m_open)
        return true;
    struct stat status {};
    if (stat(m_path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        m_why = QStringLiteral("No history has been written to %1 yet.").arg(QString::fromStdString(m_path));
        return false;
    }
    QSqlDatabase db = QSqlDatabase::contains(m_connection) ? QSqlDatabase::database(m_connection, false)
                                                           : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(QString::fromStdString(m_path));
    if (!db.open()) {
        m_why = QStringLiteral("Cannot read the history %1: %2.").arg(QString::fromStdString(m_path), db.lastError().text());
        return false;
    }
    QSqlQuery probe(db);
    if (!probe.exec(QStringLiteral("SELECT 1 FROM moves LIMIT 1"))) {
        m_why = QStringLiteral("Cannot read the history %1: %2.")
                    .arg(QString::fromStdString(m_path), probe.lastError().text());
        db.close();
        return false;
    }
    m_open = true;
    m_why.clear();
    return true;
}

bool HistoryReader::canUndo()
{
    if (!openDatabase())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    return query.exec(QLatin1String(hasMoveRanges(db) ? lastGroupQuery : lastGroupByJobIndex)) && query.next();
}

// The ids of the newest moves (at most limit, newest first) whose name or folders hold needle; false on a failed query.
bool HistoryReader::matchingIds(QSqlDatabase& db, const QString& needle, int limit, std::vector<qint64>& ids)
{
    const QString limitText = QString::number(limit);
    // Each way a move can match gives its newest ids from an index; the newest of them all are shown.
    const auto collect = [&](QSqlQuery& query) {
        while (query.next())
            ids.push_back(query.value(0).toLongLong());
    };
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (needle.size() >= 3 && !needle.contains(u'%') && !needle.contains(u'_')) {
        query.prepare(QStringLiteral("SELECT rowid FROM names WHERE name LIKE ? ORDER BY rowid DESC LIMIT ")
                      + limitText);
        query.addBindValue(QString(u'%' + needle + u'%'));
    } else {
        // Too short for a trigram (or a wildcard of LIKE's): the newest names are looked through.
        query.prepare(QStringLiteral("SELECT rowid FROM names WHERE instr(lower(name), lower(?)) > 0 "
                                     "ORDER BY rowid DESC LIMIT ")
                      + limitText);
        query.addBindValue(needle);
    }
    if (!query.exec()) {
        m_why = query.lastError().text();
        return false;
    }
    collect(query);
    // Folders are few: the ones that match are found here, their moves by index.
    std::vector<qint64> folderIds;
    QSqlQuery folders(db);
    folders.setForwardOnly(true);
    if (folders.exec(QStringLiteral("SELECT id, path FROM folders")))
        while (folders.next())
            if (QString::fromUtf8(folders.value(1).toByteArray()).contains(needle, Qt::CaseInsensitive))
                folderIds.push_back(folders.value(0).toLongLong());
    const bool ranged = hasMoveRanges(db);
    for (const qint64 folder : folderIds) {
        // Written after the job like the names; an earlier version's database indexes every move by folder.
        const QString folderText = QString::number(folder);
        const QStringList queries = ranged
            ? QStringList {QStringLiteral("SELECT move FROM folder_moves WHERE folder = %1 ORDER BY move DESC LIMIT %2")}
            : QStringList {QStringLiteral("SELECT id FROM moves WHERE from_dir = %1 ORDER BY id DESC LIMIT %2"),
                           QStringLiteral("SELECT id FROM moves WHERE to_dir = %1 ORDER BY id DESC LIMIT %2")};
        for (const QString& text : queries) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (query.exec(text.arg(folderText, limitText)))
                collect(query);
        }
    }
    const auto inMatchingFolder = [&](qint64 folder) {
        return ranged && std::find(folderIds.begin(), folderIds.end(), folder) != folderIds.end();
    };
    // The moves recorded since the indexes were last written.
    QSqlQuery tail(db);
    tail.setForwardOnly(true);
    if (!tail.exec(QStringLiteral("SELECT id, name, from_dir, to_dir FROM moves WHERE id > (")
                   + QLatin1String(indexedUpTo) + QStringLiteral(") ORDER BY id DESC"))) {
        m_why = tail.lastError().text();
        return false;
    }
    for (int found = 0; found < limit && tail.next();)
        if (inMatchingFolder(tail.value(2).toLongLong()) || inMatchingFolder(tail.value(3).toLongLong())
            || QString::fromUtf8(tail.value(1).toByteArray()).contains(needle, Qt::CaseInsensitive)) {
            ids.push_back(tail.value(0).toLongLong());
            ++found;
        }
    std::sort(ids.begin(), ids.end(), std::greater<>());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.size() > size_t(limit))
        ids.resize(size_t(limit));
    return true;
}

std::vector<HistoryRow> HistoryReader::search(const QString& text, int limit)
{
    std::vector<HistoryRow> rows;
    if (!openDatabase() || limit <= 0)
        return rows;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString needle = text.trimmed();
    const QString limitText = QString::number(limit);
    QString where;
    if (!needle.isEmpty()) {
        std::vector<qint64> ids;
        if (!matchingIds(db, needle, limit, ids))
            return rows;
        if (ids.empty())
            return rows;
        QStringList list;
        list.reserve(qsizetype(ids.size()));
        for (const qint64 id : ids)
            list.append(QString::number(id));
        where = QStringLiteral("WHERE m.id IN (") + list.join(u',') + QStringLiteral(") ");
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT m.id, m.time, m.name, f.path, t.path, m.to_name, m.state, m.reason, j.kind "
                                   "FROM moves m JOIN folders f ON f.id = m.from_dir JOIN folders t ON t.id = m.to_dir "
                                   "JOIN jobs j ON j.id = m.job ")
                    + where + QStringLiteral("ORDER BY m.id DESC LIMIT ") + limitText)) {
        m_why = query.lastError().text();
        return rows;
    }
    while (query.next()) {
        HistoryRow& row = rows.emplace_back();
        row.id = query.value(0).toLongLong();
        row.time = query.value(1).toLongLong();
        const QByteArray name = query.value(2).toByteArray();
        row.name = QString::fromUtf8(name);
        row.from = QString::fromUtf8(query.value(3).toByteArray());
        const QVariant targetName = query.value(5);
        row.to = QString::fromUtf8(query.value(4).toByteArray()) + u'/'
            + QString::fromUtf8(targetName.isNull() ? name : targetName.toByteArray());
        row.state = History::State(query.value(6).toInt());
        row.reason = query.value(7).toString();
        row.undo = query.value(8).toInt() == int(History::Kind::Undo);
    }
    return rows;
}
