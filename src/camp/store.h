#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxd::camp {

// A device of an account. `pending`: it asked to join and waits for the
// organiser; `approved`: the organiser let it in and its next register
// request receives a key; `bound`: it holds a key (only the key's hash is
// kept).
struct Device {
    std::string email;
    std::string device_id;
    std::string device_type;
    std::string status;
    std::int64_t created_at = 0;
};

enum class RegisterOutcome {
    bound,          // a key was issued now (first device, or an approved one)
    pending,        // the device waits for approval
    already_bound,  // the device holds a key already; a second one is not handed out on request
};

struct RegisterResult {
    RegisterOutcome outcome = RegisterOutcome::pending;
    int devices = 0;  // bound devices of the account afterwards
};

// One kind of synchronised data as the client sent it: its name and its JSON
// text, stored and returned as text.
using KindText = std::pair<std::string, std::string>;

// Everything the camp server keeps. Each call is one transaction: it happens
// whole or not at all, and what several server processes sharing one
// database see is the same.
class Store {
public:
    virtual ~Store() = default;

    // The schema version after the migrations applied at opening.
    virtual int schema_version() = 0;

    // Binds `device_id` to `email`. A new e-mail becomes an account with
    // this device bound to `key_hash` at once; a device of an existing
    // account is bound only once approved, else it is recorded as pending.
    virtual RegisterResult register_device(const std::string& email, const std::string& device_id,
                                           const std::string& device_type, const std::string& key_hash,
                                           std::int64_t now) = 0;
    // Lets a pending device in; false when there is no such pending device.
    virtual bool approve_device(const std::string& email, const std::string& device_id) = 0;
    // Removes a device and with it its key; false when there is none.
    virtual bool revoke_device(const std::string& email, const std::string& device_id) = 0;
    // Devices of one account, or of all accounts when `email` is empty.
    virtual std::vector<Device> devices(const std::string& email) = 0;
    // Key hashes of the bound devices of an account.
    virtual std::vector<std::string> key_hashes(const std::string& email) = 0;

    // Records a register attempt from `client` and answers how many there
    // were from it since `since` (this one included).
    virtual int note_register_attempt(const std::string& client, std::int64_t now, std::int64_t since) = 0;

    // Replaces the given kinds of an account in one transaction; kinds not
    // named keep their stored copy. Two calls for one account never
    // interleave.
    virtual void replace_kinds(const std::string& email, const std::vector<KindText>& kinds, std::int64_t now) = 0;
    // Every stored kind of an account, read as of one moment.
    virtual std::vector<KindText> read_kinds(const std::string& email) = 0;
};

// The embedded store: one SQLite file in WAL mode, created and migrated at
// opening. Throws std::runtime_error when the file cannot be opened or is of
// a newer schema than this program knows.
std::unique_ptr<Store> open_sqlite_store(const std::string& path);

}  // namespace oxd::camp
