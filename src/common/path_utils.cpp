/*
 * Normalises configured folder paths to forward slashes, joins relative paths onto a base, and
 * expands environment references. combine and withTrailingSlash both go through toSlashes first.
 * combine breaks both sides into non-empty parts with splitParts, resolves them as a stack and
 * rebuilds the string.
 */
#include "common/path_utils.h"

#include <algorithm>
#include <vector>

namespace common {

std::string toSlashes(std::string_view path) {
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::string withTrailingSlash(std::string_view path) {
    std::string s = toSlashes(path);
    if (!s.empty() && s.back() != '/') s.push_back('/');
    return s;
}

namespace {

std::vector<std::string> splitParts(std::string_view s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty parts are dropped, so "a//b/" gives {a, b}; the <= lets the text after the last slash
    // be taken.
    while (start <= s.size()) {
        const std::size_t end = std::min(s.find('/', start), s.size());
        if (end > start) parts.emplace_back(s.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::string combine(std::string_view baseIn, std::string_view relativeIn) {
    const std::string base = toSlashes(baseIn);
    std::string relative = toSlashes(relativeIn);
    if (relative.empty()) return base;
    if (relative.front() == '/') return relative;

    const bool endsWithSeparator = relative.back() == '/';
    std::vector<std::string> parts = splitParts(base);
    for (auto& part : splitParts(relative)) {
        if (part == ".") continue;
        if (part == "..") {
            // Above the root of an absolute base there is nothing to drop.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }

    std::string out;
    if (!base.empty() && base.front() == '/') out.push_back('/');
    for (const auto& part : parts) {
        out += part;
        out.push_back('/');
    }
    // The loop leaves a trailing "/", which is removed unless the relative ended in one. With no
    // parts the result is "/" for an absolute base and "" otherwise; for example, combine("a/b",
    // "./c/..") gives "a/b" and combine("a", "..") gives "".
    if (!endsWithSeparator && !parts.empty()) out.pop_back();
    return out;
}

std::optional<std::string> expandEnvironment(std::string_view value, const EnvironmentLookup& lookup,
                                             std::size_t limit) {
    std::string out;
    std::size_t i = 0;
    while (i < value.size()) {
        std::string name;
        std::size_t next;
        if (value[i] == '%') {
            const std::size_t close = value.find('%', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            if (close == i + 1) {  // "%%" is a literal percent sign
                out.push_back('%');
                i = close + 1;
                continue;
            }
            name = std::string(value.substr(i + 1, close - i - 1));
            next = close + 1;
        } else if (value[i] == '$' && i + 1 < value.size() && value[i + 1] == '{') {
            const std::size_t close = value.find('}', i + 2);
            if (close == std::string_view::npos || close == i + 2) return std::nullopt;
            name = std::string(value.substr(i + 2, close - i - 2));
            next = close + 1;
        } else {
            out.push_back(value[i]);
            ++i;
            // The limit is checked after every copied character and every expansion, so expanding
            // stops as soon as the result would exceed it.
            if (out.size() > limit) return std::nullopt;
            continue;
        }
        // An empty lookup fails every reference. An expanded value is never expanded again, so
        // "%A%" with A set to "%B%" yields "%B%".
        const auto v = lookup ? lookup(name) : std::nullopt;
        if (!v) return std::nullopt;
        out += *v;
        if (out.size() > limit) return std::nullopt;
        i = next;
    }
    return out;
}

}  // namespace common
