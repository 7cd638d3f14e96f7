// Accounts, password hashes and access tokens.
//
// Passwords are kept only as argon2id hashes; tokens only as BLAKE2b hashes
// (a token is 32 random bytes, so a fast unsalted hash is enough).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace quillet::server::accounts {

enum class HashCost { interactive, moderate, minimum };
HashCost hash_cost_from_name(std::string_view name);

// Both may take a noticeable time and memory: call them off the network thread.
std::string hash_password(std::string_view password, HashCost cost);
bool verify_password(const std::string& hash, std::string_view password);
// A hash that matches nothing, verified when a name is unknown so that the
// answer takes as long as for a known name.
const std::string& decoy_hash(HashCost cost);

std::string new_token();
std::vector<unsigned char> token_hash(std::string_view token);
std::string token_hash_hex(std::string_view token);

std::string trim(std::string_view text);
std::size_t utf8_length(std::string_view text);

struct Account {
  std::int64_t id = 0;
  std::string username;
  std::string password_hash;
};

std::int64_t count(Db& db);
// By the exact name first, then by the key look-alikes share (see usernames.h).
std::optional<Account> find_by_name(Db& db, const std::string& username);
// The account that holds this name or a look-alike of it.
std::optional<std::int64_t> name_holder(Db& db, const std::string& username);
std::optional<Account> find_by_token(Db& db, std::string_view token);
// Until the transaction ends, no other server process creates or renames an
// account, so that what this one finds of names and accounts stays true.
// create and rename take it themselves.
void hold_names(Db& db);
// Empty when the name or a look-alike is taken.
std::optional<std::int64_t> create(Db& db, const std::string& username, const std::string& password_hash);
// Stores the hash of a new token and returns the token itself.
std::string issue_token(Db& db, std::int64_t account_id);
void revoke_tokens(Db& db, std::int64_t account_id);
// False when the new name or a look-alike is held by another account.
bool rename(Db& db, std::int64_t account_id, const std::string& username);
void set_password(Db& db, std::int64_t account_id, const std::string& password_hash);

}  // namespace quillet::server::accounts
