#include "xmlrpc/rpc_writer.h"

#include "platform/cp1251.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace xmlrpc {

namespace {

// The document grows in one string written through a cursor: a document
// is tens of thousands of short pieces (a large device list is megabytes),
// and appending each to a std::string costs a capacity check and a call
// apiece. Constant pieces are copied with their length known at compile
// time. The string's capacity is reserved at once from the expected size,
// but its length (which must be filled) grows a bounded step at a time, so
// a small document clears little and a large one is never copied to grow.
class Buffer {
public:
    explicit Buffer(std::size_t expected) {
        text_.reserve(expected);
        text_.resize(std::min<std::size_t>(text_.capacity(), 1024));
    }

    template <std::size_t N>
    void lit(const char (&piece)[N]) {
        put(piece, N - 1);
    }
    void add(std::string_view piece) { put(piece.data(), piece.size()); }
    void add(char c) {
        room(1);
        text_[used_++] = c;
    }
    // A stored (escaped) text as it goes on the wire: a CR as a reference,
    // since any XML reader takes a CR standing in a document for a LF. Texts
    // without one are copied whole.
    void stored(std::string_view text) {
        std::size_t from = 0;
        for (std::size_t at; (at = text.find('\r', from)) != std::string_view::npos; from = at + 1) {
            add(text.substr(from, at - from));
            lit("&#13;");
        }
        add(text.substr(from));
    }
    // The text as EscapeText stores it (and a CR as in stored()), written in
    // place.
    void escaped(std::string_view text) {
        std::size_t from = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::string_view entity;
            switch (text[i]) {
                case '\0': entity = ""; break;
                case '\r': entity = "&#13;"; break;
                case '&': entity = "&amp;"; break;
                case '<': entity = "&lt;"; break;
                case '>': entity = "&gt;"; break;
                case '"': entity = "&quot;"; break;
                case '\'': entity = "&apos;"; break;
                default: continue;
            }
            add(text.substr(from, i - from));
            add(entity);
            from = i + 1;
        }
        add(text.substr(from));
    }
    void integer(std::int32_t value) {
        constexpr std::size_t MaxDigits = 11;  // "-2147483648"
        room(MaxDigits);
        char* at = text_.data() + used_;
        used_ = used_ + static_cast<std::size_t>(std::to_chars(at, at + MaxDigits, value).ptr - at);
    }
    void number(double value) {
        room(MaxFormattedDouble);
        used_ += FormatDoubleTo(text_.data() + used_, value);
    }

    std::size_t size() const noexcept { return used_; }
    std::string take() {
        text_.resize(used_);
        // A small document written after a large one does not keep the
        // large one's room.
        if (text_.capacity() - used_ > 4096 && used_ < text_.capacity() / 2) text_.shrink_to_fit();
        return std::move(text_);
    }

private:
    static constexpr std::size_t Step = 64 * 1024;

    void put(const char* data, std::size_t n) {
        room(n);
        std::memcpy(text_.data() + used_, data, n);
        used_ += n;
    }
    void room(std::size_t n) {
        if (text_.size() - used_ >= n) return;
        // Within the capacity a step costs the clearing of the step only;
        // beyond it the string doubles as it would anyway.
        text_.resize(std::max(used_ + n, std::min(text_.size() * 2, text_.size() + Step)));
    }

    std::string text_;
    std::size_t used_ = 0;
};

// The size of the last document this thread wrote: the next one is most
// often of the same kind (the same device list polled again), so its
// buffer is taken at once instead of being doubled up to it.
thread_local std::size_t lastDocumentSize = 0;

class Writer {
public:
    Writer() : out(std::min<std::size_t>(lastDocumentSize + lastDocumentSize / 8, MaxSizeHint)) {}

    Buffer out;

    std::string take() {
        lastDocumentSize = out.size();
        return out.take();
    }

    void line(std::string_view text) {
        out.add(text);
        out.lit("\r\n");
    }

    void value(const TRpcCustomItem& item, int depth) {
        if (depth > MaxWriteDepth) throw EXmlRpcError("Value nesting too deep to write");
        switch (item.DataType()) {
            case TDataType::dtFloat:
                out.lit("<value><double>");
                out.number(item.AsFloat());
                out.lit("</double></value>");
                break;
            case TDataType::dtInteger:
                out.lit("<value><int>");
                out.integer(item.AsInteger());
                out.lit("</int></value>");
                break;
            case TDataType::dtString:
                out.lit("<value><string>");
                out.stored(item.AsRawString());
                out.lit("</string></value>");
                break;
            case TDataType::dtBoolean:
                out.add(item.AsBoolean() ? std::string_view("<value><boolean>1</boolean></value>")
                                         : std::string_view("<value><boolean>0</boolean></value>"));
                break;
            case TDataType::dtDateTime:
                scalar("dateTime.iso8601", FormatIso8601(item.AsDateTime()));
                break;
            case TDataType::dtBase64:
                out.lit("<value><base64>");
                out.add(item.AsBase64Raw());
                out.lit("</base64></value>");
                break;
            case TDataType::dtStruct: structValue(*item.AsStruct(), depth); break;
            case TDataType::dtArray: arrayValue(*item.AsArray(), depth); break;
            case TDataType::dtError: {
                // Only a result carries the code and text of a fault; a
                // copy sliced into a plain item has lost them.
                const auto* result = dynamic_cast<const TRpcResult*>(&item);
                if (!result) throw EXmlRpcError("unknown data type in the XML writer");
                faultStruct(result->ErrorCode(), result->ErrorMsg());
                break;
            }
            default: scalar("string", ""); break;
        }
    }

