/*
 * Checks that a fixed-capacity text cell stores and hands out text cut only between whole
 * characters. The single-threaded tests compare stored bytes, write results and version steps
 * against literal expectations. The threaded test lets a setting and a trying writer compete while
 * two readers compare each text they get with the cut forms of a fixed list.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "realtime/FixedTextCell.h"
#include "realtime/Utf8Prefix.h"

using ravelto::realtime::FixedTextCell;
using ravelto::realtime::TextWrite;
using ravelto::realtime::utf8PrefixLength;

// Cuts into an eight-byte cell: at the capacity, or before the character
// that would not fit whole.
TEST(FixedTextCell, LongTextIsCutAtAWholeCharacterAndSaysSo) {
    struct Case {
        const char* name;
        std::string text;
        std::string stored;
        TextWrite result;
    };
    // In the not UTF-8 case the cut steps from 8 back to 5, still finds a continuation byte, and
    // returns to 8. The embedded zero needs an explicit length, since a plain literal would end at
    // the zero.
    const std::vector<Case> cases = {
        {"empty", "", "", TextWrite::Whole},
        {"short", "abc", "abc", TextWrite::Whole},
        {"exact fit", "abcdefgh", "abcdefgh", TextWrite::Whole},
        {"one over", "abcdefghi", "abcdefgh", TextWrite::Cut},
        {"two-byte character across the end", "abcdefg\xC3\xA9", "abcdefg", TextWrite::Cut},
        {"three-byte character across the end", "abcdef\xE2\x82\xAC", "abcdef", TextWrite::Cut},
        {"four-byte character across the end", "abcde\xF0\x9F\x8E\xB5", "abcde", TextWrite::Cut},
        {"four-byte character ending at the capacity", "abcd\xF0\x9F\x8E\xB5", "abcd\xF0\x9F\x8E\xB5",
         TextWrite::Whole},
        {"character right after the capacity", "abcdefgh\xC3\xA9", "abcdefgh", TextWrite::Cut},
        {"not UTF-8: cut at the capacity", std::string(12, '\x80'), std::string(8, '\x80'), TextWrite::Cut},
        {"embedded zero kept", std::string("a\0b", 3), std::string("a\0b", 3), TextWrite::Whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The initial text fills all eight bytes, so anything left over from it would show after a
        // shorter write.
        FixedTextCell<8> cell("previous");
        EXPECT_EQ(cell.set(c.text), c.result);
        EXPECT_EQ(cell.get(), c.stored);
        EXPECT_EQ(utf8PrefixLength(c.text, 8), c.stored.size());
    }
}

TEST(FixedTextCell, StartsWithItsInitialTextAndCopiesIntoSmallerBuffers) {
    FixedTextCell<16> cell("Track \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(cell.get(), "Track \xC3\xA9t\xC3\xA9");
    char out[7];
    std::size_t length = 0;
    ASSERT_TRUE(cell.tryCopy(out, sizeof out, length));
    EXPECT_EQ(std::string(out, length), "Track ");  // the é across bytes 6 and 7 is left out
    const std::uint64_t before = cell.version();
    EXPECT_EQ(cell.trySet("Bass"), TextWrite::Whole);
    EXPECT_EQ(cell.version(), before + 1);
    ASSERT_TRUE(cell.tryCopy(out, sizeof out, length));
    EXPECT_EQ(std::string(out, length), "Bass");
}

// A writer on one thread, a second writer that only tries, and two readers:
// every text read is one that was written (after its cut), never a mix of
// two, whichever way it is read.
TEST(FixedTextCellThreaded, ReadersOnlyEverSeeWholeTexts) {
    constexpr int kWrites = 50000;
    const std::vector<std::string> written = {
        "", "a", std::string(17, 'b'), std::string(32, 'c'), std::string(40, 'd'), "\xE2\x82\xAC\xE2\x82\xAC"};
    FixedTextCell<32> cell;
    // The 40-byte text can only be read back as 32 bytes, so each candidate is cut to the capacity
    // before comparing.
    auto isWhole = [&](const std::string& text) {
        for (const std::string& w : written) {
            if (text == w.substr(0, utf8PrefixLength(w, 32)))
                return true;
        }
        return false;
    };
    std::atomic<bool> done{false};
    std::thread getter([&] {
        while (!done.load(std::memory_order_acquire)) {
            const std::string text = cell.get();
            // A failed ASSERT returns from this lambda only: the reader ends while the writers
            // carry on.
            ASSERT_TRUE(isWhole(text)) << text;
        }
    });
    std::thread copier([&] {
        char out[32];
        while (!done.load(std::memory_order_acquire)) {
            std::size_t length = 0;
            // The buffer counts only after a successful copy, so a refused one is simply tried
            // again.
            if (!cell.tryCopy(out, sizeof out, length))
                continue;
            ASSERT_TRUE(isWhole(std::string(out, length)));
        }
    });
    std::thread trier([&] {
        for (int i = 0; i < kWrites && !done.load(std::memory_order_acquire); ++i)
            cell.trySet(written[std::size_t(i) % written.size()]);
    });
    for (int i = 0; i < kWrites; ++i) {
        // Seven and the six texts share no factor, so every text gets its turn.
        const std::string& text = written[std::size_t(i * 7) % written.size()];
        // Unlike trySet, whose result the other writer ignores, set must get through despite the
        // competition.
        EXPECT_NE(cell.set(text), TextWrite::Refused);
    }
    // Both readers loop until this flag is set, so joining them before it would hang.
    done.store(true, std::memory_order_release);
    trier.join();
    getter.join();
    copier.join();
    // Either writer may have been last, so any whole text is accepted.
    EXPECT_TRUE(isWhole(cell.get()));
}
