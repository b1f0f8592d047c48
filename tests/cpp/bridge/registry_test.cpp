/*
 * Checks bridge::Registry, which maps command names to handlers added with add or add_bytes and
 * marked Runs::OnReceiver or Runs::OnWorker. A Call carries a name and either JSON arguments or a
 * raw body with headers. run answers directly, while dispatch and dispatch_body hand the Reply to
 * a callback: at once for receiver commands, or later from the WorkerPool. The tests cover exact
 * names, argument decoding, JSON body limits, raw bodies, thread placement, how failures become
 * error text, lock poisoning and byte replies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "bridge/registry.h"
#include "core/command_error.h"
#include "core/guarded.h"
#include "support/temp_dir.h"

using namespace oxd;
using namespace oxd::bridge;

namespace {

// The promise makes the result the same whether the reply comes inside dispatch or later from a
// worker. p may be captured by reference because f.get() does not return until the callback has
// set it.
Reply dispatch_and_wait(const Registry& r, Call call) {
    std::promise<Reply> p;
    auto f = p.get_future();
    r.dispatch(std::move(call), [&p](Reply reply) { p.set_value(std::move(reply)); });
    return f.get();
}

class RegistryTest : public ::testing::Test {
protected:
    // Eight workers are more than the six blocking calls started in the slow-worker test, so a
    // thread remains free for the quick call.
    WorkerPool pool{8};
    Registry registry{pool};
};

}  // namespace

TEST_F(RegistryTest, NamesMatchExactlyAndUnknownNamesNeverRun) {
    int runs = 0;
    registry.add("save_state_atomic", Runs::OnReceiver, [&](const Call&) {
        ++runs;
        return Json(nullptr);
    });
    // Case changes, a trailing space, hyphens and the empty name all miss, and the error quotes
    // the name exactly as given.
    for (const char* name : {"Save_State_Atomic", "SAVE_STATE_ATOMIC", "save_state_atomic ", "save-state-atomic", ""}) {
        Reply reply = dispatch_and_wait(registry, Call(name, Json::object()));
        EXPECT_FALSE(reply.ok) << name;
        EXPECT_EQ(reply.error, std::string("Неизвестная команда: ") + name);
    }
    EXPECT_EQ(runs, 0);
    // The exact name still works, and runs counts only this call.
    EXPECT_TRUE(dispatch_and_wait(registry, Call("save_state_atomic", Json::object())).ok);
    EXPECT_EQ(runs, 1);
}

TEST_F(RegistryTest, ArgumentsAreDecodedBeforeTheCommandRuns) {
    bool ran = false;
    registry.add("open", Runs::OnReceiver, [&](const Call& c) {
        // ran is set only after all three accessors return. So any accessor that rejects its
        // argument leaves it false, and the reply carries that accessor's text.
        auto url = c.str("url");
        auto zoom = c.integer("zoom");
        auto keep = c.boolean("keep");
        ran = true;
        return Json{{"url", url}, {"zoom", zoom}, {"keep", keep}};
    });
    struct Case {
        Json args;
        std::string error;  // empty: success
    };
    const Case cases[] = {
        {{{"url", "a"}, {"zoom", 3}, {"keep", true}}, ""},
        {{{"zoom", 3}, {"keep", true}}, "Неверный аргумент «url» команды open: нет значения"},
        {{{"url", nullptr}, {"zoom", 3}, {"keep", true}}, "Неверный аргумент «url» команды open: нет значения"},
        {{{"url", 5}, {"zoom", 3}, {"keep", true}}, "Неверный аргумент «url» команды open: ожидается строка"},
        {{{"url", "a"}, {"zoom", 2.5}, {"keep", true}}, "Неверный аргумент «zoom» команды open: ожидается целое число"},
        {{{"url", "a"}, {"zoom", "3"}, {"keep", true}}, "Неверный аргумент «zoom» команды open: ожидается целое число"},
        {{{"url", "a"}, {"zoom", 3}, {"keep", 1}}, "Неверный аргумент «keep» команды open: ожидается логическое значение"},
    };
    for (const auto& c : cases) {
        ran = false;
        Reply reply = registry.run(Call("open", c.args));
        if (c.error.empty()) {
            EXPECT_TRUE(reply.ok) << c.args.dump();
            EXPECT_EQ(reply.value["zoom"], 3);
        } else {
            EXPECT_FALSE(reply.ok) << c.args.dump();
            EXPECT_EQ(reply.error, c.error);
            EXPECT_FALSE(ran) << "the command ran although its arguments were wrong";
        }
    }
}

TEST_F(RegistryTest, BodiesThatAreNoJsonObjectAreRefused) {
    // An empty or whitespace-only body stands for no arguments, that is, an empty object.
    EXPECT_EQ(Call::from_json_text("x", "").args(), Json::object());
    EXPECT_EQ(Call::from_json_text("x", " \n").args(), Json::object());
    // An array, a string, malformed text and null are all refused with the same text.
    for (const char* body : {"[1,2]", "\"text\"", "{broken", "null"}) {
        try {
            Call::from_json_text("x", body);
            ADD_FAILURE() << body;
        } catch (const CommandError& e) {
            EXPECT_STREQ(e.what(), "Неверные аргументы команды x: ожидается объект JSON");
        }
    }
}

// Arguments nested deep enough to overflow a recursive walk
// (tests/fixtures/hostile/make-json-docs.js) never reach the command.
TEST_F(RegistryTest, ArgumentsNestedPastTheBoundAreRefusedBeforeTheCommandRuns) {
    std::atomic<int> ran{0};
    // echo returns its arguments, so a document that got past the bound would come back whole.
    registry.add("echo", Runs::OnWorker, [&ran](const Call& c) {
        ++ran;
        return c.args();
    });
    auto run = [&](const std::string& body) {
        std::promise<Reply> p;
        auto f = p.get_future();
        registry.dispatch_body("echo", body, std::nullopt, [&p](Reply r) { p.set_value(std::move(r)); });
        Reply reply = f.get();
        if (reply.ok) reply.value.dump();  // as a door writes it out
        return reply;
    };
    const std::string deep = test::read_file(std::filesystem::path(OXD_HOSTILE_DIR) / "json" / "deep-arguments.json");
    // The outer object plus 63 arrays makes 64 levels, the most accepted. With 64 brackets there
    // are 65 levels, which is refused.
    const std::string bound = "{\"a\": " + std::string(63, '[') + std::string(63, ']') + "}";
    EXPECT_EQ(run(deep).error, "Неверные аргументы команды echo: документ JSON вложен глубже 64 уровней");
    EXPECT_EQ(run("{\"a\": " + std::string(64, '[') + std::string(64, ']') + "}").error,
              "Неверные аргументы команды echo: документ JSON вложен глубже 64 уровней");
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(run(bound).ok);
    EXPECT_EQ(ran, 1);
}

TEST_F(RegistryTest, RawBodiesReachTheCommandWithTheirHeaders) {
    registry.add("put", Runs::OnWorker, [](const Call& c) {
        // A handler tells a raw call from a JSON one by raw() being null, and refuses with its own
        // text.
        if (!c.raw()) throw CommandError("ожидается пакет тайлов");
        auto handle = c.raw()->header("x-ox-writer");
        // The unsigned char cast makes the first byte read back as 255 rather than a negative
        // number.
        return Json{{"bytes", c.raw()->bytes.size()}, {"writer", handle.value_or("")}, {"first", (unsigned char)c.raw()->bytes[0]}};
    });
    // The body holds a NUL, so the length 4 is passed; without it the string would end after the
    // first byte.
    std::string bytes("\xff\x00\x01\x02", 4);
    Reply raw = dispatch_and_wait(registry, Call::raw_body("put", RawBody{bytes, {{"x-ox-writer", "7"}}}));
    ASSERT_TRUE(raw.ok) << raw.error;
    EXPECT_EQ(raw.value["bytes"], 4);
    EXPECT_EQ(raw.value["writer"], "7");
    EXPECT_EQ(raw.value["first"], 255);

    // The same command called with JSON answers with its own message, not
    // with a decoding error.
    Reply json = dispatch_and_wait(registry, Call("put", Json{{"handle", 7}}));
    EXPECT_FALSE(json.ok);
    EXPECT_EQ(json.error, "ожидается пакет тайлов");
}

TEST_F(RegistryTest, ShortCommandsAnswerOnTheCallingThreadOthersOnWorkers) {
    // Each handler returns the hash of its thread's id, so the reply shows which thread ran it.
    registry.add("short", Runs::OnReceiver, [](const Call&) { return Json(std::hash<std::thread::id>{}(std::this_thread::get_id())); });
    registry.add("long", Runs::OnWorker, [](const Call&) { return Json(std::hash<std::thread::id>{}(std::this_thread::get_id())); });
    const auto here = std::hash<std::thread::id>{}(std::this_thread::get_id());
    bool answered_before_return = false;
    registry.dispatch(Call("short", {}), [&](Reply r) {
        answered_before_return = true;
        EXPECT_EQ(r.value.get<std::size_t>(), here);
    });
    // The flag is already set when dispatch returns, so a receiver command answers inside dispatch
    // on the calling thread.
    EXPECT_TRUE(answered_before_return);
    EXPECT_NE(dispatch_and_wait(registry, Call("long", {})).value.get<std::size_t>(), here);
}

TEST_F(RegistryTest, SlowWorkerCommandsDoNotBlockEachOther) {
    std::promise<void> release;
    auto released = release.get_future().share();
    // Each wait call blocks until release is set. released is a shared_future, so every copy can
    // wait on the same promise.
    registry.add("wait", Runs::OnWorker, [released](const Call&) {
        released.wait();
        return Json(nullptr);
    });
    registry.add("quick", Runs::OnWorker, [](const Call&) { return Json(1); });
    std::vector<std::future<Reply>> waiting;
    std::vector<std::shared_ptr<std::promise<Reply>>> promises;
    for (int i = 0; i < 6; ++i) {
        auto p = std::make_shared<std::promise<Reply>>();
        waiting.push_back(p->get_future());
        registry.dispatch(Call("wait", {}), [p](Reply r) { p->set_value(std::move(r)); });
    }
    // std::async lets wait_for give up after five seconds instead of hanging the test if quick is
    // stuck behind the waiters.
    auto quick = std::async(std::launch::async, [&] { return dispatch_and_wait(registry, Call("quick", {})); });
    ASSERT_EQ(quick.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The waiters are released only after quick answered, and all six must still finish
    // successfully.
    release.set_value();
    for (auto& f : waiting) EXPECT_TRUE(f.get().ok);
}

TEST_F(RegistryTest, UnexpectedFailuresBecomeOneGenericTextAndPoisonTheirLock) {
    // The text given to Guarded is what callers get once the lock is poisoned, as the last check
    // shows.
    Guarded<std::vector<int>> writers("writer lock");
    registry.add("break", Runs::OnReceiver, [&](const Call&) {
        return writers.with([](std::vector<int>& v) -> Json {
            v.push_back(1);
            // The vector is changed and then an ordinary exception leaves with() with the change
            // half done.
            throw std::runtime_error("half-done change");
        });
    });
    registry.add("use", Runs::OnReceiver, [&](const Call&) { return writers.with([](std::vector<int>& v) { return Json(v.size()); }); });
    registry.add("refuse", Runs::OnReceiver, [&](const Call&) {
        // A CommandError inside with() counts as a refusal: its text is passed through and the
        // lock stays usable.
        return writers.with([](std::vector<int>&) -> Json { throw CommandError("Неверный формат"); });
    });

    EXPECT_EQ(registry.run(Call("refuse", {})).error, "Неверный формат");
    EXPECT_TRUE(registry.run(Call("use", {})).ok) << "a refusal must not poison the lock";

    Reply broken = registry.run(Call("break", {}));
    EXPECT_FALSE(broken.ok);
    // The runtime_error's own text is not passed on; the reply carries kInternalError instead.
    EXPECT_EQ(broken.error, Registry::kInternalError);

    Reply after = registry.run(Call("use", {}));
    EXPECT_FALSE(after.ok);
    // Later users of the lock get its text instead of seeing the half-changed vector.
    EXPECT_EQ(after.error, "writer lock");
}

TEST_F(RegistryTest, ByteResultsTravelAsTheBytesThemselves) {
    // All four bytes, the NUL and those above 0x7f included, must come back unchanged in bytes,
    // with binary set.
    const std::string bytes("\x00\x7f\x80\xff", 4);
    registry.add_bytes("tile", Runs::OnWorker, [&](const Call&) { return bytes; });
    // A refusal in a byte command still arrives as ordinary error text.
    registry.add_bytes("missing", Runs::OnWorker, [](const Call&) -> std::string { throw CommandError("Нет файла"); });
    Reply tile = dispatch_and_wait(registry, Call("tile", {}));
    EXPECT_TRUE(tile.ok && tile.binary);
    EXPECT_EQ(tile.bytes, bytes);
    Reply missing = dispatch_and_wait(registry, Call("missing", {}));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "Нет файла");
}

// Half an emoji (a name cut short) reads as U+FFFD wherever it stands;
// complete pairs, other escapes and escaped backslashes stay as they are.
TEST_F(RegistryTest, LoneSurrogateEscapesReadAsReplacementCharacters) {
    registry.add("name", Runs::OnWorker, [](const Call& c) { return Json(c.str("name")); });
    const std::string fffd = "\xEF\xBF\xBD";
    // A lone high surrogate before a full pair becomes U+FFFD while the pair still decodes. Two
    // backslashes keep ud83d as literal text, and a third makes the escape real again.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"name":"Точка \ud83d"})", "Точка " + fffd},
        {R"({"name":"\ude00 конец"})", fffd + " конец"},
        {R"({"name":"\ud83d\ud83d\ude00"})", fffd + "\xF0\x9F\x98\x80"},
        {R"({"name":"\uD83D\uDE00 \u0041"})", "\xF0\x9F\x98\x80 A"},
        {R"({"name":"\\ud83d"})", "\\ud83d"},
        {R"({"name":"\\\ud83d"})", "\\" + fffd},
        {R"({"name":"x\ud83d)", ""},  // cut short: still no JSON
    };
    for (const auto& [body, expected] : cases) {
        std::promise<Reply> p;
        auto f = p.get_future();
        registry.dispatch_body("name", body, std::nullopt, [&p](Reply r) { p.set_value(std::move(r)); });
        Reply reply = f.get();
        if (expected.empty()) {
            EXPECT_EQ(reply.error, "Неверные аргументы команды name: ожидается объект JSON") << body;
        } else {
            EXPECT_TRUE(reply.ok) << body << ": " << reply.error;
            EXPECT_EQ(reply.value, expected) << body;
        }
    }
    // In a key as in a value.
    EXPECT_TRUE(Call::from_json_text("x", R"({"\udc00":1})").args().contains(fffd));
}

TEST(JsonText, StrayBytesFromFilesDoNotFailAReply) {
    // The 0xff byte is not valid UTF-8. json_text writes U+FFFD in its place instead of failing.
    Json value = {{"name", std::string("Солотча\xff")}};
    EXPECT_EQ(json_text(value), "{\"name\":\"Солотча\xEF\xBF\xBD\"}");
}
