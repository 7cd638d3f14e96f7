// A fresh, empty database for a test on either engine. PostgreSQL runs in a
// throwaway cluster made on first use and removed when the test program ends.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "db.h"

namespace quillet::server::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file() const { return path_ / "quillet.db"; }

 private:
  std::filesystem::path path_;
};

class TestDatabase {
 public:
  // "sqlite" or "postgresql".
  explicit TestDatabase(const std::string& engine);
  // What --database takes: empty for SQLite (the file in dir()).
  const std::string& address() const { return address_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  bool postgres() const { return !address_.empty(); }
  // A new connection to it (creating the schema on first use).
  std::unique_ptr<Db> open() const { return open_database(address_, dir_.path().string()); }

 private:
  TempDir dir_;
  std::string address_;
};

inline const char* const kEngines[] = {"sqlite", "postgresql"};

}  // namespace quillet::server::testing
