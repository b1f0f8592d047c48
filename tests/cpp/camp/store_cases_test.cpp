// One table of cases every store implementation must pass: a new store is one
// more entry in kStores, never a copy of the cases.
#include "camp/keys.h"
#include "camp/store.h"
#include "support/temp_dir.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace oxd::camp {
namespace {

// Runs every case of kCases against every store in kStores as one parameterized test, so each
// store is held to the same rules. Each test gets a fresh temporary directory and an Env that owns
// the opened store. A case drives the store through Env::s() and may reopen or close it. The last
// case also uses the kind's pretend_newer_schema hook to check what survives on disk and what is
// refused. StoreKind supplies the two ways of touching a directory, StoreCase the behaviour
// checked, and each test's name joins the two names.
struct StoreKind {
    const char* name;
    // Opens (creating or migrating) the store kept in `dir`.
    std::function<std::unique_ptr<Store>(const std::filesystem::path& dir)> open;
    // Marks the closed store in `dir` as written by a newer program.
    std::function<void(const std::filesystem::path& dir)> pretend_newer_schema;
};

// Each entry names a store, says how to open it in a directory and how to mark that directory's
// file as newer; the sqlite entry keeps everything in the single file camp.sqlite.
const std::vector<StoreKind> kStores = {
    {"sqlite", [](const std::filesystem::path& dir) { return open_sqlite_store((dir / "camp.sqlite").string()); },
     [](const std::filesystem::path& dir) {
         // Opened read-write without create, so this only touches a store file that a case already
         // made and closed.
         SQLite::Database db((dir / "camp.sqlite").string(), SQLite::OPEN_READWRITE);
         // Sets the SQLite user_version header to 999, which the following open in the schema case
         // must refuse.
         db.exec("PRAGMA user_version = 999");
     }},
};

// Per-test state: the store kind, the directory the store lives in, and the open store, which a
// case may reset or replace.
struct Env {
    const StoreKind& kind;
    std::filesystem::path dir;
    std::unique_ptr<Store> store;
    Store& s() { return *store; }
    // Drops the old store first, so its handle on the file is released before the same directory
    // is opened again.
    void reopen() {
        store.reset();
        store = kind.open(dir);
    }
};

// Returns the stored text of one kind for an account, or an empty string when that kind was never
// stored.
std::string kind_text(Store& s, const std::string& email, const std::string& kind) {
    for (const auto& [k, text] : s.read_kinds(email))
        if (k == kind) return text;
    return "";
}

struct StoreCase {
    const char* name;
    std::function<void(Env&)> run;
};

// Each case starts from an empty store and checks one rule through the Store interface only, so it
// applies unchanged to any entry of kStores.
const std::vector<StoreCase> kCases = {
    {"FirstDeviceOfANewEmailIsBoundAtOnce",
     [](Env& e) {
         auto r = e.s().register_device("a@camp.ru", "dev-1", "desktop", key_hash("k1"), 100);
         EXPECT_EQ(r.outcome, RegisterOutcome::bound);
         EXPECT_EQ(r.devices, 1);
         EXPECT_TRUE(key_matches("k1", e.s().key_hashes("a@camp.ru")));
         EXPECT_FALSE(key_matches("k2", e.s().key_hashes("a@camp.ru")));
     }},
    {"FurtherDeviceWaitsForApprovalThenGetsItsOwnKey",
     [](Env& e) {
         e.s().register_device("a@camp.ru", "dev-1", "desktop", key_hash("k1"), 100);
         // A second device of an account that already has a bound device waits: the outcome is
         // pending and the count of bound devices stays at 1.
         auto waiting = e.s().register_device("a@camp.ru", "dev-2", "desktop", key_hash("k2"), 101);
         EXPECT_EQ(waiting.outcome, RegisterOutcome::pending);
         EXPECT_EQ(waiting.devices, 1);
         EXPECT_FALSE(key_matches("k2", e.s().key_hashes("a@camp.ru"))) << "a waiting device holds no key";
         // Asking again while pending stays pending, and the key k2b sent here is not kept, as the
         // later check of k2b shows.
         EXPECT_EQ(e.s().register_device("a@camp.ru", "dev-2", "desktop", key_hash("k2b"), 102).outcome,
                   RegisterOutcome::pending);
         // Approval works only on a waiting device: the bound dev-1 and the unknown dev-9 both
         // return false.
         EXPECT_FALSE(e.s().approve_device("a@camp.ru", "dev-1")) << "only a waiting device is approved";
         EXPECT_FALSE(e.s().approve_device("a@camp.ru", "dev-9"));
         EXPECT_TRUE(e.s().approve_device("a@camp.ru", "dev-2"));
         // After approval, the device's next register binds it with the key sent in that call,
         // k2c, and the count of bound devices rises to 2.
         auto bound = e.s().register_device("a@camp.ru", "dev-2", "desktop", key_hash("k2c"), 103);
         EXPECT_EQ(bound.outcome, RegisterOutcome::bound);
         EXPECT_EQ(bound.devices, 2);
         EXPECT_TRUE(key_matches("k1", e.s().key_hashes("a@camp.ru")));
         EXPECT_TRUE(key_matches("k2c", e.s().key_hashes("a@camp.ru")));
         EXPECT_FALSE(key_matches("k2b", e.s().key_hashes("a@camp.ru")));
         // A bound device asking again gets no second key.
         EXPECT_EQ(e.s().register_device("a@camp.ru", "dev-2", "desktop", key_hash("k2d"), 104).outcome,
                   RegisterOutcome::already_bound);
         EXPECT_FALSE(key_matches("k2d", e.s().key_hashes("a@camp.ru")));
     }},
    {"RevokedDeviceLosesItsKeyAndCannotRejoinOnItsOwn",
     [](Env& e) {
         e.s().register_device("a@camp.ru", "dev-1", "desktop", key_hash("k1"), 100);
         // The second revoke of the same device returns false because nothing is left to revoke.
         EXPECT_TRUE(e.s().revoke_device("a@camp.ru", "dev-1"));
         EXPECT_FALSE(e.s().revoke_device("a@camp.ru", "dev-1"));
         EXPECT_TRUE(e.s().key_hashes("a@camp.ru").empty());
         EXPECT_EQ(e.s().register_device("a@camp.ru", "dev-1", "desktop", key_hash("k1b"), 101).outcome,
                   RegisterOutcome::pending)
             << "the account outlives its devices, so the e-mail is no longer new";
         // After revoke and re-register, dev-1 has a single entry and its status is pending.
         auto listed = e.s().devices("a@camp.ru");
         ASSERT_EQ(listed.size(), 1u);
         EXPECT_EQ(listed[0].status, "pending");
     }},
    {"TwoFirstRegistersAtOnceBindOnlyOneDevice",
     [](Env& e) {
         // Two threads register different devices of the same new account at once; only one of
         // them may take the first-device path.
         std::vector<RegisterOutcome> outcomes(2);
         std::thread a([&] { outcomes[0] = e.s().register_device("a@camp.ru", "dev-a", "desktop", key_hash("ka"), 1).outcome; });
         std::thread b([&] { outcomes[1] = e.s().register_device("a@camp.ru", "dev-b", "desktop", key_hash("kb"), 1).outcome; });
         a.join();
         b.join();
         // Each comparison is 0 or 1, so the sum counts bound outcomes; it must be exactly 1, and
         // only one key hash may be stored.
         EXPECT_EQ((outcomes[0] == RegisterOutcome::bound) + (outcomes[1] == RegisterOutcome::bound), 1);
         EXPECT_EQ(e.s().key_hashes("a@camp.ru").size(), 1u);
     }},
    {"EachKindSentReplacesOnlyThatKind",
     [](Env& e) {
         e.s().register_device("a@camp.ru", "dev-1", "desktop", key_hash("k1"), 1);
         // Three kinds are stored at once; the later calls name one kind each and must leave the
         // others as they were.
         e.s().replace_kinds("a@camp.ru", {{"settings", R"({"s":1})"}, {"waypoints", R"({"items":[1]})"},
                                           {"tracks", R"({"items":[1]})"}}, 10);
         e.s().replace_kinds("a@camp.ru", {{"tracks", R"({"items":[2,3]})"}}, 11);
         EXPECT_EQ(kind_text(e.s(), "a@camp.ru", "tracks"), R"({"items":[2,3]})");
         EXPECT_EQ(kind_text(e.s(), "a@camp.ru", "waypoints"), R"({"items":[1]})");
         EXPECT_EQ(kind_text(e.s(), "a@camp.ru", "settings"), R"({"s":1})");
         // An empty item list is still a value: it replaces the earlier items rather than leaving
         // them.
         e.s().replace_kinds("a@camp.ru", {{"waypoints", R"({"items":[]})"}}, 12);
         EXPECT_EQ(kind_text(e.s(), "a@camp.ru", "waypoints"), R"({"items":[]})");
     }},
    {"AccountsNeverSeeEachOthersData",
     [](Env& e) {
         // Both accounts use the device name dev-1, so device names must be kept per account.
         e.s().register_device("a@camp.ru", "dev-1", "desktop", key_hash("k1"), 1);
         e.s().register_device("b@camp.ru", "dev-1", "desktop", key_hash("k2"), 1);
         e.s().replace_kinds("a@camp.ru", {{"tracks", R"({"items":["a"]})"}}, 10);
         EXPECT_TRUE(e.s().read_kinds("b@camp.ru").empty());
         EXPECT_FALSE(key_matches("k1", e.s().key_hashes("b@camp.ru")));
     }},
    {"ConcurrentPushesOfOneAccountNeverMixKinds",
     [](Env& e) {
         e.s().register_device("a@camp.ru", "dev-1", "desktop", key_hash("k1"), 1);
         // Every push writes all five kinds with the same mark, so any read that sees two
         // different texts caught a half-applied push.
         const std::vector<std::string> kinds = {"settings", "waypoints", "tracks", "routes", "gpx"};
         auto push = [&](const std::string& mark) {
             std::vector<KindText> doc;
             for (const auto& k : kinds) doc.emplace_back(k, "\"" + mark + "\"");
             e.s().replace_kinds("a@camp.ru", doc, 1);
         };
         std::atomic<bool> done{false};
         std::atomic<int> mixed{0};
         // Reads while the writers run; every kind whose text differs from the first kind of the
         // same read adds one to mixed.
         std::thread reader([&] {
             while (!done) {
                 auto stored = e.s().read_kinds("a@camp.ru");
                 for (const auto& [k, text] : stored)
                     if (text != stored.front().second) ++mixed;
             }
         });
         // Two writers push 40 times each, with marks A0..A39 and B0..B39, racing on the same
         // account.
         std::thread a([&] { for (int i = 0; i < 40; ++i) push("A" + std::to_string(i)); });
         std::thread b([&] { for (int i = 0; i < 40; ++i) push("B" + std::to_string(i)); });
         a.join();
         b.join();
         done = true;
         reader.join();
         EXPECT_EQ(mixed, 0);
         // Once both writers finish, all five kinds are present and carry the same mark.
         auto stored = e.s().read_kinds("a@camp.ru");
         ASSERT_EQ(stored.size(), kinds.size());
         for (const auto& [k, text] : stored) EXPECT_EQ(text, stored.front().second) << k;
     }},
    {"RegisterAttemptsAreCountedPerClientWithinTheWindow",
     [](Env& e) {
         // The third argument is the earliest time still counted. At time 200 with a floor of 105,
         // the attempt at 100 drops out and those at 110 and 200 remain, giving 2. Another
         // client's count starts at 1 on its own.
         EXPECT_EQ(e.s().note_register_attempt("10.0.0.1", 100, 40), 1);
         EXPECT_EQ(e.s().note_register_attempt("10.0.0.1", 110, 50), 2);
         EXPECT_EQ(e.s().note_register_attempt("10.0.0.2", 110, 50), 1);
         EXPECT_EQ(e.s().note_register_attempt("10.0.0.1", 200, 105), 2) << "the attempt at 100 has left the window";
     }},
    {"DataAndSchemaSurviveReopeningAndANewerSchemaIsRefused",
     [](Env& e) {
         // A freshly created store reports a schema version of at least 1.
         int version = e.s().schema_version();
         EXPECT_GE(version, 1);
         e.s().register_device("a@camp.ru", "dev-1", "desktop", key_hash("k1"), 1);
         e.s().replace_kinds("a@camp.ru", {{"tracks", R"({"items":[7]})"}}, 10);
         // Reopening the same directory must keep the schema version, the bound key and the stored
         // kinds.
         e.reopen();
         EXPECT_EQ(e.s().schema_version(), version);
         EXPECT_TRUE(key_matches("k1", e.s().key_hashes("a@camp.ru")));
         EXPECT_EQ(kind_text(e.s(), "a@camp.ru", "tracks"), R"({"items":[7]})");
         // The store is closed before its file is marked newer, so the marking runs on a file that
         // no handle holds.
         e.store.reset();
         e.kind.pretend_newer_schema(e.dir);
         // Opening a file whose schema is newer than this program knows throws std::runtime_error
         // instead of opening it.
         EXPECT_THROW(e.kind.open(e.dir), std::runtime_error);
     }},
};

// The parameter is a pair of indexes: one into kStores and one into kCases.
class StoreCases : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(StoreCases, Holds) {
    const auto& kind = kStores[std::get<0>(GetParam())];
    const auto& c = kCases[std::get<1>(GetParam())];
    test::TempDir dir;
    // A fresh TempDir per test keeps each case's data apart from every other case and store.
    Env env{kind, dir.path(), kind.open(dir.path())};
    c.run(env);
}

INSTANTIATE_TEST_SUITE_P(Camp, StoreCases,
                         ::testing::Combine(::testing::Range<std::size_t>(0, kStores.size()),
                                            ::testing::Range<std::size_t>(0, kCases.size())),
                         [](const auto& info) {
                             // Test names join the store name and the case name, such as
                             // sqlite_TwoFirstRegistersAtOnceBindOnlyOneDevice.
                             return std::string(kStores[std::get<0>(info.param)].name) + "_" +
                                    kCases[std::get<1>(info.param)].name;
                         });

}  // namespace
}  // namespace oxd::camp
