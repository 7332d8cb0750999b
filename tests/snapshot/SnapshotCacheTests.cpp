#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ComputerUseMacOS/observation/SnapshotCache.hpp"
#include "ComputerUseMacOS/observation/WindowTarget.hpp"
#include "ComputerUseMacOSCore/observation/ComputerSnapshotCachePolicy.hpp"

namespace corvane {
namespace {

const AppDescriptor notes{"Notes", "com.example.Notes", 321, {}};

// Snapshots made with the default window share all their window keys, so a test that needs
// separate ones passes its own number.
Snapshot snapshot(std::string id, uint32_t windowId = 4711) {
    Snapshot s;
    s.id = std::move(id);
    s.app = notes;
    s.windowId = windowId;
    return s;
}

Params params(std::initializer_list<std::pair<const std::string, JSONValue>> entries) { return Params(entries); }

/// Looks up with the window selectors taken from the params as plain numbers.
std::shared_ptr<const Snapshot> find(const SnapshotCache& cache, const Params& request) {
    // A missing key and a value that is not a number both come back as none, so neither acts as a
    // selector.
    auto number = [&](const char* key) -> std::optional<double> {
        auto found = request.find(key);
        if (found == request.end() || !found->second.asNumber()) return std::nullopt;
        return *found->second.asNumber();
    };
    auto app = request.find("app");
    const std::string* text = app == request.end() ? nullptr : app->second.asString();
    // The selectors go in as functions, which leaves it to lookup whether and when each one is
    // read.
    return cache.lookup(
        text ? *text : std::string(), snapshotNamespace(request),
        [&]() -> std::optional<uint32_t> {
            if (auto n = number("windowId")) return static_cast<uint32_t>(*n);
            return std::nullopt;
        },
        [&]() -> std::optional<int64_t> {
            if (auto n = number("windowIndex")) return static_cast<int64_t>(*n);
            return std::nullopt;
        });
}

TEST(SnapshotCache, DefaultNamespaceFindsTheSnapshotByEveryAliasAndWindowSelector) {
    SnapshotCache cache;
    // The odd spelling of the query checks that keys are stored in lower case; the loop then asks
    // in several other spellings.
    cache.remember("NoTeS", notes, snapshot("A"), "default", 0, 0);
    for (const char* app :
         {"notes", "NOTES", "NoTeS", "com.example.notes", "COM.EXAMPLE.NOTES", "pid:321", "PID:321"}) {
        SCOPED_TRACE(app);
        const JSONValue name = JSONValue::string(app);
        for (const Params& request :
             {params({{"app", name}}), params({{"app", name}, {"windowId", JSONValue::number(4711)}}),
              params({{"app", name}, {"windowIndex", JSONValue::number(0)}})}) {
            auto found = find(cache, request);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->id, "A");
        }
    }
    EXPECT_FALSE(find(cache, params({{"app", JSONValue::string("Other")}})));
    // The window number matches, yet without an application the lookup finds nothing. The same
    // holds when app is missing, as in the next check.
    EXPECT_FALSE(find(cache, params({{"app", JSONValue::string("")}, {"windowId", JSONValue::number(4711)}})));
    EXPECT_FALSE(find(cache, params({{"windowId", JSONValue::number(4711)}})));

    // The window keys hold no application: another application's request with that window index finds it.
    auto other = find(cache, params({{"app", JSONValue::string("Calendar")}, {"windowIndex", JSONValue::number(0)}}));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->id, "A");
    // Neither the application nor the index matches, which shows that the hit above came from the
    // window index alone.
    EXPECT_FALSE(find(cache, params({{"app", JSONValue::string("Calendar")}, {"windowIndex", JSONValue::number(1)}})));
}

