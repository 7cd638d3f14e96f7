/*
 * Tests the server's storage layer on every engine the test harness lists: schema creation and
 * migration, the Store job queue and its batches, applying bucket changes, change-log pruning,
 * paging, resend detection and login throttling, with a few PostgreSQL-only tests of two
 * connections contending. BatchGate holds the store thread so that jobs submitted after it share
 * one transaction, Transaction wraps a whole test in a transaction that is rolled back, and
 * NoteBucket gives a table case a fresh database with one account and one note bucket. Store tests
 * submit jobs, call stop() to drain the queue, then run the io_context so each job's After
 * callback runs on the test thread before anything is checked.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <quillet/diff/object_diff.h>

#include "accounts.h"
#include "buckets.h"
#include "login_throttle.h"
#include "pg_db.h"
#include "sqlite_db.h"
#include "store.h"
#include "test_database.h"

using namespace quillet::server;
using nlohmann::json;
using quillet::server::testing::TempDir;
using quillet::server::testing::TestDatabase;

namespace {

// Counts every row of a table through Db::query_int; the name is pasted into the statement text,
// so callers pass only fixed table names.
std::int64_t count_rows(Db& db, const char* table) {
  return db.query_int(std::string("SELECT count(*) FROM ") + table);
}

// Holds the store thread in a job of its own until every job submitted
// before release() is queued, so that those share the next transaction.
class BatchGate {
 public:
  // The submitted job blocks on the promise's future, keeping the store thread inside it until
  // release(), so jobs submitted meanwhile pile up and are taken together. Build the gate after
  // the Store and before the jobs that should share a batch.
  explicit BatchGate(Store& store) {
    // A shared_future can be copied along with the lambda, which a plain std::future cannot, and
    // the lambda only waits on it.
    store.submit([opened = opened_.get_future().share()](Db&) -> Store::After {
      opened.wait();
      return {};
    });
  }
  // Must run before Store::stop, which the tests use to drain the queue, since the gate's job does
  // not return until the promise is set; setting a std::promise a second time throws.
  void release() { opened_.set_value(); }

 private:
  // Owned by the gate while the store thread waits on its shared future, so the gate must live
  // until release() has been called.
  std::promise<void> opened_;
};

// The tests that hold for both engines run on each.
class OnEngine : public ::testing::TestWithParam<const char*> {
 protected:
  // Each test builds its database from the engine name that the suite instantiation passes as the
  // parameter.
  TestDatabase database_{GetParam()};
};

// One transaction for a test's many changes: one commit, not one each. Rolled
// back at the end of the test.
class Transaction {
 public:
  // Nothing done through db_ between construction and destruction is ever committed, so a test may
  // change many rows and leave nothing behind.
  explicit Transaction(Db& db) : db_(db) { db_.begin(); }
  ~Transaction() { db_.rollback(); }

 private:
  // Held by reference: the Db must outlive the Transaction, which the tests ensure by declaring it
  // after the connection.
  Db& db_;
};

// Four fixtures of the same shape, so each suite is instantiated over the engines and reported
// under its own name.
class DbOnEngine : public OnEngine {};
class StoreOnEngine : public OnEngine {};
class BucketsOnEngine : public OnEngine {};
class ThrottleOnEngine : public OnEngine {};

// A fresh database on one engine holding one account's note bucket, for a
// table case to send its changes to.
struct NoteBucket {
  // Members are initialised in declaration order: database, then owner from it, then db from
  // owner, and only then account and bucket, whose initialisers use db; reordering the fields
  // would use db before it is bound.
  explicit NoteBucket(const char* engine) : database(engine), owner(database.open()), db(*owner) {}
  // Sends one change to the note bucket with the same fixed arguments and default Limits used
  // across these tests, returning the outcome to the case.
  buckets::ChangeOutcome send(const json& change) { return buckets::apply_change(db, account, bucket, "note", change, 10, {}); }
  TestDatabase database;
  std::unique_ptr<Db> owner;
  Db& db;
  // Dereferenced without a check: on a fresh database creating the first account is expected to
  // succeed.
  std::int64_t account = *accounts::create(db, "ann", "hash");
  std::int64_t bucket = *buckets::open(db, account, "note");
};

// Names each instance after its engine string, so gtest's rule that parameter names hold only
// letters, digits and underscores applies to the entries of kEngines.
std::string engine_name(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

}  // namespace

// Each parameterised suite runs once for every engine in kEngines.
INSTANTIATE_TEST_SUITE_P(Engines, DbOnEngine, ::testing::ValuesIn(quillet::server::testing::kEngines), engine_name);
INSTANTIATE_TEST_SUITE_P(Engines, StoreOnEngine, ::testing::ValuesIn(quillet::server::testing::kEngines), engine_name);
INSTANTIATE_TEST_SUITE_P(Engines, BucketsOnEngine, ::testing::ValuesIn(quillet::server::testing::kEngines),
                         engine_name);
INSTANTIATE_TEST_SUITE_P(Engines, ThrottleOnEngine, ::testing::ValuesIn(quillet::server::testing::kEngines),
                         engine_name);

// Runs on each engine: a new database gets the current schema version and, on SQLite, the journal
// mode and page size the server sets; an account written then must still be there when the
// database is opened again.
TEST_P(DbOnEngine, NewDatabasesGetTheCurrentSchemaAndKeepTheirDataWhenReopened) {
  {
    // The inner scope destroys this connection before the reopen below, so the second open reads
    // what the first left on disk or in the server.
    auto db = database_.open();
    EXPECT_EQ(db->schema_version(), kSchemaVersion);
    if (!database_.postgres()) {
      // The cast to SqliteDb is sound only because the postgres() branch is excluded above.
      EXPECT_EQ(static_cast<SqliteDb&>(*db).sql().execAndGet("PRAGMA journal_mode").getString(), "wal");
      EXPECT_EQ(static_cast<SqliteDb&>(*db).sql().execAndGet("PRAGMA page_size").getInt(), 8192);
    }
    ASSERT_TRUE(accounts::create(*db, "ann", "hash"));
  }
  auto again = database_.open();
  EXPECT_EQ(again->schema_version(), kSchemaVersion);
  EXPECT_TRUE(accounts::find_by_name(*again, "ann"));
}

// user_version counts the migrations applied: running migration(0) alone and setting it to 1 makes
// a file exactly as the first schema left it, which opening through SqliteDb must bring to
// kSchemaVersion.
TEST(Db, MigratesAFileOfTheFirstSchemaForwardKeepingItsData) {
  TempDir dir;
  {
    SQLite::Database old(dir.file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec(migration(0));
    old.exec("PRAGMA user_version=1");
    old.exec("INSERT INTO accounts (id, username, password_hash, created) VALUES (1, 'ann', 'h', 0)");
    // Epoch 'e' and seq 2 on the bucket are what current_cv must report afterwards as "e-2", the
    // epoch and seq joined by a dash.
    old.exec("INSERT INTO buckets (id, account_id, name, epoch, seq, object_count) VALUES (1, 1, 'note', 'e', 2, 1)");
    old.exec("INSERT INTO objects (bucket_id, id, version, deleted, data) VALUES (1, 'n', 2, 0, '{\"k\":2}')");
    old.exec("INSERT INTO versions (bucket_id, id, version, data) VALUES (1, 'n', 1, '{\"k\":1}'), (1, 'n', 2, '{\"k\":2}')");
  }
  SqliteDb db(dir.file());
  EXPECT_EQ(db.schema_version(), kSchemaVersion);
  // The object whose newest version 2 held {"k":2} must still be listed with that version and data
  // after migration.
  auto page = buckets::index_page(db, 1, "1:::10");
  EXPECT_EQ(json::parse(page)["index"], json::parse(R"([{"id":"n","v":2,"d":{"k":2}}])"));
  EXPECT_EQ(buckets::current_cv(db, 1), "e-2");
}

TEST(Db, MigratesObjectsThatNamedTheirVersionToObjectsWhoseVersionIsTheNewestKept) {
  TempDir dir;
  {
    SQLite::Database old(dir.file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Registers quillet_name_key as a deterministic one-argument function that returns its
    // argument, so the seven migrations run on this bare connection find it.
    old.createFunction("quillet_name_key", 1, true, nullptr,
                       [](sqlite3_context* context, int, sqlite3_value** values) { sqlite3_result_value(context, values[0]); });
    for (int version = 0; version < 7; ++version) old.exec(migration(version));
    old.exec("PRAGMA user_version=7");
    old.exec("INSERT INTO accounts (id, username, password_hash, created) VALUES (1, 'ann', 'h', 0)");
    old.exec("INSERT INTO buckets (id, account_id, name, epoch, seq, object_count) VALUES (1, 1, 'note', 'e', 5, 1)");
    // At schema 7 the object rows hold only a version and a deleted flag, while the data lives in
    // versions; 'gone' is marked deleted at version 2.
    old.exec("INSERT INTO objects (bucket_id, id, version, deleted) VALUES (1, 'live', 3, 0), (1, 'gone', 2, 1)");
    old.exec("INSERT INTO versions (bucket_id, id, version, data) VALUES (1, 'live', 1, '{\"t\":\"a\"}'), "
             "(1, 'live', 2, '{\"t\":\"ab\"}'), (1, 'live', 3, '{\"t\":\"abc\"}'), (1, 'gone', 1, '{\"t\":\"x\"}'), "
             "(1, 'gone', 2, '{\"t\":\"xy\"}')");
  }
  SqliteDb db(dir.file());
  EXPECT_EQ(db.schema_version(), kSchemaVersion);
  // After migration only the live object is listed, carrying the data of its newest kept version
  // 3.
  EXPECT_EQ(json::parse(buckets::index_page(db, 1, "1:::10"))["index"],
            json::parse(R"([{"id":"live","v":3,"d":{"t":"abc"}}])"));
  // Sends a modify change for id; an sv of 0 leaves the source version out, and the reply is the
  // broadcast record when one was made, otherwise the rejection, both parsed as JSON.
  auto send = [&](const char* id, const char* ccid, int sv, json diff) {
    json change = {{"o", "M"}, {"id", id}, {"ccid", ccid}, {"v", std::move(diff)}};
    if (sv) change["sv"] = sv;
    auto out = buckets::apply_change(db, 1, 1, "note", change, 10, {});
    return out.broadcast.empty() ? json::parse(out.rejection) : json::parse(out.broadcast.at(0));
  };
  // Made from the newest version, and from an older one kept (a rebase).
  EXPECT_EQ(send("live", "c1", 3, {{"t", {{"o", "d"}, {"v", "=3\t+d"}}}})["ev"], 4);
  EXPECT_EQ(send("live", "c2", 2, {{"k", {{"o", "+"}, {"v", 1}}}})["ev"], 5);
  // A removed object comes back after the version it was removed at.
  EXPECT_EQ(send("gone", "c3", 0, {{"t", {{"o", "+"}, {"v", "new"}}}})["ev"], 3);
  EXPECT_EQ(json::parse(buckets::index_page(db, 1, "1:::10"))["index"],
            json::parse(R"([{"id":"gone","v":3,"d":{"t":"new"}},{"id":"live","v":5,"d":{"k":1,"t":"abcd"}}])"));
  // The bucket's seq was 5 before migration and three changes were accepted since, so its change
  // version must end in 8.
  EXPECT_TRUE(buckets::current_cv(db, 1).ends_with("-8"));
}

// Builds a schema-2 file holding names that differ only in case, a name of digits, and a name with
// a precomposed accented letter, then checks how lookups, creates and renames treat look-alikes of
// them.
TEST(Accounts, OlderNamesKeepWorkingAndNewOnesCannotImitateThem) {
  TempDir dir;
  {
    // Written before names were compared by key: case twins and a name that reads as JSON.
    SQLite::Database old(dir.file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec(migration(0));
    old.exec(migration(1));
    old.exec("PRAGMA user_version=2");
    old.exec("INSERT INTO accounts (id, username, password_hash, created) VALUES "
             "(1, 'Bob', 'h1', 0), (2, 'bob', 'h2', 0), (3, '42', 'h3', 0), (4, 'Jos\u00e9', 'h4', 0)");
  }
  SqliteDb db(dir.file());
  auto id = [&](const char* name) {
    auto account = accounts::find_by_name(db, name);
    return account ? account->id : 0;
  };
  // Exact names first; a look-alike finds an account only when it is the only one.
  EXPECT_EQ(id("Bob"), 1);
  EXPECT_EQ(id("bob"), 2);
  EXPECT_EQ(id("BOB"), 0);
  EXPECT_EQ(id("42"), 3);
  EXPECT_EQ(id("JOSE\u0301"), 4);
  EXPECT_EQ(id("\uff4a\uff4f\uff53\u00e9"), 4);
  // No new account, nor a rename, may take a look-alike of an existing name.
  for (const char* taken : {"BOB", "jos\u00e9", "Jose\u0301"}) {
    EXPECT_FALSE(accounts::create(db, taken, "h")) << taken;
    EXPECT_FALSE(accounts::rename(db, 3, taken)) << taken;
  }
  // A rename to a look-alike of the account's own name is allowed and the old spelling then still
  // finds it.
  EXPECT_TRUE(accounts::rename(db, 4, "JOS\u00c9"));  // its own name in another case
  EXPECT_EQ(id("jos\u00e9"), 4);
  // A name created now is found again under any case, as the CAROL lookup below expects.
  auto carol = accounts::create(db, "Carol", "h");
  ASSERT_TRUE(carol);
  EXPECT_EQ(id("CAROL"), *carol);
}

// Stamps the schema version one above the current one, in the table PostgreSQL uses or in SQLite's
// user_version, and expects the next open to throw an exception whose message mentions "newer".
TEST_P(DbOnEngine, RefusesADatabaseWrittenByANewerServer) {
  {
    auto db = database_.open();
    auto newer = std::to_string(kSchemaVersion + 1);
    db->exec(database_.postgres() ? "UPDATE quillet_schema SET version = " + newer : "PRAGMA user_version=" + newer);
  }
  try {
    auto db = database_.open();
    FAIL() << "a newer schema was opened";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
  }
}

// Three account inserts and a count share one batch through the gate; the middle insert throws
// after writing, and only its own work must be undone while the others commit.
TEST_P(StoreOnEngine, AFailingJobIsRolledBackAloneAndTheOthersInItsBatchCommit) {
  boost::asio::io_context ioc;
  std::vector<std::string> events;
  {
    Store store(database_.open(), ioc);
    BatchGate gate(store);
    // The second callback passed to submit runs when the job throws; the successful jobs return an
    // empty After.
    auto insert = [&](std::string name, bool fail) {
      store.submit(
          [name, fail](Db& db) -> Store::After {
            accounts::create(db, name, "hash");
            if (fail) throw std::runtime_error("job failed halfway");
            return [] {};
          },
          [&events, name] { events.push_back("failed " + name); });
    };
    insert("a", false);
    insert("b", true);
    insert("c", false);
    // Runs after the failed job within the same batch, so it sees a and c but not b: the expected
    // count is 2.
    store.submit([&](Db& db) -> Store::After {
      auto n = count_rows(db, "accounts");
      return [&events, n] { events.push_back("count " + std::to_string(n)); };
    });
    gate.release();
    store.stop();  // runs everything already queued
  }
  // Callbacks queued by the store run only here, after the Store is destroyed, so they may capture
  // only what outlives it, such as events.
  ioc.run();
  EXPECT_EQ(events, (std::vector<std::string>{"failed b", "count 2"}));
  auto db_owner = database_.open();
  Db& db = *db_owner;
  EXPECT_TRUE(accounts::find_by_name(db, "a"));
  EXPECT_FALSE(accounts::find_by_name(db, "b"));
  EXPECT_TRUE(accounts::find_by_name(db, "c"));
}

// Changes a, b, a, c are batched; b throws after apply_change has written it, so its sequence
// number and its new object must be given back and the next change reuses them.
TEST_P(StoreOnEngine, AFailingChangeTakesItsPlaceInTheSequenceBackWithIt) {
  boost::asio::io_context ioc;
  std::int64_t account = 0, bucket = 0;
  std::string start;
  std::vector<std::string> acked;
  {
    auto db_owner = database_.open();
    Db& db = *db_owner;
    account = *accounts::create(db, "ann", "hash");
    bucket = *buckets::open(db, account, "note");
    start = buckets::current_cv(db, bucket);
  }
  {
    Store store(database_.open(), ioc);
    BatchGate gate(store);
    // Two notes: the failing change creates one, so the object count is at stake too.
    const std::vector<std::pair<std::string, bool>> changes = {{"a", false}, {"b", true}, {"a", false}, {"c", false}};
    for (std::size_t i = 0; i < changes.size(); ++i) {
      auto [id, fail] = changes[i];
      // Each change sets k to its index, and ccids c0 to c3 keep every change distinct, so none is
      // taken as a resend of another.
      json change = {{"o", "M"}, {"id", id}, {"ccid", "c" + std::to_string(i)}, {"v", {{"k", {{"o", "+"}, {"v", i}}}}}};
      store.submit([=, &acked](Db& db) -> Store::After {
        auto out = buckets::apply_change(db, account, bucket, "note", change, 10, {});
        if (fail) throw std::runtime_error("failed after its change was written");
        // The acknowledged change version comes from the broadcast record; a rejection string is
        // kept as is and would show up in the comparison below.
        auto cv = out.broadcast.empty() ? out.rejection : json::parse(out.broadcast[0])["cv"].get<std::string>();
        // Keeps only the seq after the last '-' of the change version, so "e-3" records "3".
        return [cv, &acked] { acked.push_back(cv.substr(cv.rfind('-') + 1)); };
      });
    }
    gate.release();
    store.stop();
  }
  ioc.run();
  // Three accepted changes numbered 1, 2, 3: the second a took the number b gave back.
  EXPECT_EQ(acked, (std::vector<std::string>{"1", "2", "3"}));
  auto db_owner = database_.open();
  Db& db = *db_owner;
  auto since = buckets::changes_since(db, bucket, start);
  ASSERT_TRUE(since);
  std::vector<std::string> ids;
  for (auto& record : json::parse(since->message)) ids.push_back(record["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "a", "c"}));
  // The log size the bucket tracks must equal the bytes actually in the changes table, with b's
  // record gone.
  auto bytes = db.query_int("SELECT sum(length(record)) FROM changes");
  EXPECT_EQ(buckets::change_log_size(db, bucket).bytes, bytes);
  // Objects a and c only; the object b created was rolled back with its change.
  EXPECT_EQ(db.query_int("SELECT object_count FROM buckets"), 2);
  auto next = buckets::apply_change(db, account, bucket, "note",
                                    {{"o", "M"}, {"id", "d"}, {"ccid", "d"}, {"v", {{"k", {{"o", "+"}, {"v", 1}}}}}}, 10, {});
  auto cv = json::parse(next.broadcast.at(0))["cv"].get<std::string>();
  // A later change continues the sequence at 4, not 5, so nothing of b's seq survived in memory or
  // on disk.
  EXPECT_EQ(cv.substr(cv.rfind('-') + 1), "4");
}

// The bucket's row is written only now and then while its log grows; a
// reopened database finds the position and log size all the same, in logs
// pruned or not, with or without a change rolled back after the last write.
TEST_P(StoreOnEngine, ABucketsPositionAndLogSizeSurviveAReopenWhateverWasLastWrittenOfItsRow) {
  struct Case {
    int changes;
    std::int64_t log_budget;
    bool fail_last;
  };
  // 64 << 20 bytes is 64 MiB, far above what these changes write, while a 4000-byte budget over
  // 150 changes makes the log prune.
  const Case cases[] = {{3, 64 << 20, false}, {100, 64 << 20, false}, {100, 64 << 20, true}, {150, 4000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.changes) + " changes, log budget " + std::to_string(c.log_budget) +
                 (c.fail_last ? ", last one fails" : ""));
    TestDatabase database(GetParam());
    std::int64_t account = 0, bucket = 0;
    {
      auto db = database.open();
      account = *accounts::create(*db, "ann", "hash");
      bucket = *buckets::open(*db, account, "note");
    }
    buckets::Limits limits;
    limits.max_change_log_bytes = c.log_budget;
    boost::asio::io_context ioc;
    {
      Store store(database.open(), ioc);
      for (int i = 0; i < c.changes; ++i) {
        // Ids cycle through seven notes and values grow from 0 to 49 characters, giving records of
        // differing sizes.
        json change = {{"o", "M"}, {"id", "n" + std::to_string(i % 7)}, {"ccid", "c" + std::to_string(i)},
                       {"v", {{"k", {{"o", "+"}, {"v", std::string(i % 50, 'x')}}}}}};
        bool fail = c.fail_last && i == c.changes - 1;
        store.submit([=](Db& db) -> Store::After {
          buckets::apply_change(db, account, bucket, "note", change, 10, limits);
          if (fail) throw std::runtime_error("failed after its change was written");
          return {};
        });
      }
      store.stop();
    }
    // A case whose last change fails keeps one change fewer, so with 100 changes the expected seq
    // is 99.
    int kept = c.changes - (c.fail_last ? 1 : 0);
    auto db = database.open();
    auto cv = buckets::current_cv(*db, bucket);
    EXPECT_EQ(cv.substr(cv.rfind('-') + 1), std::to_string(kept));
    EXPECT_EQ(buckets::change_log_size(*db, bucket).bytes, db->query_int("SELECT sum(length(record)) FROM changes"));
    // One more change after reopening must take the next seq and keep the tracked log size equal
    // to the table's bytes.
    auto next = buckets::apply_change(*db, account, bucket, "note",
                                      {{"o", "M"}, {"id", "z"}, {"ccid", "z"}, {"v", {{"k", {{"o", "+"}, {"v", 1}}}}}},
                                      10, limits);
    auto next_cv = json::parse(next.broadcast.at(0))["cv"].get<std::string>();
    EXPECT_EQ(next_cv.substr(next_cv.rfind('-') + 1), std::to_string(kept + 1));
    EXPECT_EQ(buckets::change_log_size(*db, bucket).bytes, db->query_int("SELECT sum(length(record)) FROM changes"));
  }
}

// Objects are held in memory between changes; a change rolled back, with its
// batch or alone, must not leave its data there for the next one to build on.
TEST_P(StoreOnEngine, AChangeRolledBackLeavesNothingOfItselfForTheNextChange) {
  // Modify changes for one object "a" sharing the bucket: c0 creates it, c1 replaces k and then
  // fails, c2 adds j from version 1 and must be built on what c0 wrote, not on c1's k.
  boost::asio::io_context ioc;
  std::int64_t account = 0, bucket = 0;
  {
    auto db_owner = database_.open();
    Db& db = *db_owner;
    account = *accounts::create(db, "ann", "hash");
    bucket = *buckets::open(db, account, "note");
  }
  // An sv of 0 leaves the source version out, which the first change needs since "a" does not yet
  // exist.
  auto modify = [](const char* ccid, int sv, json v) {
    json c = {{"o", "M"}, {"id", "a"}, {"ccid", ccid}, {"v", std::move(v)}};
    if (sv) c["sv"] = sv;
    return c;
  };
  std::vector<std::string> answers;
  {
    Store store(database_.open(), ioc);
    auto submit = [&](json change, bool fail) {
      store.submit([=, &answers](Db& db) -> Store::After {
        auto out = buckets::apply_change(db, account, bucket, "note", change, 10, {});
        if (fail) throw std::runtime_error("failed after its change was written");
        auto answer = out.broadcast.empty() ? out.rejection : out.broadcast[0];
        return [answer, &answers] { answers.push_back(answer); };
      });
    };
    // Submitted before the gate, so it runs ahead of the gate's job and the two gated changes.
    submit(modify("c0", 0, {{"k", {{"o", "+"}, {"v", 0}}}}), false);
    BatchGate gate(store);
    submit(modify("c1", 1, {{"k", {{"o", "r"}, {"v", 1}}}}), true);
    submit(modify("c2", 1, {{"j", {{"o", "+"}, {"v", 2}}}}), false);
    gate.release();
    store.stop();
  }
  ioc.run();
  ASSERT_EQ(answers.size(), 2u);
  auto last = json::parse(answers[1]);
  // The second answer belongs to c2 and gets version 2: c1's rolled-back version 2 left no trace
  // to rebase over.
  EXPECT_EQ(last["ccids"], json::array({"c2"}));
  EXPECT_EQ(last["ev"], 2);
  auto db_owner = database_.open();
  // k stays 0, so the data c1 replaced in memory was dropped when it rolled back.
  EXPECT_EQ(buckets::version_reply(*db_owner, bucket, "a.2"), "a.2\n{\"data\":{\"j\":2,\"k\":0},\"version\":2}");
}

// 205 successive replacements of k on one object; only versions 6 to 205, the newest 200, may
// remain.
TEST_P(BucketsOnEngine, KeepTheNewest200VersionsOfAnObject) {
  auto db_owner = database_.open();
  Db& db = *db_owner;
  auto account = *accounts::create(db, "ann", "hash");
  auto bucket = *buckets::open(db, account, "note");
  buckets::Limits limits;
  Transaction tx(db);
  for (int i = 1; i <= 205; ++i) {
    json change = {{"o", "M"}, {"id", "n"}, {"ccid", "c" + std::to_string(i)}, {"v", {{"k", {{"o", "r"}, {"v", i}}}}}};
    // Each change is made from the version just before it, so none needs a rebase.
    if (i > 1) change["sv"] = i - 1;
    auto out = buckets::apply_change(db, account, bucket, "note", change, 10, limits);
    ASSERT_TRUE(out.rejection.empty()) << out.rejection;
  }
  // "?" after the requested key is the reply for a version that is not kept.
  EXPECT_EQ(buckets::version_reply(db, bucket, "n.5"), "n.5\n?");
  EXPECT_EQ(buckets::version_reply(db, bucket, "n.6"), "n.6\n{\"data\":{\"k\":6},\"version\":6}");
  EXPECT_EQ(buckets::version_reply(db, bucket, "n.205"), "n.205\n{\"data\":{\"k\":205},\"version\":205}");
  EXPECT_EQ(count_rows(db, "versions"), 200);
  // A change against a version no longer kept cannot be rebased.
  json stale = {{"o", "M"}, {"id", "n"}, {"ccid", "stale"}, {"sv", 3}, {"v", {{"x", {{"o", "+"}, {"v", 1}}}}}};
  // Version 3 was pruned, so a change made from it gets error 405.
  EXPECT_EQ(json::parse(buckets::apply_change(db, account, bucket, "note", stale, 10, limits).rejection)["error"], 405);
}

// Opening the same bucket name again yields the same id, while a change version from the note
// bucket means nothing to the tag bucket and changes_since returns no value.
TEST_P(BucketsOnEngine, ChangeVersionsOfAnotherBucketOrDatabaseAreUnknown) {
  auto db_owner = database_.open();
  Db& db = *db_owner;
  auto account = *accounts::create(db, "ann", "hash");
  auto notes = *buckets::open(db, account, "note");
  auto tags = *buckets::open(db, account, "tag");
  EXPECT_EQ(buckets::open(db, account, "note"), notes);
  auto cv = buckets::current_cv(db, notes);
  ASSERT_TRUE(buckets::changes_since(db, notes, cv));
  // Catching up from the current version succeeds with an empty message.
  EXPECT_TRUE(buckets::changes_since(db, notes, cv)->message.empty());
  EXPECT_FALSE(buckets::changes_since(db, tags, cv));
}

namespace {

// One "M" change creating or replacing the text of `id`, as a device sends it.
std::string write_note(Db& db, std::int64_t account, std::int64_t bucket, const std::string& id, const std::string& ccid) {
  // The ccid doubles as the new content, so every write changes the text and is accepted.
  json change = {{"o", "M"}, {"id", id}, {"ccid", ccid}, {"v", {{"content", {{"o", "r"}, {"v", ccid}}}}}};
  auto out = buckets::apply_change(db, account, bucket, "note", change, 10, {});
  EXPECT_EQ(out.broadcast.size(), 1u) << ccid;
  // Returns the broadcast change version, or an empty string after recording the failure through
  // EXPECT_EQ.
  return out.broadcast.empty() ? "" : json::parse(out.broadcast[0])["cv"].get<std::string>();
}

}  // namespace

// A database copied after two changes and reopened later must not accept a change version that
// only the live copy handed out after the copy was taken.
TEST(Buckets, AServerRestoredFromABackupDoesNotCatchUpFromVersionsItNeverHanded) {
  TempDir live, backup;
  std::int64_t account = 0, bucket = 0;
  std::string before_backup, after_restart;
  {
    SqliteDb db(live.file());
    account = *accounts::create(db, "ann", "hash");
    bucket = *buckets::open(db, account, "note");
    write_note(db, account, bucket, "a", "c1");
    before_backup = write_note(db, account, bucket, "a", "c2");
  }
  std::filesystem::copy_file(live.file(), backup.file());
  {
    // The next process writes under an incarnation of its own; what devices
    // hold from the last one still catches up.
    SqliteDb db(live.file());
    after_restart = write_note(db, account, bucket, "a", "c3");
    // The part before the last '-' differs between processes, so a reopened database hands out
    // change versions under a new prefix.
    EXPECT_NE(after_restart.substr(0, after_restart.rfind('-')), before_backup.substr(0, before_backup.rfind('-')));
    auto since = buckets::changes_since(db, bucket, before_backup);
    ASSERT_TRUE(since);
    // A device holding the version from before the restart still gets the one change made since.
    EXPECT_EQ(json::parse(since->message).size(), 1u);
  }
  SqliteDb restored(backup.file());
  // The restored copy reaches the same position again with other changes...
  for (auto ccid : {"r1", "r2", "r3"}) write_note(restored, account, bucket, "a", ccid);
  // ...but a version handed out after the backup is not one of its own.
  EXPECT_FALSE(buckets::changes_since(restored, bucket, after_restart));
  auto since = buckets::changes_since(restored, bucket, before_backup);
  ASSERT_TRUE(since);
  // The version both copies share still catches up, with the three changes r1 to r3.
  EXPECT_EQ(json::parse(since->message).size(), 3u);
}

TEST_P(BucketsOnEngine, AChangeThatLeadsToWhatTheServerHoldsChangesNothing) {
  auto db_owner = database_.open();
  Db& db = *db_owner;
  auto account = *accounts::create(db, "ann", "hash");
  auto bucket = *buckets::open(db, account, "note");
  // Builds the change as an object_diff from the sender's ghost to its new text; with no sv the
  // ghost is an empty object.
  auto add = [&](const std::string& ccid, json sv, const std::string& from, const std::string& to) {
    json change = {{"o", "M"}, {"id", "n"}, {"ccid", ccid}, {"v", quillet::diff::object_diff(sv.is_null() ? json::object() : json{{"content", from}}, {{"content", to}})}};
    if (!sv.is_null()) change["sv"] = sv;
    return buckets::apply_change(db, account, bucket, "note", change, 10, {});
  };
  ASSERT_EQ(add("c1", nullptr, "", "lost").broadcast.size(), 1u);
  ASSERT_EQ(add("c2", 1, "lost", "lost edit").broadcast.size(), 1u);
  // Another device made the same edit from version 1: nothing to merge twice.
  auto same = add("c3", 1, "lost", "lost edit");
  EXPECT_TRUE(same.broadcast.empty());
  // Re-sending an edit already applied from version 1 is refused with 412 and nothing is
  // broadcast.
  EXPECT_EQ(json::parse(same.rejection)["error"], 412);
  // A different edit from version 1 is still merged.
  ASSERT_EQ(add("c4", 1, "lost", "lost again").broadcast.size(), 1u);
  auto& latest = db.stmt("SELECT data FROM versions WHERE id = 'n' ORDER BY version DESC LIMIT 1");
  ASSERT_TRUE(latest.step());
  auto now = latest.text(0);
  auto text = json::parse(now)["content"].get<std::string>();
  // Both insertions are merged at the same place, so either order of the two words is accepted.
  EXPECT_TRUE(text == "lost edit again" || text == "lost again edit") << text;
}

// Every device sends back what a restored server lost, so the same edit often
// arrives twice, the second time behind more edits. Merged over all of them at
// once, the same edit lined up differently by letters and cut a later word apart.
TEST_P(BucketsOnEngine, AnEditAnotherDeviceAlreadyMadeIsNotMadeAgainBehindLaterEdits) {
  // Three texts: shared adds and reorders words of base, later adds one more word to shared. The
  // words are arbitrary strings chosen for the diff.
  const std::string base = "qnerisaxq qgirixm qkoneloxnb qfamuxkc qvirifaxcb qmunexfb";
  const std::string shared = "qsatesaxxb qnerisaxq qgirixm qkoneloxnb qvirifaxcb qfamuxkc qduduloxqc qmunexfb";
  const std::string later = "qsatesaxxb qnerisaxq qgirixm qkoneloxnb qvirifaxcb qfamuxkc qnekoloxvd qduduloxqc qmunexfb";
  struct Case {
    const char* name;
    // The resend always starts from version 1, base, while the server already holds later at
    // version 3.
    std::string to;  // the resend's text, from version 1
    bool ghost;      // sent with the ghost it was made from
    std::string result;
  };
  const Case cases[] = {
      {"the same edit", shared, false, later},
      {"the same edit, with its ghost", shared, true, later},
      {"the same edit and one more word", shared + " qtemuxo", false, later + " qtemuxo"},
  };
  for (const auto& c : cases) {
    NoteBucket note(GetParam());
    Db& db = note.db;
    auto edit = [&](const std::string& ccid, std::int64_t sv, const std::string& from, const std::string& to) {
      json ghost = sv > 0 ? json{{"content", from}} : json::object();
      json change = {{"o", "M"}, {"id", "n"}, {"ccid", ccid}, {"v", quillet::diff::object_diff(ghost, {{"content", to}})}};
      if (sv > 0) change["sv"] = sv;
      return change;
    };
    // History on the server: version 1 base, version 2 shared from 1, version 3 later from 2.
    ASSERT_EQ(note.send(edit("c1", 0, "", base)).broadcast.size(), 1u);
    ASSERT_EQ(note.send(edit("c2", 1, base, shared)).broadcast.size(), 1u);
    ASSERT_EQ(note.send(edit("c3", 2, shared, later)).broadcast.size(), 1u);
    auto resend = edit("c4", 1, base, c.to);
    // The ghost in field d names the object, its version and the data the sender diffed from.
    if (c.ghost) resend["d"] = {{"key", "n"}, {"version", 1}, {"data", {{"content", base}}}};
    auto out = note.send(resend);
    auto& latest = db.stmt("SELECT data FROM versions WHERE id = 'n' ORDER BY version DESC LIMIT 1");
    ASSERT_TRUE(latest.step());
    auto text = json::parse(latest.text(0))["content"].get<std::string>();
    // The statement comes by reference from db.stmt; resetting it ends its read once the row is
    // taken.
    latest.reset();
    EXPECT_EQ(text, c.result) << c.name;
    // When the resend adds nothing beyond what the server holds, the test also expects error 412;
    // the case with an extra word must instead append it.
    if (c.result == later) {
      EXPECT_EQ(json::parse(out.rejection)["error"], 412) << c.name;
    }
  }
}

// A change carrying its ghost in field d is diffed from that ghost, so the server merges from it
// even where the version number points at other text or is absent.
TEST_P(BucketsOnEngine, AChangeSentWithItsGhostIsMergedFromThatGhostWhateverTheVersionNumbersSay) {
  struct Case {
    const char* name;
    const char* server;  // what the server holds at version 1; null: nothing
    json sv;             // the sender's source version; null: none
    const char* to;      // the sender's text, from its ghost "one"
    const char* words;   // the words of the result, sorted; null: refused
    int error;
  };
  // Worked case one: the server holds "four five" at version 1, and the sender's "one two" from
  // ghost "one" adds "two", giving "five four two" once sorted; the last case adds nothing and
  // gets 412.
  const Case cases[] = {
      {"the same version number with other text", "four five", 1, "one two", "five four two", 0},
      {"no version, over an object another device made again", "one zero", nullptr, "one two", "one two zero", 0},
      {"no version, an object the server does not hold", nullptr, nullptr, "one two", "one two", 0},
      {"no version and nothing to add", nullptr, nullptr, "one", "one", 0},
      {"nothing to add to an object another device made again", "one zero", nullptr, "one", nullptr, 412},
  };
  // Sorts the words of a text, so the check does not depend on where the merge placed them.
  auto sorted_words = [](std::string text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    std::sort(words.begin(), words.end());
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
  };
  for (const auto& c : cases) {
    NoteBucket note(GetParam());
    Db& db = note.db;
    // Another device first creates the object with the server text, so the change under test lands
    // as version 2.
    if (c.server) {
      note.send({{"o", "M"}, {"id", "n"}, {"ccid", "other"}, {"v", {{"content", {{"o", "+"}, {"v", c.server}}}}}});
    }
    json ghost = {{"content", "one"}};
    json change = {{"o", "M"}, {"id", "n"}, {"ccid", "mine"}, {"v", quillet::diff::object_diff(ghost, {{"content", c.to}})}};
    // The ghost carries no version field here, unlike the resend test above.
    change["d"] = {{"key", "n"}, {"data", ghost}};
    if (!c.sv.is_null()) change["sv"] = c.sv;
    auto out = note.send(change);
    if (c.error) {
      EXPECT_EQ(json::parse(out.rejection)["error"], c.error) << c.name;
      continue;
    }
    ASSERT_EQ(out.broadcast.size(), 1u) << c.name << ": " << out.rejection;
    // Reads version 2 when the server already held the object, otherwise version 1.
    auto reply = buckets::version_reply(db, note.bucket, c.server ? "n.2" : "n.1");
    auto data = json::parse(reply.substr(reply.find('\n') + 1))["data"];
    EXPECT_EQ(sorted_words(data["content"].get<std::string>()), c.words) << c.name;
  }
}

// An account may open up to kMaxBucketsPerAccount distinct names; one more is refused, an existing
// name still opens, and the cap is counted per account.
TEST_P(BucketsOnEngine, AnAccountOpensOnlySoManyBucketNames) {
  auto db_owner = database_.open();
  Db& db = *db_owner;
  auto account = *accounts::create(db, "ann", "hash");
  for (int i = 0; i < buckets::kMaxBucketsPerAccount; ++i) {
    EXPECT_TRUE(buckets::open(db, account, "b" + std::to_string(i))) << i;
  }
  EXPECT_FALSE(buckets::open(db, account, "one-more"));
  EXPECT_TRUE(buckets::open(db, account, "b0"));
  // Another account has its own allowance.
  auto other = *accounts::create(db, "bob", "hash");
  EXPECT_TRUE(buckets::open(db, other, "one-more"));
}

// Fifty changes each adding a 1000-character value under a 20000-byte log budget; after each, the
// tracked size must stay within budget and match the table.
TEST_P(BucketsOnEngine, TheChangeLogStaysWithinItsBudgetAndOlderChangeVersionsBecomeUnknown) {
  auto db_owner = database_.open();
  Db& db = *db_owner;
  auto account = *accounts::create(db, "ann", "hash");
  auto bucket = *buckets::open(db, account, "note");
  auto start = buckets::current_cv(db, bucket);
  buckets::Limits limits;
  limits.max_change_log_bytes = 20000;
  Transaction tx(db);
  std::vector<std::string> cvs;
  for (int i = 0; i < 50; ++i) {
    json change = {{"o", "M"}, {"id", "n" + std::to_string(i)}, {"ccid", "c" + std::to_string(i)},
                   {"v", {{"text", {{"o", "+"}, {"v", std::string(1000, 'x')}}}}}};
    auto out = buckets::apply_change(db, account, bucket, "note", change, 10, limits);
    ASSERT_EQ(out.broadcast.size(), 1u);
    // cvs[i] is the change version of the (i+1)th change, since the bucket starts at seq 0.
    cvs.push_back(json::parse(out.broadcast[0])["cv"].get<std::string>());
    auto size = buckets::change_log_size(db, bucket);
    EXPECT_LE(size.bytes, limits.max_change_log_bytes) << i;
    EXPECT_EQ(size.bytes, db.query_int("SELECT sum(length(record)) FROM changes")) << i;
  }
  EXPECT_FALSE(buckets::changes_since(db, bucket, start));
  // Early versions, such as the eleventh change's, fall outside the pruned log and are refused.
  EXPECT_FALSE(buckets::changes_since(db, bucket, cvs[10]));
  // A catch-up already under way when the log was pruned past it stops
  // rather than skip what was pruned.
  EXPECT_FALSE(buckets::changes_after(db, bucket, 11));
  // The newest kept records still catch up, in parts of whole records.
  auto recent = buckets::changes_since(db, bucket, cvs[45]);
  ASSERT_TRUE(recent);
  auto part = json::parse(recent->message);
  ASSERT_EQ(part.size(), 4u);
  EXPECT_EQ(part[3]["id"], "n49");
  EXPECT_FALSE(recent->more_after);
  EXPECT_TRUE(buckets::changes_since(db, bucket, cvs[49])->message.empty());
}

// Seven changes sized so three fit under kMaxPartBytes: both index pages and catch-up parts stop
// once the bound is passed, giving parts of 4 and 3 records.
TEST_P(BucketsOnEngine, PagesAndCatchUpPartsStopGrowingPastTheirByteBound) {
  auto db_owner = database_.open();
  Db& db = *db_owner;
  auto account = *accounts::create(db, "ann", "hash");
  auto bucket = *buckets::open(db, account, "note");
  auto start = buckets::current_cv(db, bucket);
  buckets::Limits limits;
  Transaction tx(db);
  // Three fit under the bound, so the fourth is the one that passes it.
  const std::size_t size = buckets::kMaxPartBytes / 3 - 200;
  for (int i = 0; i < 7; ++i) {
    json change = {{"o", "M"}, {"id", "n" + std::to_string(i)}, {"ccid", "c" + std::to_string(i)},
                   {"v", {{"text", {{"o", "+"}, {"v", std::string(size, 'x')}}}}}};
    ASSERT_TRUE(buckets::apply_change(db, account, bucket, "note", change, 10, limits).rejection.empty());
  }
  std::vector<std::size_t> counts;
  std::string request = "1:::10";
  for (;;) {
    auto page = buckets::index_page(db, bucket, request);
    // A page may pass the bound by at most one record, so it stays under the bound plus one record
    // plus margin.
    EXPECT_LT(page.size(), buckets::kMaxPartBytes + size + 1000);
    auto parsed = json::parse(page);
    counts.push_back(parsed["index"].size());
    if (!parsed.contains("mark")) break;
    // The next request carries the returned mark between the other fields of the first request.
    request = "1:" + parsed["mark"].get<std::string>() + "::10";
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{4, 3}));

  counts.clear();
  auto part = buckets::changes_since(db, bucket, start);
  ASSERT_TRUE(part);
  for (;;) {
    EXPECT_LT(part->message.size(), buckets::kMaxPartBytes + size + 1000);
    counts.push_back(json::parse(part->message).size());
    if (!part->more_after) break;
    // more_after holds the position to resume from, passed straight to changes_after.
    part = buckets::changes_after(db, bucket, *part->more_after);
  }
  EXPECT_EQ(counts, (std::vector<std::size_t>{4, 3}));
}

// Requests that cannot be followed (empty, malformed, with a mark from another bucket, or with a
// damaged mark) all fall back to the first page, which starts at "a".
TEST_P(BucketsOnEngine, AnIndexRequestThatCannotBeFollowedGetsTheFirstPage) {
  auto db_owner = database_.open();
  Db& db = *db_owner;
  auto account = *accounts::create(db, "ann", "hash");
  auto bucket = *buckets::open(db, account, "note");
  auto other = *buckets::open(db, account, "tag");
  buckets::Limits limits;
  for (const char* id : {"a", "b", "c"}) {
    json change = {{"o", "M"}, {"id", id}, {"ccid", id}, {"v", {{"k", {{"o", "+"}, {"v", 1}}}}}};
    buckets::apply_change(db, account, bucket, "note", change, 10, limits);
  }
  // A one-object first page whose current and mark are used below; its mark leads to "b".
  auto second = json::parse(buckets::index_page(db, bucket, "1:::1"));
  // A mark built from the tag bucket's current, so it names a position that is not this bucket's.
  auto foreign_mark = json::parse(buckets::index_page(db, other, "1:::1"))["current"].get<std::string>() + "~61";
  for (const std::string& request : std::vector<std::string>{"", "x", "1:", "1:zz::1", "1:" + foreign_mark + "::1",
                                                             "1:nonsense~61::1",
                                                             "1:" + second["current"].get<std::string>() + "~zz::1"}) {
    auto page = json::parse(buckets::index_page(db, bucket, request));
    EXPECT_EQ(page["index"][0]["id"], "a") << request;
  }
  auto next = json::parse(buckets::index_page(db, bucket, "1:" + second["mark"].get<std::string>() + "::1"));
  EXPECT_EQ(next["index"][0]["id"], "b");
}

// A change begun, computed apart and finished later is written only if its object is unchanged
// since begin_change read it; otherwise it must be begun again.
TEST_P(BucketsOnEngine, AChangeComputedAwayFromTheStoreIsWrittenOnlyIfItsObjectHasNotMoved) {
  auto db_owner = database_.open();
  Db& db = *db_owner;
  auto account = *accounts::create(db, "ann", "hash");
  auto bucket = *buckets::open(db, account, "note");
  buckets::Limits limits;
  auto change = [](const char* ccid, int sv, json v) {
    json c = {{"o", "M"}, {"id", "n"}, {"ccid", ccid}, {"v", std::move(v)}};
    if (sv) c["sv"] = sv;
    return c;
  };
  buckets::apply_change(db, account, bucket, "note", change("c1", 0, {{"t", {{"o", "+"}, {"v", "hello"}}}}), 10, limits);
  buckets::apply_change(db, account, bucket, "note", change("c2", 1, {{"t", {{"o", "d"}, {"v", "=5\t+ world"}}}}), 10,
                        limits);

  // Made from version 1: a rebase.
  auto stale = change("c3", 1, {{"t", {{"o", "d"}, {"v", "+Oh \t=5"}}}});
  // Made from version 1 while the object is at 2, so the work is a rebase.
  auto begun = buckets::begin_change(db, account, bucket, "note", stale, 10, limits);
  ASSERT_TRUE(begun.work);
  EXPECT_TRUE(begun.work->rebases());
  auto computed = buckets::compute_change(*begun.work);
  EXPECT_EQ(computed.error, 0);
  // The rebase puts "Oh " before the text of version 2, "hello world".
  EXPECT_EQ(json::parse(computed.text)["t"], "Oh hello world");

  // Someone else's change lands first: the computed one is not written.
  buckets::apply_change(db, account, bucket, "note", change("c4", 2, {{"k", {{"o", "+"}, {"v", 1}}}}), 10, limits);
  // c4 moved the object to version 3, so finishing the earlier computation writes nothing and
  // returns no value.
  EXPECT_FALSE(buckets::finish_change(db, *begun.work, computed));
  EXPECT_EQ(buckets::version_reply(db, bucket, "n.4"), "n.4\n?");

  // Read again, it is rebased over both.
  begun = buckets::begin_change(db, account, bucket, "note", stale, 10, limits);
  ASSERT_TRUE(begun.work);
  auto out = buckets::finish_change(db, *begun.work, buckets::compute_change(*begun.work));
  ASSERT_TRUE(out);
  EXPECT_EQ(json::parse(out->broadcast.at(0))["ev"], 4);
  EXPECT_EQ(buckets::version_reply(db, bucket, "n.4"), "n.4\n{\"data\":{\"k\":1,\"t\":\"Oh hello world\"},\"version\":4}");
  // Once written, the same change again is a resend.
  EXPECT_EQ(json::parse(buckets::apply_change(db, account, bucket, "note", stale, 10, limits).rejection)["error"], 409);
}

// A ccid is claimed when its change is written, not looked up beforehand, on
// the store thread's path; either way a resend is answered as one, and a
// rejected change leaves its ccid free for a later send.
TEST_P(BucketsOnEngine, AResendIsRefusedAsOneWhateverElseIsWrongWithIt) {
  auto db_owner = database_.open();
  Db& db = *db_owner;
  auto account = *accounts::create(db, "ann", "hash");
  auto bucket = *buckets::open(db, account, "note");
  buckets::Limits limits;
  // An sv of 0 leaves the source version out and a null v leaves the value out, as a removal sends
  // it.
  auto change = [](const char* op, const char* id, const char* ccid, int sv, json v) {
    json c = {{"o", op}, {"id", id}, {"ccid", ccid}};
    if (sv) c["sv"] = sv;
    if (!v.is_null()) c["v"] = std::move(v);
    return c;
  };
  // Through the store thread's path, and begun first then finished apart.
  auto on_store_thread = [&](const json& c) { return buckets::apply_change(db, account, bucket, "note", c, 10, limits); };
  // begin_change may settle the change itself, in done; otherwise it is computed and finished as a
  // separate step.
  auto apart = [&](const json& c) {
    auto begun = buckets::begin_change(db, account, bucket, "note", c, 10, limits);
    if (begun.done) return *begun.done;
    return *buckets::finish_change(db, *begun.work, buckets::compute_change(*begun.work));
  };
  auto add = [](const char* text) { return json{{"t", {{"o", "+"}, {"v", text}}}}; };
  // A diff that keeps the first five characters and appends the text.
  auto append = [](const char* text) { return json{{"t", {{"o", "d"}, {"v", std::string("=5\t+") + text}}}}; };
  auto error_of = [](const buckets::ChangeOutcome& out) {
    return out.rejection.empty() ? 0 : json::parse(out.rejection)["error"].get<int>();
  };
  ASSERT_EQ(error_of(on_store_thread(change("M", "n", "c1", 0, add("hello")))), 0);
  ASSERT_EQ(error_of(on_store_thread(change("M", "n", "c2", 1, append(" world")))), 0);
  ASSERT_EQ(error_of(on_store_thread(change("M", "gone", "c3", 0, add("x")))), 0);
  ASSERT_EQ(error_of(on_store_thread(change("-", "gone", "c4", 0, nullptr))), 0);

  struct Case {
    const char* what;
    json change;
    int alone;  // the answer were it not a resend
  };
  const Case cases[] = {
      {"a resend of a first version", change("M", "n", "c1", 0, add("hello")), 0},
      {"a resend of an edit, now already held", change("M", "n", "c2", 1, append(" world")), 412},
      {"a resend of a removal, now of nothing", change("-", "gone", "c4", 0, nullptr), 412},
      {"a resend from a version never handed out", change("M", "n", "c2", 9, append("!")), 405},
  };
  // Every case is tried through the single-call path and through the split one.
  for (const auto& via : {std::function(on_store_thread), std::function(apart)}) {
    for (const auto& c : cases) EXPECT_EQ(error_of(via(c.change)), 409) << c.what;
  }
  // Rejected, then sent again as it should have been: the ccid was not used up.
  for (const auto& c : cases) {
    if (!c.alone) continue;
    auto fresh = c.change;
    fresh["ccid"] = std::string("fresh-") + c.what;
    EXPECT_EQ(error_of(on_store_thread(fresh)), c.alone) << c.what;
  }
  // The ccid rejected with 405 above is sent again correctly and accepted; after that the same
  // change through the split path is a resend.
  auto fresh = change("M", "n", "fresh-a resend from a version never handed out", 2, {{"k", {{"o", "+"}, {"v", 1}}}});
  EXPECT_EQ(error_of(on_store_thread(fresh)), 0);
  EXPECT_EQ(error_of(apart(fresh)), 409);
}

// Two server processes on one database, as two stores with connections of
// their own: concurrent edits of one note from both are rebased in turn, and
// every change version is handed out once.
TEST(SharedDatabase, TwoStoresEditingOneNoteKeepEveryEditAndEveryChangeVersionOnce) {
  TestDatabase database("postgresql");
  std::int64_t account = 0, bucket = 0;
  {
    auto db = database.open();
    account = *accounts::create(*db, "ann", "hash");
    bucket = *buckets::open(*db, account, "note");
    // c0 creates the note as version 1 with seq 1, so the forty edits take seqs 2 to 41.
    auto first = buckets::apply_change(*db, account, bucket, "note",
                                       {{"o", "M"}, {"id", "n"}, {"ccid", "c0"}, {"v", {{"t", {{"o", "+"}, {"v", "start"}}}}}},
                                       10, {});
    ASSERT_EQ(first.broadcast.size(), 1u);
  }
  boost::asio::io_context ioc;
  std::vector<json> records;
  std::vector<std::string> words;
  {
    Store one(database.open(), ioc);
    Store two(database.open(), ioc);
    for (int i = 0; i < 40; ++i) {
      auto word = "w" + std::to_string(i);
      words.push_back(word);
      // Every edit is made from the first version: each must be rebased over the others.
      json change = {{"o", "M"}, {"id", "n"}, {"ccid", word}, {"sv", 1}, {"v", {{"t", {{"o", "d"}, {"v", "=5\t+ " + word}}}}}};
      (i % 2 ? one : two).submit([=, &records](Db& db) -> Store::After {
        auto out = buckets::apply_change(db, account, bucket, "note", change, 10, {});
        return [out, &records] {
          // Checked on the test thread during ioc.run, once the job's result has been copied into
          // the callback.
          EXPECT_EQ(out.rejection, "");
          for (const auto& r : out.broadcast) records.push_back(json::parse(r));
        };
      });
    }
    one.stop();
    two.stop();
  }
  ioc.run();
  ASSERT_EQ(records.size(), 40u);
  std::set<std::int64_t> seqs, versions;
  for (const auto& r : records) {
    auto cv = r["cv"].get<std::string>();
    seqs.insert(std::stoll(cv.substr(cv.rfind('-') + 1)));
    versions.insert(r["ev"].get<std::int64_t>());
  }
  // Forty distinct seqs from 2 to 41 and forty distinct object versions: none handed out twice.
  EXPECT_EQ(seqs.size(), 40u);
  EXPECT_EQ(*seqs.begin(), 2);
  EXPECT_EQ(*seqs.rbegin(), 41);
  EXPECT_EQ(versions.size(), 40u);
  auto db = database.open();
  // Version 41 is the last of 1 plus 40 edits.
  auto reply = buckets::version_reply(*db, bucket, "n.41");
  auto text = json::parse(reply.substr(reply.find('\n') + 1))["data"]["t"].get<std::string>();
  EXPECT_EQ(text.rfind("start", 0), 0u) << text;
  for (const auto& word : words) EXPECT_NE(text.find(" " + word), std::string::npos) << word << " in " << text;
}

// Failures count per name and per address in the database, so two connections counting alternately
// must see one count.
TEST_P(ThrottleOnEngine, WaitsGrowPerNameAndAddressWhicheverProcessCountsThem) {
  using namespace std::chrono_literals;
  // Two connections, as two server processes would have; attempts alternate.
  auto first = database_.open();
  auto second = database_.open();
  Db* via[] = {first.get(), second.get()};
  LoginThrottle throttle(3, 60s, 2);
  // Times start at an arbitrary point after the clock's epoch.
  auto t = LoginThrottle::Clock::time_point{} + 1000s;
  // Three free attempts, counted as they start.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(throttle.attempt(*via[i % 2], "ann", "1.1.1.1", t).wait, 0s) << i;
  EXPECT_EQ(throttle.attempt(*second, "ann", "1.1.1.1", t).wait, 1s);  // refused, and not counted
  EXPECT_EQ(throttle.wait(*first, "ann", "2.2.2.2", t), 1s);            // the name waits wherever the attempt comes from
  EXPECT_EQ(throttle.wait(*first, "bob", "1.1.1.1", t), 0s);            // the address is not yet past its own six
  // Each further failure doubles the wait, up to the ceiling.
  auto at = t + 1s;
  std::vector<LoginThrottle::Clock::duration> waits;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(throttle.attempt(*via[i % 2], "ann", "3.3.3." + std::to_string(i), at).wait, 0s) << i;
    waits.push_back(throttle.wait(*via[(i + 1) % 2], "ann", "9.9.9.9", at));
    at += waits.back();
  }
  // The wait doubles from 2s and stops at the 60s ceiling given to the constructor.
  EXPECT_EQ(waits, (std::vector<LoginThrottle::Clock::duration>{2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));

  // The owner signed in from 5.5.5.5 once; strangers' failures on the name do not hold it back there.
  EXPECT_FALSE(throttle.attempt(*first, "dan", "5.5.5.5", t).known);
  throttle.succeeded(*first, "dan", "5.5.5.5", t);
  // Three failures from other addresses make strangers wait on the name, but not the known address
  // 5.5.5.5.
  for (int i = 0; i < 3; ++i) throttle.attempt(*via[i % 2], "dan", "6.6.6." + std::to_string(i), t);
  EXPECT_GT(throttle.wait(*second, "dan", "7.7.7.7", t), 0s);
  EXPECT_EQ(throttle.wait(*second, "dan", "5.5.5.5", t), 0s);
  auto owner = throttle.attempt(*second, "dan", "5.5.5.5", t);
  EXPECT_EQ(owner.wait, 0s);
  EXPECT_TRUE(owner.known);
  // A success clears the name's count.
  throttle.succeeded(*second, "dan", "5.5.5.5", t);
  EXPECT_EQ(throttle.wait(*first, "dan", "7.7.7.7", t), 0s);
  // An address failing with ever new names waits for every name.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(throttle.attempt(*via[i % 2], "x" + std::to_string(i), "6.6.6.6", t).wait, 0s);
  EXPECT_GT(throttle.wait(*first, "someone", "6.6.6.6", t), 0s);
  // A name quiet for longer than twice the ceiling starts afresh.
  at = t;
  for (int i = 0; i < 8; ++i) {
    auto address = "8.8.8." + std::to_string(i);
    at += throttle.wait(*via[i % 2], "cy", address, at);
    EXPECT_EQ(throttle.attempt(*via[i % 2], "cy", address, at).wait, 0s) << i;
  }
  EXPECT_EQ(throttle.wait(*first, "cy", "4.4.4.4", at), 32s);
  // 121s is more than twice the 60s ceiling, so the earlier failures are forgotten and the next
  // wait counts one failure.
  at += 121s;
  EXPECT_EQ(throttle.attempt(*second, "cy", "4.4.4.4", at).wait, 0s);
  EXPECT_EQ(throttle.wait(*first, "cy", "4.4.4.5", at), 0s);  // one failure, not nine
}

// Bounds on the stored throttle rows: at most sixteen known addresses per name, and counts dropped
// when stale.
TEST_P(ThrottleOnEngine, CountsAndKnownAddressesDoNotGrowWithoutBound) {
  using namespace std::chrono_literals;
  auto db_owner = database_.open();
  Db& db = *db_owner;
  LoginThrottle throttle(3, 60s);
  auto t = LoginThrottle::Clock::time_point{} + 1000s;
  // Seventeen sign-ins by one name from seventeen addresses, one second apart.
  for (int i = 0; i < 17; ++i) {
    auto address = "10.0.0." + std::to_string(i);
    throttle.attempt(db, "kim", address, t + 1s * i);
    throttle.succeeded(db, "kim", address, t + 1s * i);
  }
  // The sixteen addresses signed in from last are remembered.
  EXPECT_EQ(count_rows(db, "login_known"), 16);
  EXPECT_EQ(db.query_int("SELECT count(*) FROM login_known WHERE address = '10.0.0.0'"), 0);
  // Counts quiet for twice the ceiling are dropped, once a minute.
  throttle.attempt(db, "lee", "10.1.0.1", t + 70s);
  throttle.attempt(db, "lee", "10.1.0.2", t + 140s);
  EXPECT_EQ(db.query_int("SELECT count(*) FROM login_failures WHERE key LIKE '10.0.0.%'"), 0);
  EXPECT_EQ(db.query_int("SELECT count(*) FROM login_failures WHERE key IN ('lee', '10.1.0.1', '10.1.0.2')"), 3);
  // Addresses not signed in from for a month are strangers again.
  throttle.attempt(db, "lee", "10.1.0.3", t + std::chrono::days(31));
  EXPECT_EQ(count_rows(db, "login_known"), 0);
}

namespace {

// Whether some connection to the test database waits for a lock.
bool someone_waits(Db& db) {
  // Queries PostgreSQL's pg_stat_activity for any session of this database waiting on a lock.
  return db.query_int("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                      "datname = current_database()") > 0;
}

}  // namespace

// Two sessions create the same name, or two names differing only in case, in overlapping
// transactions; after the first commits, the second's create must return no id rather than throw.
TEST(PostgresAccounts, ANameOrLookAlikeCreatedByAnotherProcessMeanwhileIsTaken) {
  using namespace std::chrono_literals;
  TestDatabase database("postgresql");
  auto first = database.open();
  auto second = database.open();
  auto watcher = database.open();
  struct Case {
    const char* first;
    const char* second;
  } cases[] = {{"twin", "twin"}, {"Look", "look"}};
  for (const auto& c : cases) {
    first->begin();
    ASSERT_TRUE(accounts::create(*first, c.first, "h")) << c.first;
    second->begin();
    // The second create runs on another thread, since it may block on the first's uncommitted row.
    auto created = std::async(std::launch::async, [&] { return accounts::create(*second, c.second, "h"); });
    // The first commits only once the second has found the name free or waits for it.
    for (int i = 0; i < 500 && created.wait_for(0s) != std::future_status::ready && !someone_waits(*watcher); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    first->commit();
    std::optional<std::int64_t> id;
    EXPECT_NO_THROW(id = created.get()) << c.second;
    EXPECT_FALSE(id) << c.second;
    // Rolls back so the next case starts without the second transaction open.
    second->rollback();
  }
}

// While a writer's transaction holds the bucket, another session reads committed data without
// blocking but its own change must wait.
TEST(PostgresReads, ReadsDoNotWaitForAWriterOfTheBucketButAWriteAfterThemDoes) {
  TestDatabase database("postgresql");
  auto writer = database.open();
  auto reader = database.open();
  auto account = *accounts::create(*writer, "ann", "hash");
  auto bucket = *buckets::open(*writer, account, "note");
  auto start = buckets::current_cv(*writer, bucket);
  auto change = [&](Db& db, const char* id) {
    json c = {{"o", "M"}, {"id", id}, {"ccid", id}, {"v", {{"k", {{"o", "+"}, {"v", 1}}}}}};
    return buckets::apply_change(db, account, bucket, "note", c, 10, {});
  };
  writer->begin();
  change(*writer, "a");
  writer->commit();
  writer->begin();
  change(*writer, "b");  // the bucket's row stays taken until the writer commits
  // Limits how long the reader waits for a lock, so its change below fails after a second instead
  // of blocking until the writer commits.
  reader->exec("SET lock_timeout = '1s'");
  reader->begin();
  // What was committed before, read without waiting.
  auto page = json::parse(buckets::index_page(*reader, bucket, "1:::10"));
  // Only "a" is visible; the writer's uncommitted "b" is not.
  EXPECT_EQ(page["index"].size(), 1u);
  auto since = buckets::changes_since(*reader, bucket, start);
  ASSERT_TRUE(since);
  EXPECT_EQ(json::parse(since->message).size(), 1u);
  EXPECT_EQ(buckets::version_reply(*reader, bucket, "a.1"), "a.1\n{\"data\":{\"k\":1},\"version\":1}");
  // A change still takes its turn after them.
  try {
    change(*reader, "c");
    ADD_FAILURE() << "a change went ahead of the writer holding the bucket";
  } catch (const PgError& e) {
    EXPECT_EQ(e.state(), "55P03") << e.what();  // lock_not_available
  }
  reader->rollback();
  // Commits the writer only after the reader rolled back, so the reader's failed change leaves
  // nothing behind.
  writer->commit();
}
