/*
 * Stores the CA's settings, issued certificates and CRLs in one SQLite database. A new one is
 * built in memory and handed out as bytes by image(), while an existing one is opened from its
 * file. Queries go through Statement, which binds values, steps through rows and finalises itself;
 * errors it or exec meets end in CaDb::failed with SQLite's message. Callers that read and then
 * write hold a Transaction, which locks out other writers from the start and rolls back unless
 * commit() succeeded.
 */
#include "ca_db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>

namespace tool {

namespace {

// Long enough for a queue of signers, each holding the lock for one
// signature and one insert.
constexpr int kBusyTimeoutMs = 60000;

// In certificates, revoked holds the time of revocation and is NULL while the certificate stands.
// user_version marks the layout; open accepts no value but 1, so a changed schema needs a new
// number and a way to handle old files.
const char kSchema[] =
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE certificates ("
    "  serial TEXT PRIMARY KEY,"
    "  subject TEXT NOT NULL,"
    "  profile TEXT NOT NULL,"
    "  not_before INTEGER NOT NULL,"
    "  not_after INTEGER NOT NULL,"
    "  issued INTEGER NOT NULL,"
    "  der BLOB NOT NULL,"
    "  revoked INTEGER,"
    "  reason INTEGER,"
    "  invalidity INTEGER);"
    "CREATE TABLE crls ("
    "  number INTEGER PRIMARY KEY,"
    "  this_update INTEGER NOT NULL,"
    "  next_update INTEGER NOT NULL,"
    "  der BLOB NOT NULL);"
    "PRAGMA user_version = 1;";

}  // namespace

// One prepared statement, finalised when it goes.
class Statement {
public:
    Statement(CaDb& db, const char* sql) : m_db(db) {
        // If this throws, the destructor does not run, but a failed prepare leaves no statement to
        // finalise.
        if (sqlite3_prepare_v2(db.m_db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) db.failed("cannot prepare a query");
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    // Parameters are numbered from 1, the result columns further down from 0. SQLITE_TRANSIENT
    // makes SQLite copy the value, so the caller may pass a temporary.
    Statement& text(int i, const std::string& v) {
        sqlite3_bind_text(m_stmt, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& integer(int i, int64_t v) {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Statement& optional(int i, bool present, int64_t v) {
        if (present) sqlite3_bind_int64(m_stmt, i, v);
        else sqlite3_bind_null(m_stmt, i);
        return *this;
    }
    Statement& blob(int i, const Bytes& v) {
        sqlite3_bind_blob(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // true while there is a row.
    bool step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) m_db.failed("cannot read or change it");
        return false;
    }
    int64_t integer(int col) { return sqlite3_column_int64(m_stmt, col); }
    bool null(int col) { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    std::string text(int col) {
        // The text is fetched before its length, because sqlite3_column_bytes reports the size in
        // the form last converted to. NULL gives an empty string.
        const unsigned char* t = sqlite3_column_text(m_stmt, col);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(m_stmt, col)))
                 : std::string();
    }
    Bytes blob(int col) {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(m_stmt, col));
        return p ? Bytes(p, p + sqlite3_column_bytes(m_stmt, col)) : Bytes();
    }

private:
    CaDb& m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

void CaDb::failed(const std::string& what) {
    fail("the CA database " + m_path + ": " + what + ": " + sqlite3_errmsg(m_db));
}

void CaDb::exec(const char* sql) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) failed("cannot change it");
}

CaDb CaDb::create_in_memory() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite can hand out a handle even when opening fails, and it still has to be closed.
        sqlite3_close(db);
        fail("cannot make a database");
    }
    CaDb out(db, "(new)");
    out.exec(kSchema);
    return out;
}

CaDb CaDb::open(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) fail(path + ": no CA database (made by koaenc ca init)");
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // Made before rc is checked, so that the handle is closed on failure and failed can ask it for
    // the message.
    CaDb out(db, path);
    if (rc != SQLITE_OK) out.failed("cannot open it");
    // Set before the first query, so that even the version check waits for a lock instead of
    // failing at once.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    Statement version(out, "PRAGMA user_version");
    if (!version.step() || version.integer(0) != 1) fail(path + ": not a koaenc CA database");
    return out;
}

// The source is left with a null handle, which sqlite3_close ignores, so the connection is closed
// once.
CaDb::CaDb(CaDb&& other) noexcept : m_db(other.m_db), m_path(std::move(other.m_path)) { other.m_db = nullptr; }

CaDb::~CaDb() { sqlite3_close(m_db); }

Bytes CaDb::image() {
    sqlite3_int64 n = 0;
    unsigned char* p = sqlite3_serialize(m_db, "main", &n, 0);
    if (p == nullptr) failed("cannot write it");
    // Copies the image, because SQLite allocated the buffer and it must go back through
    // sqlite3_free.
    Bytes out(p, p + n);
    sqlite3_free(p);
    return out;
}

// IMMEDIATE takes the write lock here and not at the first write, so what is read inside the
// transaction still holds when the caller writes.
CaDb::Transaction::Transaction(CaDb& db) : m_db(db), m_open(true) { db.exec("BEGIN IMMEDIATE"); }

CaDb::Transaction::~Transaction() {
    // Calls sqlite3_exec directly and ignores the result: exec would throw on an error, which a
    // destructor must not do.
    if (m_open) sqlite3_exec(m_db.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void CaDb::Transaction::commit() {
    m_db.exec("COMMIT");
    // Reached only when COMMIT succeeded; after a failure m_open stays true and the destructor
    // rolls back.
    m_open = false;
}

std::string CaDb::setting(const std::string& key) {
    Statement s(*this, "SELECT value FROM settings WHERE key = ?");
    s.text(1, key);
    return s.step() ? s.text(0) : std::string();
}

void CaDb::set_setting(const std::string& key, const std::string& value) {
    Statement s(*this, "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)");
    s.text(1, key).text(2, value).step();
}

bool CaDb::has_serial(const std::string& serial) {
    Statement s(*this, "SELECT 1 FROM certificates WHERE serial = ?");
    s.text(1, serial);
    return s.step();
}

void CaDb::add_certificate(const IssuedRow& r) {
    Statement s(*this,
                "INSERT INTO certificates (serial, subject, profile, not_before, not_after, issued, der) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)");
    s.text(1, r.serial).text(2, r.subject).text(3, r.profile).integer(4, r.not_before).integer(5, r.not_after);
    s.integer(6, r.issued).blob(7, r.der).step();
}

namespace {

const char kRowColumns[] =
    "SELECT serial, subject, profile, not_before, not_after, issued, der, revoked, reason, invalidity "
    "FROM certificates ";

// The column numbers follow the order in kRowColumns, so the two change together. NULL becomes -1
// for the reason and 0 for the two times.
IssuedRow row_of(Statement& s) {
    IssuedRow r;
    r.serial = s.text(0);
    r.subject = s.text(1);
    r.profile = s.text(2);
    r.not_before = s.integer(3);
    r.not_after = s.integer(4);
    r.issued = s.integer(5);
    r.der = s.blob(6);
    r.revoked = !s.null(7);
    r.revoked_at = s.integer(7);
    r.reason = s.null(8) ? -1 : static_cast<long>(s.integer(8));
    r.invalidity = s.null(9) ? 0 : s.integer(9);
    return r;
}

}  // namespace

bool CaDb::find(const std::string& serial, IssuedRow* row) {
    Statement s(*this, (std::string(kRowColumns) + "WHERE serial = ?").c_str());
    s.text(1, serial);
    if (!s.step()) return false;
    *row = row_of(s);
    return true;
}

void CaDb::revoke(const std::string& serial, std::time_t when, long reason, std::time_t invalidity) {
    // Overwrites all three columns, so a certificate on hold that is revoked for good loses its
    // earlier date and reason. A serial number that is not there changes nothing and raises no
    // error; the caller looks it up first.
    Statement s(*this, "UPDATE certificates SET revoked = ?, reason = ?, invalidity = ? WHERE serial = ?");
    s.integer(1, when).optional(2, reason >= 0, reason).optional(3, invalidity != 0, invalidity).text(4, serial).step();
}

std::vector<IssuedRow> CaDb::certificates() {
    // rowid keeps certificates issued in the same second in the order they were added.
    Statement s(*this, (std::string(kRowColumns) + "ORDER BY issued, rowid").c_str());
    std::vector<IssuedRow> rows;
    while (s.step()) rows.push_back(row_of(s));
    return rows;
}

int64_t CaDb::last_crl_number() {
    Statement s(*this, "SELECT COALESCE(MAX(number), 0) FROM crls");
    return s.step() ? s.integer(0) : 0;
}

// The number is not reserved by this call, so the caller needs a Transaction open from here until
// add_crl has been committed.
int64_t CaDb::next_crl_number() { return last_crl_number() + 1; }

void CaDb::add_crl(int64_t number, std::time_t this_update, std::time_t next_update, const Bytes& der) {
    Statement s(*this, "INSERT INTO crls (number, this_update, next_update, der) VALUES (?, ?, ?, ?)");
    s.integer(1, number).integer(2, this_update).integer(3, next_update).blob(4, der).step();
}

}  // namespace tool