TEST(SnapshotCache, KeysAreWrittenInOrderAndNamespacesStaySeparate) {
    SnapshotCache cache;
    const Params inSession = params({{"app", JSONValue::string("Notes")}, {"session", JSONValue::string("a")}});
    cache.remember("Notes", notes, snapshot("S"), snapshotNamespace(inSession), 2, 0);
    // Two window keys come first, then three keys for each alias: plain, with window number, with
    // window index. The aliases are the query, the name, the bundle identifier and the process, so
    // there are 2 + 4 * 3 = 14 keys. Query and name are both "notes" here, and the repeated block
    // stays in the list.
    const std::vector<std::string> expectedKeys = {
        "session:a:window-id:4711",
        "session:a:window-index:2",
        "session:a:notes",
        "session:a:notes#window:4711",
        "session:a:notes#windowindex:2",
        "session:a:notes",
        "session:a:notes#window:4711",
        "session:a:notes#windowindex:2",
        "session:a:com.example.notes",
        "session:a:com.example.notes#window:4711",
        "session:a:com.example.notes#windowindex:2",
        "session:a:pid:321",
        "session:a:pid:321#window:4711",
        "session:a:pid:321#windowindex:2",
    };
    ASSERT_EQ(cache.entries().size(), 1u);
    EXPECT_EQ(cache.entries()[0].keys, expectedKeys);

    EXPECT_TRUE(find(cache, inSession));
    // Another session, or none at all, must not see this snapshot, even for the same application.
    EXPECT_FALSE(find(cache, params({{"app", JSONValue::string("Notes")}, {"session", JSONValue::string("b")}})));
    EXPECT_FALSE(find(cache, params({{"app", JSONValue::string("Notes")}})));

    // A session that is not a string counts as absent: the worktree, else the default namespace.
    EXPECT_EQ(snapshotNamespace(params({{"session", JSONValue::number(1)}, {"worktree", JSONValue::string("W")}})),
              "worktree:W");
    EXPECT_EQ(snapshotNamespace(params({{"session", JSONValue::number(1)}})), "default");
    EXPECT_EQ(snapshotNamespace(params({{"session", JSONValue::string("")}})), "default");
    // Only the application's name is put in lower case; the suffix keeps its capital I.
    EXPECT_EQ(snapshotWindowIndexKey("My App", 3), "my app#windowIndex:3");

    SnapshotCache defaults;
    defaults.remember("Notes", notes, snapshot("D"), "default", 2, 0);
    const auto& keys = defaults.entries()[0].keys;
    // The default namespace writes each window key twice, bare and with its prefix, and the
    // application keys without a prefix. The suffix reads windowIndex here but windowindex under a
    // session, so the two spellings cannot be swapped.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7),
              (std::vector<std::string>{"window-id:4711", "default:window-id:4711", "window-index:2",
                                        "default:window-index:2", "notes", "notes#window:4711",
                                        "notes#windowIndex:2"}));
}

TEST(SnapshotCache, ThirtyThirdEntryAndExpiryPruneTheOldest) {
    SnapshotCache cache;
    const Params request = params({{"app", JSONValue::string("Notes")}});
    // The counter serves as id, window offset and time at once: entry "1" has window 1001 and was
    // made at 1 s. The 33rd call goes over the limit of 32 and pushes out entry "0".
    for (int i = 0; i < 33; ++i) cache.remember("Notes", notes, snapshot(std::to_string(i), 1000 + i), "default", {}, i);
    EXPECT_EQ(cache.entries().size(), 32u);
    EXPECT_EQ(cache.entries().front().snapshotId, "1");
    // Only entry "0" had window 1000, so its key must leave the map together with the entry.
    EXPECT_FALSE(cache.snapshots().count("window-id:1000"));
    EXPECT_TRUE(cache.snapshots().count("window-id:1001"));
    EXPECT_EQ(find(cache, request)->id, "32");  // shared keys belong to the newest

    // Entry "1" was made at 1 s: exactly 120 s later it stays, one more second and it goes.
    cache.prune(121);
    EXPECT_EQ(cache.entries().front().snapshotId, "1");
    cache.prune(122);
    EXPECT_EQ(cache.entries().front().snapshotId, "2");
    // Either limit is enough on its own: 33 entries are too many even at age 0. Exactly 32 entries
    // and exactly 120 s are both still allowed.
    EXPECT_TRUE(ComputerSnapshotCachePolicy::shouldPrune(33, 0, 0));
    EXPECT_FALSE(ComputerSnapshotCachePolicy::shouldPrune(32, 0, 120));
}

TEST(SnapshotCache, ReobservingReplacesSharedKeysAndPruningTheOldEntryKeepsTheNew) {
    SnapshotCache cache;
    const Params request = params({{"app", JSONValue::string("Notes")}});
    cache.remember("Notes", notes, snapshot("old"), "default", {}, 0);
    // Same application and window, so the keys of the first entry now lead to this snapshot while
    // both entries still list them.
    cache.remember("Notes", notes, snapshot("new"), "default", {}, 100);
    EXPECT_EQ(find(cache, request)->id, "new");
    // The ages are 121 s and 21 s. Erasing the old entry's keys by name alone would make the new
    // snapshot impossible to find.
    cache.prune(121);  // the old entry expires; its keys now hold the new snapshot and stay
    ASSERT_EQ(cache.entries().size(), 1u);
    EXPECT_EQ(find(cache, request)->id, "new");
    // An unknown application leaves just the window key to match, so this shows that the window
    // keys survived too.
    EXPECT_EQ(find(cache, params({{"app", JSONValue::string("x")}, {"windowId", JSONValue::number(4711)}}))->id,
              "new");
}

