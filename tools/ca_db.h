// The state of a CA kept in a folder: one SQLite database of the
// certificates issued (by serial number, which the primary key keeps
// unique), their revocations and the CRLs made. Every change runs in a
// transaction taken with BEGIN IMMEDIATE, so that concurrent processes on
// one CA queue on the busy timeout instead of failing.
#ifndef KOAENC_TOOLS_CA_DB_H
#define KOAENC_TOOLS_CA_DB_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tool_util.h"

struct sqlite3;

namespace tool {

struct IssuedRow {
    std::string serial;   // uppercase hex of the magnitude, as openssl prints it
    std::string subject;  // text, for the list
    std::string profile;  // root, ca, server, client
    std::time_t not_before = 0;
    std::time_t not_after = 0;
    std::time_t issued = 0;
    Bytes der;
    bool revoked = false;
    std::time_t revoked_at = 0;
    long reason = -1;          // CRLReason, -1 for none
    std::time_t invalidity = 0;  // 0 for none
};

class CaDb {
public:
    // A new database in memory, with its tables; image() gives its file.
    static CaDb create_in_memory();
    // An existing database file (never created here); throws Failed.
    static CaDb open(const std::string& path);
    CaDb(CaDb&& other) noexcept;
    CaDb& operator=(CaDb&&) = delete;
    ~CaDb();

    // The bytes of the whole database, for writing it as a file.
    Bytes image();

    // A write transaction: BEGIN IMMEDIATE now, ROLLBACK unless committed.
    class Transaction {
    public:
        explicit Transaction(CaDb& db);
        ~Transaction();
        void commit();

    private:
        CaDb& m_db;
        bool m_open;
    };

    std::string setting(const std::string& key);
    void set_setting(const std::string& key, const std::string& value);

    bool has_serial(const std::string& serial);
    void add_certificate(const IssuedRow& row);
    // One certificate, or false when none has that serial.
    bool find(const std::string& serial, IssuedRow* row);
    void revoke(const std::string& serial, std::time_t when, long reason, std::time_t invalidity);
    // Every certificate, in the order of issue.
    std::vector<IssuedRow> certificates();

    // The number the next CRL gets (1 for the first).
    int64_t next_crl_number();
    void add_crl(int64_t number, std::time_t this_update, std::time_t next_update, const Bytes& der);
    // The number of the last CRL, 0 when none was made.
    int64_t last_crl_number();

private:
    explicit CaDb(sqlite3* db, std::string path) : m_db(db), m_path(std::move(path)) {}
    void exec(const char* sql);
    [[noreturn]] void failed(const std::string& what);

    sqlite3* m_db;
    std::string m_path;
    friend class Statement;
};

}  // namespace tool

#endif
