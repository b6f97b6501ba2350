#include "xmlrpc/rpc_writer.h"

#include "platform/cp1251.h"

namespace xmlrpc {

namespace {

constexpr std::string_view CrLf = "\r\n";

class Writer {
public:
    std::string out;

    void line(std::string_view text) {
        out += text;
        out += CrLf;
    }

    void value(const TRpcCustomItem& item, int depth) {
        if (depth > MaxWriteDepth) throw EXmlRpcError("Value nesting too deep to write");
        switch (item.DataType()) {
            case TDataType::dtFloat: scalar("double", FormatDouble(item.AsFloat())); break;
            case TDataType::dtInteger: scalar("int", std::to_string(item.AsInteger())); break;
            case TDataType::dtString: scalar("string", item.AsRawString()); break;
            case TDataType::dtBoolean: scalar("boolean", item.AsBoolean() ? "1" : "0"); break;
            case TDataType::dtDateTime:
                scalar("dateTime.iso8601", FormatIso8601(item.AsDateTime()));
                break;
            case TDataType::dtBase64: scalar("base64", item.AsBase64Raw()); break;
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
        out += "<value><struct>";
        out += CrLf;
        for (int i = 0; i < s.Count(); ++i) {
            const TRpcStructItem& member = s.Items(i);
            out += "<member><name>";
            out += EscapeText(member.Name());
            out += "</name>";
            value(member, depth + 1);
            out += "</member>";
            out += CrLf;
        }
        out += "</struct></value>";
    }

    void arrayValue(const TRpcCustomArray& a, int depth) {
        out += "<value><array><data>";
        out += CrLf;
        for (int i = 0; i < a.Count(); ++i) {
            value(a.Items(i), depth + 1);
            out += CrLf;
        }
        out += "</data></array></value>";
    }

    void faultStruct(std::int32_t code, std::string_view message) {
        line("<value><struct>");
        out += "<member><name>faultCode</name>";
        scalar("int", std::to_string(code));
        line("</member>");
        out += "<member><name>faultString</name>";
        scalar("string", EscapeText(message));
        line("</member>");
        out += "</struct></value>";
    }

    void params(const TRpcCustomArray& items) {
        line("<params>");
        for (int i = 0; i < items.Count(); ++i) {
            line("<param>");
            value(items.Items(i), 0);
            out += CrLf;
            line("</param>");
        }
        line("</params>");
    }

private:
    void scalar(std::string_view type, std::string_view text) {
        out += "<value><";
        out += type;
        out += '>';
        out += text;
        out += "</";
        out += type;
        out += "></value>";
    }
};

}  // namespace

std::string WriteRequest(std::string_view methodName, const TRpcCustomArray& params) {
    Writer w;
    w.line(XmlProlog);
    w.line("<methodCall>");
    w.line("<methodName>" + EscapeText(methodName) + "</methodName>");
    w.params(params);
    w.line("</methodCall>");
    return std::move(w.out);
}

std::string WriteResponse(const TRpcCustomArray& values) {
    Writer w;
    w.line(XmlProlog);
    w.line("<methodResponse>");
    w.params(values);
    w.line("</methodResponse>");
    return std::move(w.out);
}

std::string WriteFault(std::int32_t code, std::string_view message) {
    Writer w;
    w.line(XmlProlog);
    w.line("<methodResponse>");
    w.line("<fault>");
    w.faultStruct(code, message);
    w.out += CrLf;
    w.line("</fault>");
    w.line("</methodResponse>");
    return std::move(w.out);
}

std::string WriteValue(const TRpcCustomItem& item) {
    Writer w;
    w.value(item, 0);
    return std::move(w.out);
}

std::string WriteArrayValue(const TRpcCustomArray& array) {
    Writer w;
    w.arrayValue(array, 0);
    return std::move(w.out);
}

std::string WriteStructValue(const TRpcStruct& value) {
    Writer w;
    w.structValue(value, 0);
    return std::move(w.out);
}

std::string EncodeXmlForWire(std::string_view utf8Document) {
    std::string out;
    out.reserve(utf8Document.size());
    std::size_t pos = 0;
    while (pos < utf8Document.size()) {
        const auto byte = static_cast<unsigned char>(utf8Document[pos]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++pos;
            continue;
        }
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