TEST(SnapshotCache, ASnapshotNoKeyHoldsIsForgottenAtOnce) {
    SnapshotCache cache;
    for (int i = 0; i < 100; ++i) cache.remember("Notes", notes, snapshot(std::to_string(i)), "session:a", {}, i);
    ASSERT_EQ(cache.entries().size(), 1u) << "re-observing one window takes one entry, not the namespace's share";
    EXPECT_EQ(cache.entries().front().snapshotId, "99");
}

TEST(SnapshotCache, OneNamespaceNeverEvictsAnothersLatestSnapshotOfAWindow) {
    using Policy = ComputerSnapshotCachePolicy;
    SnapshotCache cache;
    auto latest = [&](const std::string& session, uint32_t window) {
        return find(cache, params({{"app", JSONValue::string("Notes")},
                                   {"session", JSONValue::string(session)},
                                   {"windowId", JSONValue::number(window)}}));
    };
    // 64 agents: a quiet one, and 63 that each observe twice their share of windows.
    cache.remember("Notes", notes, snapshot("quiet", 1), "session:quiet", {}, 0);
    for (int agent = 0; agent < 63; ++agent) {
        for (int window = 0; window < 2 * static_cast<int>(Policy::maxEntriesPerNamespace); ++window) {
            cache.remember("Notes", notes, snapshot(std::to_string(agent) + "/" + std::to_string(window), 100 + window),
                           "session:" + std::to_string(agent), {}, 1);
        }
        ASSERT_TRUE(latest("quiet", 1)) << "after agent " << agent;
        const auto own = latest(std::to_string(agent), 100 + 2 * Policy::maxEntriesPerNamespace - 1);
        ASSERT_TRUE(own);
        EXPECT_FALSE(latest(std::to_string(agent), 100)) << "an agent's own oldest goes first";
    }
    EXPECT_LE(cache.entries().size(), Policy::maxTotalEntries);
    EXPECT_EQ(latest("quiet", 1)->id, "quiet");
    for (int agent = 0; agent < 63; ++agent) {
        EXPECT_TRUE(latest(std::to_string(agent), 100 + 2 * Policy::maxEntriesPerNamespace - 1)) << agent;
    }
}

TEST(SnapshotCache, TheWholeCacheIsBoundedByBytes) {
    using Policy = ComputerSnapshotCachePolicy;
    SnapshotCache cache;
    Snapshot small = snapshot("small", 1);
    cache.remember("Notes", notes, small, "session:small", {}, 0);
    Snapshot big = snapshot("", 0);
    big.treeText.assign(8 << 20, 'x');
    for (int i = 0; i < 40; ++i) {
        big.id = "big" + std::to_string(i);
        big.windowId = static_cast<uint32_t>(100 + i);
        cache.remember("Notes", notes, big, "session:big" + std::to_string(i % 4), {}, 0);
        ASSERT_LE(cache.bytes(), Policy::maxTotalBytes);
    }
    EXPECT_TRUE(find(cache, params({{"app", JSONValue::string("Notes")}, {"session", JSONValue::string("small")}})));
    EXPECT_GT(cache.bytes(), Policy::maxTotalBytes / 2) << "the budget is used, not thrown away";
}

TEST(SnapshotCache, NamespacesAreBoundedInLength) {
    const std::string longest(maxSnapshotNamespaceBytes, 's');
    EXPECT_EQ(snapshotNamespace(params({{"session", JSONValue::string(longest)}})), "session:" + longest);
    for (const char* key : {"session", "worktree"}) {
        try {
            snapshotNamespace(params({{key, JSONValue::string(std::string(1 << 20, 's'))}}));
            ADD_FAILURE() << "a 1 MB " << key << " was taken";
        } catch (const ProviderError& error) {
            EXPECT_EQ(error, ProviderError::coded("invalid_argument", std::string(key) + " must be at most 4096 bytes"));
        }
    }
}

}  // namespace
}  // namespace corvane
