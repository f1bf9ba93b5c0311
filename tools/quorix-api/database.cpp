/*
 * Keeps one SQLite connection whose raw handle is the object's sole state, with null meaning
 * closed. Opening creates the folder, file and table as needed and then inserts a row for the
 * current process; the destructor closes whatever is left open. Call close() before opening again,
 * because a second open would overwrite the handle.
 */
#include "database.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace quorix {

namespace {

// SQLite allocates the error text, so it must go back through sqlite3_free, which accepts null.
bool exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "[quorix-api] database: %s\n", error ? error : "unknown error");
  sqlite3_free(error);
  return false;
}

}  // namespace

Database::~Database() { close(); }

bool Database::open(const std::string& version) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return false;  // no home, no database: the stand-in still serves
  const auto folder = std::filesystem::path(home) / "Library" / "Application Support" / "Havenor" / "data";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "[quorix-api] cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
    return false;
  }
  const auto file = folder / "quorix.db";
  // SQLite usually hands back a handle even when opening fails; it supplies the message and still
  // has to be closed.
  if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) {
    std::fprintf(stderr, "[quorix-api] cannot open %s: %s\n", file.c_str(), sqlite3_errmsg(db_));
    close();
    return false;
  }
  // Set before the first statement, so a lock held by another process is waited on for up to 5000
  // ms instead of failing at once.
  sqlite3_busy_timeout(db_, 5000);
  // Keep the -wal file after a clean close, as a long-running server's database has one.
  int persist = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  if (!exec(db_, "PRAGMA journal_mode=WAL;") ||
      !exec(db_, "CREATE TABLE IF NOT EXISTS starts (id INTEGER PRIMARY KEY, pid INTEGER, version TEXT, "
                 "at TEXT DEFAULT CURRENT_TIMESTAMP);")) {
    close();
    return false;
  }
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db_, "INSERT INTO starts (pid, version) VALUES (?, ?);", -1, &insert, nullptr) !=
      SQLITE_OK) {
    close();
    return false;
  }
  sqlite3_bind_int(insert, 1, static_cast<int>(::getpid()));
  // SQLITE_TRANSIENT makes SQLite copy the text. The columns id and at are left out of the INSERT
  // and get their values from the table definition.
  sqlite3_bind_text(insert, 2, version.c_str(), -1, SQLITE_TRANSIENT);
  // An INSERT returns no rows, so success is SQLITE_DONE, not SQLITE_OK. A failure here returns
  // false but leaves the connection open until close().
  const bool ok = sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_finalize(insert);
  if (!ok) std::fprintf(stderr, "[quorix-api] cannot record start: %s\n", sqlite3_errmsg(db_));
  return ok;
}

void Database::close() {
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

}  // namespace quorix