    void structValue(const TRpcStruct& s, int depth) {
        out.lit("<value><struct>\r\n");
        const int count = s.Count();
        for (int i = 0; i < count; ++i) {
            const TRpcStructItem& member = s.Items(i);
            out.lit("<member><name>");
            out.escaped(member.Name());
            out.lit("</name>");
            value(member, depth + 1);
            out.lit("</member>\r\n");
        }
        out.lit("</struct></value>");
    }

    void arrayValue(const TRpcCustomArray& a, int depth) {
        out.lit("<value><array><data>\r\n");
        const int count = a.Count();
        for (int i = 0; i < count; ++i) {
            value(a.Items(i), depth + 1);
            out.lit("\r\n");
        }
        out.lit("</data></array></value>");
    }

    void faultStruct(std::int32_t code, std::string_view message) {
        line("<value><struct>");
        out.lit("<member><name>faultCode</name>");
        out.lit("<value><int>");
        out.integer(code);
        out.lit("</int></value>");
        line("</member>");
        out.lit("<member><name>faultString</name>");
        out.lit("<value><string>");
        out.escaped(message);
        out.lit("</string></value>");
        line("</member>");
        out.lit("</struct></value>");
    }

    void params(const TRpcCustomArray& items) {
        line("<params>");
        for (int i = 0; i < items.Count(); ++i) {
            line("<param>");
            value(items.Items(i), 0);
            out.lit("\r\n");
            line("</param>");
        }
        line("</params>");
    }

private:
    // Beyond this the hint would keep an odd huge document's size for every
    // small one after it.
    static constexpr std::size_t MaxSizeHint = 16u * 1024u * 1024u;

    void scalar(std::string_view type, std::string_view text) {
        out.lit("<value><");
        out.add(type);
        out.add('>');
        out.add(text);
        out.lit("</");
        out.add(type);
        out.lit("></value>");
    }
};

}  // namespace

std::string WriteRequest(std::string_view methodName, const TRpcCustomArray& params) {
    Writer w;
    w.line(XmlProlog);
    w.line("<methodCall>");
    w.out.lit("<methodName>");
    w.out.escaped(methodName);
    w.line("</methodName>");
    w.params(params);
    w.line("</methodCall>");
    return w.take();
}

std::string WriteResponse(const TRpcCustomArray& values) {
    Writer w;
    w.line(XmlProlog);
    w.line("<methodResponse>");
    w.params(values);
    w.line("</methodResponse>");
    return w.take();
}

std::string WriteFault(std::int32_t code, std::string_view message) {
    Writer w;
    w.line(XmlProlog);
    w.line("<methodResponse>");
    w.line("<fault>");
    w.faultStruct(code, message);
    w.out.lit("\r\n");
    w.line("</fault>");
    w.line("</methodResponse>");
    return w.take();
}

std::string WriteValue(const TRpcCustomItem& item) {
    Writer w;
    w.value(item, 0);
    return w.take();
}

std::string WriteArrayValue(const TRpcCustomArray& array) {
    Writer w;
    w.arrayValue(array, 0);
    return w.take();
}

std::string WriteStructValue(const TRpcStruct& value) {
    Writer w;
    w.structValue(value, 0);
    return w.take();
}

std::string EncodeXmlForWire(std::string_view utf8Document) {
    std::string out;
    out.reserve(utf8Document.size());
    std::size_t pos = 0;
    while (pos < utf8Document.size()) {
        // ASCII stays as it is: copied a run at a time, the run found eight
        // bytes at a step.
        const std::size_t run = pos;
        while (pos + 8 <= utf8Document.size()) {
            std::uint64_t eight;
            std::memcpy(&eight, utf8Document.data() + pos, 8);
            if ((eight & 0x8080808080808080ull) != 0) break;
            pos += 8;
        }
        while (pos < utf8Document.size() && static_cast<unsigned char>(utf8Document[pos]) < 0x80) ++pos;
        out.append(utf8Document, run, pos - run);
        if (pos == utf8Document.size()) break;
        const std::optional<char32_t> ch = platform::cp1251::nextCodePoint(utf8Document, pos);
        if (!ch) {
            out += '?';
            continue;
        }
        if (const auto mapped = platform::cp1251::fromUnicode(*ch)) {
            out += static_cast<char>(*mapped);
        } else {
            out += "&#" + std::to_string(static_cast<std::uint32_t>(*ch)) + ";";
        }
    }
    return out;
}

}  // namespace xmlrpc
