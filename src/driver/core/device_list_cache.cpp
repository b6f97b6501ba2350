#include "driver/core/device_list_cache.h"

#include "driver/core/model_structs.h"

#include <cstring>

namespace driver {
namespace {

bool listed(const TzLine& line) {
    return line.Enabled && (line.LineType() == kLineTeral || line.LineType() == kLineModbus);
}

// The key: each member as a kind byte and its value (texts and byte lists
// with their length first); lists and their elements are bracketed. Member
// names are left out: they follow from the order, which is fixed. Two
// models give the same key only when every member sent has the same value.
// Numbers go by their bits: -0 and 0, or two NaNs, may build anew what was
// still exact, never the other way round.
//
// KeyOut writes the key; KeyCheck compares the model with a written key
// without writing anything, which is all a call costs while nothing changed.
template <class Sink>
class KeyWalk {
public:
    explicit KeyWalk(Sink& sink) : sink_(sink) {}
    void integer(std::string_view, std::int32_t v) { sink_.fixed('i', &v, sizeof v); }
    void boolean(std::string_view, bool v) { sink_.mark(v ? 'T' : 'F'); }
    void number(std::string_view, double v) { sink_.fixed('d', &v, sizeof v); }
    void text(std::string_view, std::string_view v) { sink_.sized('s', v.data(), v.size()); }
    void base64Text(std::string_view, std::string_view v) { sink_.sized('b', v.data(), v.size()); }
    void bytes(std::string_view, const std::vector<std::uint8_t>& v) { sink_.sized('y', v.data(), v.size()); }
    template <class Fill>
    void list(std::string_view, Fill&& fill) {
        sink_.mark('[');
        Items items{*this};
        fill(items);
        sink_.mark(']');
    }

private:
    struct Items {
        KeyWalk& walk;
        template <class Fill>
        void element(Fill&& fill) {
            walk.sink_.mark('{');
            fill(walk);
        }
    };

    Sink& sink_;
};

class KeyOut {
public:
    explicit KeyOut(std::string& key) : key_(key) {}
    void mark(char kind) { key_.push_back(kind); }
    void fixed(char kind, const void* p, std::size_t n) {
        key_.push_back(kind);
        key_.append(static_cast<const char*>(p), n);
    }
    void sized(char kind, const void* p, std::size_t n) {
        const auto length = static_cast<std::uint32_t>(n);
        fixed(kind, &length, sizeof length);
        key_.append(static_cast<const char*>(p), n);
    }

private:
    std::string& key_;
};

class KeyCheck {
public:
    explicit KeyCheck(const std::string& key) : at_(key.data()), end_(key.data() + key.size()) {}
    // True when the walk met exactly the key, to its end.
    bool same() const noexcept { return same_ && at_ == end_; }
    void mark(char kind) noexcept {
        if (same_ && at_ < end_ && *at_ == kind) ++at_;
        else same_ = false;
    }
    void fixed(char kind, const void* p, std::size_t n) noexcept {
        mark(kind);
        match(p, n);
    }
    void sized(char kind, const void* p, std::size_t n) noexcept {
        const auto length = static_cast<std::uint32_t>(n);
        fixed(kind, &length, sizeof length);
        match(p, n);
    }

private:
    void match(const void* p, std::size_t n) noexcept {
        if (same_ && static_cast<std::size_t>(end_ - at_) >= n && std::memcmp(at_, p, n) == 0) at_ += n;
        else same_ = false;
    }

    const char* at_;
    const char* end_;
    bool same_ = true;
};

template <class Sink>
void walkList(const std::vector<std::unique_ptr<TzLine>>& lines, Sink& sink) {
    KeyWalk<Sink> walk(sink);
    walk.list("Lines", [&lines](auto& items) {
        for (const auto& line : lines)
            if (listed(*line)) items.element([&line](auto& s) { visitLine(*line, s); });
    });
}

}  // namespace

std::shared_ptr<const xmlrpc::TRpcPreparedAnswer> DeviceListCache::answer(
    const std::vector<std::unique_ptr<TzLine>>& lines, bool updateMode) {
    KeyCheck check(key_);
    walkList(lines, check);
    if (!check.same()) {
        key_.clear();
        KeyOut out(key_);
        walkList(lines, out);
        ready_[0].reset();
        ready_[1].reset();
    }
    auto& ready = ready_[updateMode ? 1 : 0];
    if (ready) return ready;

    auto answer = std::make_shared<xmlrpc::TRpcStruct>();
    answer->Reserve(2);
    answer->AddItem("UpdateMode", updateMode);
    auto list = std::make_shared<xmlrpc::TRpcArray>();
    for (const auto& line : lines)
        if (listed(*line)) list->AddItem(lineStruct(*line));
    answer->AddItem("Lines", list);
    xmlrpc::TRpcFunction document;
    document.AddItem(answer);
    ready = xmlrpc::PrepareAnswer(document.ResponseXML());
    ++builds_;
    return ready;
}

}  // namespace driver
