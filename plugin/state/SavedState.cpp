/*
 * Converts a SavedState to the bytes of a property tree and back. Decoding looks each property up
 * by name, so their order does not matter and a missing one leaves the default in place. Wrong
 * types, input that ends early and refused values are recorded as notes beside the values; only a
 * tree that cannot be read at all ends the decoding early.
 */
#include "state/SavedState.h"

#include <cmath>
#include <optional>

#include "state/StateTree.h"

namespace ravelto::state {
namespace {

// What a property is expected to hold. It decides only whether a note is written, not whether the
// value is used.
enum class Want { Number, Integer, Text };

const TreeValue* find(const Tree& tree, const char* name) {
    const TreeValue* found = nullptr;
    for (const auto& p : tree.properties)  // a repeated name: the last one wins, as in the framework
        if (p.name == name)
            found = &p.value;
    return found;
}

// Integer accepts a Bool but not a Double, and Number accepts both integer kinds but not a Bool. A
// port stored as a String therefore draws a note.
bool fits(const TreeValue& v, Want want) {
    using K = TreeValue::Kind;
    switch (want) {
        case Want::Number:
            return v.kind == K::Double || v.kind == K::Int || v.kind == K::Int64;
        case Want::Integer:
            return v.kind == K::Int || v.kind == K::Int64 || v.kind == K::Bool;
        case Want::Text:
            return v.kind == K::String;
    }
    return false;
}

// Reads one property; a value of another type is converted the framework's
// way and noted.
class PropertyReader {
public:
    // Both arguments are kept by reference, so the tree and the list of notes must outlive the
    // reader.
    PropertyReader(const Tree& t, std::vector<std::string>& n) : tree_(t), notes_(n) {}

    // Gives null for a missing property, without a note, and the caller then skips the assignment.
    // Otherwise the pointer leads into the tree and is valid only as long as the tree is.
    const TreeValue* get(const char* name, Want want) {
        const TreeValue* v = find(tree_, name);
        if (v != nullptr && !fits(*v, want))
            notes_.push_back(std::string("'") + name + "' is " + kindName(v->kind) + ", converted");
        return v;
    }

private:
    const Tree& tree_;
    std::vector<std::string>& notes_;
};

// The range leaves out the space, control characters and every byte of a non-ASCII UTF-8
// character. An empty text passes, so callers that need one filled in must check that themselves.
bool isPrintableAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

}  // namespace

std::vector<std::uint8_t> encodeSavedState(const SavedState& s) {
    Tree tree;
    tree.type = kStateType;
    // The names are the stored format and must match those decodeSavedState asks for: a name
    // changed on one side only would make that value fall back to its default without a note.
    auto add = [&](const char* name, TreeValue value) { tree.properties.push_back({name, std::move(value)}); };
    add("monitorLevel", TreeValue::ofDouble(double(s.monitorLevel)));
    add("sessionCode", TreeValue::ofString(s.sessionCode));
    add("trackName", TreeValue::ofString(s.trackName));
    add("serverHost", TreeValue::ofString(s.serverHost));
    add("serverPort", TreeValue::ofInt(s.serverPort));
    add("sessionFolder", TreeValue::ofString(s.sessionFolder));
    add("receiveSlot", TreeValue::ofInt(s.receiveSlot));
    add("roleUser", TreeValue::ofInt(s.roleUser));
    add("roleSource", TreeValue::ofInt(s.roleSource));
    add("instanceUid", TreeValue::ofString(s.instanceUid));
    add("subscribedSourceUid", TreeValue::ofString(s.subscribedSourceUid));
    add("stemName", TreeValue::ofString(s.stemName));
    add("masterRecord", TreeValue::ofInt(s.masterRecord ? 1 : 0));
    return writeTree(tree);
}

DecodedState decodeSavedState(std::span<const std::uint8_t> bytes) {
    DecodedState out;
    const TreeReading reading = readTree(bytes);
    if (!reading.valid)
        return out;
    out.readable = true;
    out.type = reading.tree.type;
    // Input cut short still counts as readable, so the properties read before the break are
    // restored.
    if (reading.cutShort)
        out.notes.push_back("the state ends early or is malformed after " +
                            std::to_string(reading.tree.properties.size()) + " of " +
                            std::to_string(reading.declaredProperties) + " properties; the rest take their defaults");

    PropertyReader read(reading.tree, out.notes);
    SavedState& s = out.values;

    if (const auto* v = read.get("monitorLevel", Want::Number)) {
        const double level = toDouble(*v);
        // The narrowed value needs its own check: 1e300 is finite as a double but lies beyond the
        // range of a float.
        const float narrowed = float(level);
        // A level that is not a finite, non-negative gain would silence or
        // blow up the monitor mix.
        if (std::isfinite(level) && std::isfinite(narrowed) && narrowed >= 0.0f)
            s.monitorLevel = narrowed;
        else
            out.notes.push_back("'monitorLevel' is not a usable gain, kept the default");
    }
    if (const auto* v = read.get("sessionCode", Want::Text))
        s.sessionCode = toText(*v);
    if (const auto* v = read.get("trackName", Want::Text))
        s.trackName = toText(*v);
    if (const auto* v = read.get("serverHost", Want::Text)) {
        std::string host = toText(*v);
        // The limit is in bytes, which equals characters here because only ASCII gets through.
        if (host.size() <= kMaxServerHostBytes && isPrintableAscii(host))
            s.serverHost = std::move(host);
        else
            out.notes.push_back("'serverHost' is not a host name, kept the default");
    }
    if (const auto* v = read.get("serverPort", Want::Integer)) {
        const std::int32_t port = toInt(*v);
        // Port 0 is refused along with negative numbers and those above 65535, and the note quotes
        // the number after conversion.
        if (port >= 1 && port <= 65535)
            s.serverPort = port;
        else
            out.notes.push_back("'serverPort' " + std::to_string(port) + " is not a port, kept the default");
    }
    if (const auto* v = read.get("sessionFolder", Want::Text))
        s.sessionFolder = toText(*v);
    if (const auto* v = read.get("receiveSlot", Want::Integer))
        s.receiveSlot = toInt(*v);
    // Role and source are passed on unchecked: planRestore turns an unknown role into Send and a
    // source other than 0 or 1 into 0.
    if (const auto* v = read.get("roleUser", Want::Integer))
        s.roleUser = toInt(*v);
    if (const auto* v = read.get("roleSource", Want::Integer))
        s.roleSource = toInt(*v);
    if (const auto* v = read.get("instanceUid", Want::Text)) {
        std::string uid = toText(*v);
        if (uid.size() <= kMaxInstanceUidBytes && isPrintableAscii(uid))
            s.instanceUid = std::move(uid);
        else
            out.notes.push_back("'instanceUid' is not an id, a fresh one is made");
    }
    if (const auto* v = read.get("subscribedSourceUid", Want::Text))
        s.subscribedSourceUid = toText(*v);
    if (const auto* v = read.get("stemName", Want::Text))
        s.stemName = toText(*v);
    // Only 1 counts as set, matching the 1 or 0 that encoding writes; a stored 2 reads as false.
    if (const auto* v = read.get("masterRecord", Want::Integer))
        s.masterRecord = toInt(*v) == 1;
    return out;
}

}  // namespace ravelto::state
