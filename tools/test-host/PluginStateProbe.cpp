/*
 * Recovers a SavedState from each of two opaque state blobs and reports the values that differ.
 * Each blob goes through find, which tries three readings in turn: the marker in the raw bytes,
 * base64 inside the framework's binary XML, and base64 runs in plain text. All three end in
 * decodeAt, so one decoder decides what counts as a state. Differences are listed only when both
 * blobs yielded one.
 */
#include "test-host/PluginStateProbe.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>
#include <optional>
#include <span>

#include "state/SavedState.h"

namespace ravelto::test_host {

namespace {

using ravelto::state::SavedState;

std::optional<SavedState> decodeAt(const void* data, std::size_t size) {
    static constexpr char kMarker[] = "RaveltoState";  // the tree's type, NUL included
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Adding on the left keeps the bound right for a blob shorter than the marker, where an
    // unsigned subtraction would wrap. With 20 bytes and the 13-byte marker, the last offset tried
    // is 7.
    for (std::size_t i = 0; i + sizeof kMarker <= size; ++i) {
        if (std::memcmp(bytes + i, kMarker, sizeof kMarker) != 0)
            continue;
        // The tree's length is not known here, so the decoder gets everything up to the end of the
        // blob.
        const auto decoded = ravelto::state::decodeSavedState(std::span(bytes + i, size - i));
        // A candidate that is readable but drew a note is passed over too, and the scan goes on to
        // the next marker.
        if (decoded.readable && decoded.notes.empty())
            return decoded.values;
    }
    return std::nullopt;
}

// Depth first, an element's attributes before its children; the first state that decodes wins.
std::optional<SavedState> searchXml(const juce::XmlElement& element) {
    for (int i = 0; i < element.getNumAttributes(); ++i) {
        juce::MemoryBlock block;
        if (block.fromBase64Encoding(element.getAttributeValue(i)))
            if (auto s = decodeAt(block.getData(), block.getSize()))
                return s;
    }
    if (element.isTextElement()) {
        juce::MemoryBlock block;
        if (block.fromBase64Encoding(element.getText().trim()))
            return decodeAt(block.getData(), block.getSize());
        return std::nullopt;
    }
    for (auto* child : element.getChildIterator())
        if (auto s = searchXml(*child))
            return s;
    return std::nullopt;
}

// The LV2 wrapper stores the plug-in's bytes as a text in the framework's
// own base64 form ("<size>.<characters>") inside the host's Turtle text.
std::optional<SavedState> searchText(const juce::MemoryBlock& blob) {
    const auto* text = static_cast<const char*>(blob.getData());
    const std::size_t size = blob.getSize();
    // JUCE's base64 alphabet has '.' and '+' beside letters and digits, and no '/' or '=' padding.
    auto isBase64 = [](char c) { return juce::CharacterFunctions::isLetterOrDigit(c) || c == '+' || c == '.'; };
    for (std::size_t i = 0; i < size; ++i) {
        // An encoding opens with its decimal size, so only a digit at the start of a run is tried:
        // in "412.abc" the 4 qualifies, the 1 and 2 do not.
        if (!juce::CharacterFunctions::isDigit(text[i]) || (i > 0 && isBase64(text[i - 1])))
            continue;
        std::size_t end = i;
        while (end < size && isBase64(text[end]))
            ++end;
        juce::MemoryBlock block;
        if (block.fromBase64Encoding(juce::String(text + i, end - i)))
            if (auto s = decodeAt(block.getData(), block.getSize()))
                return s;
        // The character at end is not base64 or lies past the blob, so the loop's own increment
        // may skip it.
        i = end;
    }
    return std::nullopt;
}

std::optional<SavedState> find(const juce::MemoryBlock& blob) {
    if (auto s = decodeAt(blob.getData(), blob.getSize()))
        return s;
    // Null unless the blob carries JUCE's binary XML header, in which case the text search below
    // takes over.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), int(blob.getSize())))
        if (auto s = searchXml(*xml))
            return s;
    return searchText(blob);
}

template <typename T>
void compare(juce::StringArray& out, const char* name, const T& a, const T& b) {
    if (!(a == b))
        out.add(juce::String(name) + ": " + juce::String(a) + " -> " + juce::String(b));
}

}  // namespace

PluginStateComparison comparePluginStates(const juce::MemoryBlock& original, const juce::MemoryBlock& restored) {
    PluginStateComparison result;
    const auto a = find(original);
    const auto b = find(restored);
    result.foundOriginal = a.has_value();
    result.foundRestored = b.has_value();
    // The found flags are already set and tell which blob failed. The differences stay empty here
    // as well, so an empty string means equal only when both flags are true.
    if (!a || !b)
        return result;
    juce::StringArray differences;
    compare(differences, "monitorLevel", double(a->monitorLevel), double(b->monitorLevel));
    compare(differences, "sessionCode", juce::String(a->sessionCode), juce::String(b->sessionCode));
    compare(differences, "trackName", juce::String(a->trackName), juce::String(b->trackName));
    compare(differences, "serverHost", juce::String(a->serverHost), juce::String(b->serverHost));
    compare(differences, "serverPort", a->serverPort, b->serverPort);
    compare(differences, "sessionFolder", juce::String(a->sessionFolder), juce::String(b->sessionFolder));
    compare(differences, "roleUser", a->roleUser, b->roleUser);
    compare(differences, "roleSource", a->roleSource, b->roleSource);
    compare(differences, "instanceUid", juce::String(a->instanceUid), juce::String(b->instanceUid));
    compare(differences, "subscribedSourceUid", juce::String(a->subscribedSourceUid),
            juce::String(b->subscribedSourceUid));
    compare(differences, "stemName", juce::String(a->stemName), juce::String(b->stemName));
    compare(differences, "masterRecord", int(a->masterRecord), int(b->masterRecord));
    result.differences = differences.joinIntoString(", ");
    // Slots stay out of the differences, so a changed slot alone leaves that string empty.
    result.originalSlot = a->receiveSlot;
    result.restoredSlot = b->receiveSlot;
    return result;
}

}  // namespace ravelto::test_host
