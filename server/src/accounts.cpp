/*
 * Stores accounts, password hashes and access tokens through Db's prepared statements, using
 * libsodium for hashing and random bytes. Passwords become argon2id strings at a chosen cost.
 * Tokens are random hex, and only their BLAKE2b hash is kept, so find_by_token hashes what a
 * client sends and looks that hash up. Name lookups try the exact name, then the look-alike key
 * from usernames. create and rename call hold_names first, so on PostgreSQL the taken-name check
 * and the write happen under one lock.
 */
#include "accounts.h"

#include <array>
#include <chrono>
#include <stdexcept>

#include <sodium.h>

#include "usernames.h"

namespace quillet::server::accounts {

namespace {
// Wall-clock seconds since the Unix epoch, saved as the created time of accounts and tokens.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
}  // namespace

HashCost hash_cost_from_name(std::string_view name) {
  if (name == "minimum") return HashCost::minimum;
  if (name == "moderate") return HashCost::moderate;
  // Any other name, including an empty or misspelt one, falls back to interactive.
  return HashCost::interactive;
}

std::string hash_password(std::string_view password, HashCost cost) {
  unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  std::size_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (cost == HashCost::moderate) {
    ops = crypto_pwhash_OPSLIMIT_MODERATE;
    mem = crypto_pwhash_MEMLIMIT_MODERATE;
  } else if (cost == HashCost::minimum) {
    ops = crypto_pwhash_argon2id_OPSLIMIT_MIN;
    mem = crypto_pwhash_argon2id_MEMLIMIT_MIN;
  }
  // crypto_pwhash_STRBYTES leaves room for the terminating NUL, and the string constructor below
  // stops at that NUL.
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (crypto_pwhash_str_alg(out.data(), password.data(), password.size(), ops, mem,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return std::string(out.data());
}

bool verify_password(const std::string& hash, std::string_view password) {
  // The stored string carries its own algorithm and cost parameters, so a hash made at any
  // HashCost verifies here. A result of zero means a match.
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

const std::string& decoy_hash(HashCost cost) {
  // Made on first use only, each at its own cost.
  switch (cost) {
    case HashCost::moderate: {
      // Each static is built once, on the first call for that cost, from a random token nobody
      // knows. Later calls return the same string, and no real password matches it.
      static const std::string hash = hash_password(new_token(), HashCost::moderate);
      return hash;
    }
    case HashCost::minimum: {
      static const std::string hash = hash_password(new_token(), HashCost::minimum);
      return hash;
    }
    default: {
      static const std::string hash = hash_password(new_token(), HashCost::interactive);
      return hash;
    }
  }
}

std::string new_token() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, 65> hex{};
  // 32 random bytes give 64 hex digits. The 65th char holds the NUL that sodium_bin2hex writes.
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data());
}

std::vector<unsigned char> token_hash(std::string_view token) {
  // Unkeyed BLAKE2b at libsodium's default length. This is the value stored in tokens.hash and
  // compared by find_by_token.
  std::vector<unsigned char> out(crypto_generichash_BYTES);
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  return out;
}

std::string token_hash_hex(std::string_view token) {
  auto hash = token_hash(token);
  // The extra byte takes sodium_bin2hex's NUL. pop_back then leaves exactly twice hash.size() hex
  // digits.
  std::string out(hash.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), hash.data(), hash.size());
  out.pop_back();
  return out;
}

std::string trim(std::string_view text) {
  // Only ASCII whitespace is stripped. Input that is all spaces yields an empty string.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx). For valid UTF-8 this is the
  // number of code points: "é" is two bytes and counts as one.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::int64_t count(Db& db) {
  auto& q = db.stmt("SELECT count(*) FROM accounts");
  q.step();
  // count(*) always yields one row, so the result of step needs no check.
  return q.int64(0);
}

std::optional<Account> find_by_name(Db& db, const std::string& username) {
  auto& exact = db.stmt("SELECT id, username, password_hash FROM accounts WHERE username = ?");
  exact.bind(1, username);
  if (exact.step()) {
    return Account{exact.int64(0), exact.text(1), exact.text(2)};
  }
  auto key = usernames::key(username);
  // A name with an empty key is never matched by key, only by its exact spelling.
  if (key.empty()) return std::nullopt;
  // Two rows are enough to tell a single holder of the key from a shared key.
  auto& q = db.stmt("SELECT id, username, password_hash FROM accounts WHERE name_key = ? LIMIT 2");
  q.bind(1, key);
  if (!q.step()) return std::nullopt;
  Account found{q.int64(0), q.text(1), q.text(2)};
  // Accounts older than the key rule may share one; those answer only to their exact names.
  if (q.step()) return std::nullopt;
  return found;
}

std::optional<std::int64_t> name_holder(Db& db, const std::string& username) {
  auto& q = db.stmt("SELECT id FROM accounts WHERE username = ? OR name_key = ? LIMIT 1");
  q.bind(1, username);
  q.bind(2, usernames::key(username));
  // Either the exact name or the key matches. When several rows match, whichever one the database
  // returns first is given.
  if (!q.step()) return std::nullopt;
  return q.int64(0);
}

std::optional<Account> find_by_token(Db& db, std::string_view token) {
  // An empty token is refused before any hashing or query.
  if (token.empty()) return std::nullopt;
  auto hash = token_hash(token);
  auto& q = db.stmt(
      "SELECT a.id, a.username, a.password_hash FROM tokens t JOIN accounts a ON a.id = t.account_id "
      "WHERE t.hash = ?");
  q.bind_blob(1, hash.data(), hash.size());
  if (!q.step()) return std::nullopt;
  return Account{q.int64(0), q.text(1), q.text(2)};
}

// On PostgreSQL, this takes a transaction-scoped advisory lock on a fixed number, so every caller
// queues until commit or rollback. On other backends no lock is taken here.
void hold_names(Db& db) {
  // Look-alike names share no unique key, so the database alone cannot keep
  // two processes from creating both at once.
  if (db.postgres()) db.stmt("SELECT pg_advisory_xact_lock(7170111)").exec();
}

std::optional<std::int64_t> create(Db& db, const std::string& username, const std::string& password_hash) {
  hold_names(db);
  if (name_holder(db, username)) return std::nullopt;
  // Should the name be taken all the same, nothing is inserted: the same
  // answer, and no failed statement to end the transaction other jobs share.
  auto& q = db.stmt(
      "INSERT INTO accounts (username, password_hash, created, name_key) VALUES (?, ?, ?, ?) "
      "ON CONFLICT DO NOTHING RETURNING id");
  q.bind(1, username);
  q.bind(2, password_hash);
  q.bind(3, static_cast<std::int64_t>(now_seconds()));
  q.bind(4, usernames::key(username));
  // When the insert conflicts, RETURNING yields no row, so a clash caught only by the database
  // gives the same empty answer as the check above.
  if (!q.step()) return std::nullopt;
  auto id = q.int64(0);
  q.reset();
  return id;
}

std::string issue_token(Db& db, std::int64_t account_id) {
  auto token = new_token();
  auto hash = token_hash(token);
  auto& q = db.stmt("INSERT INTO tokens (hash, account_id, created) VALUES (?, ?, ?)");
  q.bind_blob(1, hash.data(), hash.size());
  q.bind(2, account_id);
  q.bind(3, static_cast<std::int64_t>(now_seconds()));
  // Each call adds another token row. Existing tokens of the account stay valid.
  q.exec();
  return token;
}

void revoke_tokens(Db& db, std::int64_t account_id) {
  // Deletes every token of the account at once, including the one the caller may be using.
  auto& q = db.stmt("DELETE FROM tokens WHERE account_id = ?");
  q.bind(1, account_id);
  q.exec();
}

bool rename(Db& db, std::int64_t account_id, const std::string& username) {
  hold_names(db);
  // Excluding the account's own row lets it rename to its current name, or to a look-alike of it.
  auto& taken = db.stmt("SELECT 1 FROM accounts WHERE (username = ? OR name_key = ?) AND id != ? LIMIT 1");
  taken.bind(1, username);
  taken.bind(2, usernames::key(username));
  taken.bind(3, account_id);
  if (taken.step()) return false;
  auto& q = db.stmt("UPDATE accounts SET username = ?, name_key = ? WHERE id = ?");
  q.bind(1, username);
  q.bind(2, usernames::key(username));
  q.bind(3, account_id);
  // name_key is rewritten together with the name, so later look-alike checks see the new key.
  q.exec();
  return true;
}

void set_password(Db& db, std::int64_t account_id, const std::string& password_hash) {
  // Expects an already made hash. Tokens are untouched; revoke_tokens is a separate call.
  auto& q = db.stmt("UPDATE accounts SET password_hash = ? WHERE id = ?");
  q.bind(1, password_hash);
  q.bind(2, account_id);
  q.exec();
}

}  // namespace quillet::server::accounts
