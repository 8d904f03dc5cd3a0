/*
 * Runs one set of tests for saving, reading and removing the page's API key over two kinds of
 * store, picked by the test parameter. SetUp puts the chosen store into the context before the
 * page is built, so the test and the page work on the same object. The tests can then compare what
 * the page returns with what the store holds. A second fixture stays with the in-memory store,
 * because it needs that store's failing switch.
 */
#include "PageFixture.h"
#include "platform/KeychainStore.h"

#include <QUuid>

// The page's key members over both stores: the in-memory one and the real Secret Service
// (a throw-away keyring of scripts/with-keyring; skipped outside it, so a developer's own
// keyring is never touched).
namespace {

enum class Store { Memory, Keychain };

class KeyStoreTest : public PageFixture, public ::testing::WithParamInterface<Store> {
protected:
    // Stays null when SetUp skips; TearDown still runs then and checks for it.
    std::shared_ptr<KeyStore> store;

    void SetUp() override {
        PageFixture::SetUp();
        // The tests count on starting with no key stored.
        keys->entries.clear();
        if (GetParam() == Store::Keychain) {
            if (qEnvironmentVariableIsEmpty("QUILLET_IN_KEYRING_SESSION"))
                GTEST_SKIP() << "needs scripts/with-keyring";
            // A new namespace for each test keeps entries of earlier or parallel runs out of
            // sight.
            store = std::make_shared<KeychainStore>(QStringLiteral("QuilletTest-") +
                                                    QUuid::createUuid().toString(QUuid::WithoutBraces));
        } else {
            store = keys;
        }
        ctx.keyStore = store;
        makePage(false);
    }

    void TearDown() override {
        if (store) {
            try {
                // Several tests end with nothing stored, and KeychainStore throws on removing a
                // missing entry, so a UserError is expected here and dropped.
                runTask(store->remove(QStringLiteral("OpenAI"), QStringLiteral("default")));
            } catch (const UserError&) {
            }
        }
    }

    // Asks the store directly, past the page, so that a value remembered by the page could not
    // hide what is really stored.
    std::optional<QString> stored() {
        return runTask(store->read(QStringLiteral("OpenAI"), QStringLiteral("default")));
    }
    std::optional<QString> get() { return runTask(page->GetApiKeyFromVault()); }
    void save(const QString& key) { runTask(page->SaveApiKeyToVault(key)); }
};

TEST_P(KeyStoreTest, NoEntryReadsAsNull) {
    EXPECT_EQ(get(), std::nullopt);
    EXPECT_EQ(runTask(page->ApiKey()), std::nullopt);
}

TEST_P(KeyStoreTest, TwoSavesLeaveOneEntryWithTheNewerKey) {
    save(QStringLiteral("sk-first"));
    EXPECT_EQ(get(), std::optional<QString>(QStringLiteral("sk-first")));
    save(QStringLiteral("sk-second"));
    EXPECT_EQ(get(), std::optional<QString>(QStringLiteral("sk-second")));
    // One removal leaves nothing behind: there was a single entry.
    runTask(store->remove(QStringLiteral("OpenAI"), QStringLiteral("default")));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(get(), std::nullopt);
}

TEST_P(KeyStoreTest, BlankSaveRemovesAndStoresNothing) {
    // Covers a null string, an empty one and two made of whitespace. Each round stores a key
    // first, so the nullopt afterwards proves a removal and not just an empty start.
    for (const QString& blank : {QString(), QString(""), QStringLiteral("   "), QStringLiteral("\t\n ")}) {
        SCOPED_TRACE(blank.toStdString());
        save(QStringLiteral("sk-key"));
        ASSERT_EQ(get(), std::optional<QString>(QStringLiteral("sk-key")));
        save(blank);
        EXPECT_EQ(stored(), std::nullopt);
        EXPECT_EQ(get(), std::nullopt);
    }
    save(QStringLiteral("  ")); // nothing to remove: still no failure, still nothing stored
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_P(KeyStoreTest, NothingIsTrimmedOrCached) {
    // Blankness is tested on the whole text, but a key that is not blank keeps its spaces and tab
    // exactly.
    save(QStringLiteral("  sk-spaced \t"));
    EXPECT_EQ(get(), std::optional<QString>(QStringLiteral("  sk-spaced \t")));
    EXPECT_EQ(stored(), std::optional<QString>(QStringLiteral("  sk-spaced \t")));
    // A change behind the page's back is seen on the next read.
    runTask(store->add(QStringLiteral("OpenAI"), QStringLiteral("default"), QStringLiteral("sk-elsewhere")));
    EXPECT_EQ(runTask(page->ApiKey()), std::optional<QString>(QStringLiteral("sk-elsewhere")));
    save(QStringLiteral("sk-latest"));
    EXPECT_EQ(runTask(page->ApiKey()), std::optional<QString>(QStringLiteral("sk-latest")));
}

// The lambda supplies the last part of the test name, as in
// Stores/KeyStoreTest.NoEntryReadsAsNull/Memory.
INSTANTIATE_TEST_SUITE_P(Stores, KeyStoreTest, ::testing::Values(Store::Memory, Store::Keychain),
                         [](const auto& info) {
                             return info.param == Store::Memory ? "Memory" : "Keychain";
                         });

class KeyStoreFailureTest : public PageFixture {};

TEST_F(KeyStoreFailureTest, UnreadableStoreIsNoKeyAndAFailedAddReachesTheCaller) {
    makePage(false);
    // From here on the store's operations fail; the page was built while it still worked.
    keys->failing = true;
    // An unreadable store looks to the caller just like a store without a key.
    EXPECT_EQ(runTask(page->GetApiKeyFromVault()), std::nullopt);
    try {
        runTask(page->SaveApiKeyToVault(QStringLiteral("sk-key")));
        ADD_FAILURE() << "the save did not fail";
    } catch (const UserError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Хранилище ключей недоступно."));
    }
    runTask(page->SaveApiKeyToVault(QString())); // a blank save only removes, and that failure is ignored
}

} // namespace
