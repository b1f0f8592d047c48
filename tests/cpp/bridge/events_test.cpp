/*
 * Checks EventHub delivery. Subscribers added with subscribe get every emit as a name and payload,
 * in one order shared by all subscribers even when two threads emit at once. Events raised by a
 * Registry command on a worker arrive in the order they were raised, and unsubscribe with the id
 * from subscribe stops further delivery.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/event_hub.h"
#include "bridge/registry.h"

using namespace oxd::bridge;

TEST(EventHub, EverySubscriberSeesTheEmissionOrder) {
    EventHub hub;
    std::vector<int> first, second;
    hub.subscribe([&](const std::string&, const Json& p) { first.push_back(p["n"].get<int>()); });
    hub.subscribe([&](const std::string&, const Json& p) { second.push_back(p["n"].get<int>()); });

    // A worker emitting its progress while another thread emits too: each
    // emitter's own events keep their order, and both subscribers agree.
    std::thread a([&] {
        for (int i = 0; i < 2000; ++i) hub.emit("offline-download-progress", {{"n", i}});
    });
    std::thread b([&] {
        for (int i = 10000; i < 12000; ++i) hub.emit("oxmaps-download", {{"n", i}});
    });
    a.join();
    b.join();

    // Both threads have joined, so all 4000 events are in. Equal vectors show that both
    // subscribers saw one common order.
    ASSERT_EQ(first.size(), 4000u);
    EXPECT_EQ(first, second);
    // Each thread's events are told apart by range (below 10000 or not), and each must follow the
    // previous one from its thread by exactly one.
    int last_a = -1, last_b = 9999;
    for (int n : first) {
        if (n < 10000) {
            EXPECT_EQ(n, last_a + 1);
            last_a = n;
        } else {
            EXPECT_EQ(n, last_b + 1);
            last_b = n;
        }
    }
}

TEST(EventHub, CommandsOnWorkersReportInOrder) {
    WorkerPool pool;
    Registry registry(pool);
    EventHub hub;
    std::mutex m;
    std::vector<std::string> seen;
    hub.subscribe([&](const std::string& name, const Json& p) {
        std::lock_guard lock(m);
        seen.push_back(name + ":" + std::to_string(p["done"].get<int>()));
    });
    registry.add("work", Runs::OnWorker, [&](const Call&) {
        for (int i = 1; i <= 3; ++i) hub.emit("update-progress", {{"done", i}});
        return Json(nullptr);
    });
    std::promise<void> finished;
    // The reply arrives through the callback from a worker, so the test waits on the promise
    // before reading seen. The mutex guards seen against the worker thread.
    registry.dispatch(Call("work", {}), [&](Reply) { finished.set_value(); });
    finished.get_future().wait();
    EXPECT_EQ(seen, (std::vector<std::string>{"update-progress:1", "update-progress:2", "update-progress:3"}));
}

TEST(EventHub, UnsubscribedSinksHearNothing) {
    EventHub hub;
    int heard = 0;
    int id = hub.subscribe([&](const std::string&, const Json&) { ++heard; });
    hub.emit("x", {});
    hub.unsubscribe(id);
    hub.emit("x", {});
    EXPECT_EQ(heard, 1);
}
