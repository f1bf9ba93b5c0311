#pragma once

#include <string>

struct sqlite3;

namespace quorix {

// The backend's database in WAL mode, under $HOME/Library/Application Support/Havenor/data.
class Database {
 public:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Opens (creating the folder), switches to WAL and records this start; false with a console line on failure.
  bool open(const std::string& version);
  void close();

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace quorix
