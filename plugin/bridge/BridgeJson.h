#pragma once

// JSON as the bridge speaks it, in both directions, without ever throwing.
//
// Outgoing: compact single-line text, keys in the order they were added
// ("t" first, as the companion's parsers and logs expect), numbers with at
// most 15 decimal places, and any invalid UTF-8 in a string (a session code
// read from a file, a host's track name) replaced rather than thrown on.
//
// Incoming: everything the companion sends is untrusted. The readers take a
// value of the expected type or the caller's default; a key of another type
// reads as missing, except a flag, which is converted (`truthOf`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ravelto::bridgejson {

using Message = nlohmann::ordered_json;

// Serialises `value` compactly. Never throws: invalid UTF-8 becomes U+FFFD,
// non-finite numbers become null.
std::string write(const Message& value);

// True when `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// The first JSON value in `payload` (leading white space skipped, anything
// after the first complete value ignored) when it is an object; nothing for
// an array, a scalar, empty text or text that does not parse.
std::optional<nlohmann::json> parseObject(std::string_view payload);

// Typed reads of one key of an object; the default when `object` is not an
// object, the key is missing, or (except for flags) its value has another
// type.
std::string textOr(const nlohmann::json& object, const char* key, std::string_view fallback = {});
// A flag as the plug-in framework's `var` converts a value to a bool, so a
// companion that writes 1 for true is understood: a boolean is itself; a
// number is true unless it is zero (`"replace":1` is true); text is true
// when it is "true" or "yes" in any case (white space around ignored), or
// starts with a whole number other than zero ("1", " +2x"; not "0x1");
// an object or an array is true, even empty; null is false. Nothing when
// `object` is not an object or has no such key.
std::optional<bool> truthOf(const nlohmann::json& object, const char* key);
// `truthOf`, or `fallback` when the key is missing.
bool boolOr(const nlohmann::json& object, const char* key, bool fallback = false);
// An integer, or a floating-point number cut towards zero; nothing for any
// other type and for numbers outside the 64-bit range.
std::optional<std::int64_t> integerOf(const nlohmann::json& object, const char* key);
// The member when present with the expected kind, else null.
const nlohmann::json* objectAt(const nlohmann::json& object, const char* key);
const nlohmann::json* arrayAt(const nlohmann::json& object, const char* key);

}  // namespace ravelto::bridgejson
