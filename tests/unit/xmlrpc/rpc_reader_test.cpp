/*
 * Checks the XML-RPC reader against documents written by TRpcFunction and the writer, and against
 * hand-written documents of the kinds peers send. The helpers call, param and response wrap
 * fragment text in a full methodCall or methodResponse after XmlProlog, so each case only spells
 * out the part under test. Round trips go through RequestXML and SetRequestXML, or ResponseXML and
 * ReadResponse. The table cases go through ReadRequest and describeValue, which turns each parsed
 * value into one comparable string. Further tests cover the wire encoding (EncodeXmlForWire,
 * DecodeXmlBody), the message text carried by EXmlRpcError, and the size limits in
 * TRpcReaderOptions.
 */
#include "xmlrpc/rpc_reader.h"
#include "xmlrpc/rpc_writer.h"

#include <gtest/gtest.h>

namespace {

using namespace xmlrpc;

// Builds a complete request for method M with the given text between the params tags, with CRLF
// after the prolog and at the end. With empty text it gives a call whose params element is empty,
// which the last value case expects to read as zero parameters.
std::string call(std::string_view params) {
    return std::string(XmlProlog) + "\r\n<methodCall><methodName>M</methodName><params>" +
           std::string(params) + "</params></methodCall>\r\n";
}

// Wraps one value text in param tags, so error cases stay short, e.g.
// call(param("<value>x</value>")).
std::string param(std::string_view value) { return "<param>" + std::string(value) + "</param>"; }

// Builds a methodResponse with exactly one param around the given value text, so ReadResponse sees
// a single result.
std::string response(std::string_view value) {
    return std::string(XmlProlog) + "\r\n<methodResponse><params><param>" + std::string(value) +
           "</param></params></methodResponse>\r\n";
}

// Sends one item of every kind out through RequestXML and back in through SetRequestXML, and
// checks that each returns equal. The items include edge values, all 256 byte values through
// base64, non-ASCII text, and empty arrays and structs nested in others.
TEST(RpcReader, EveryKindRoundTripsThroughTheDocument) {
    TRpcFunction sent;
    sent.SetObjectMethod("Echo");
    // Mixes markup characters, an already escaped entity, CR/LF and a trailing TAB. The writer
    // must escape each one, and the reader must neither resolve &lt; a second time nor trim
    // whitespace.
    const std::string tricky = "a<b>&c \"q\" 'a' &lt; \r\n line2 \t";
    sent.AddItem(tricky);
    sent.AddItem("");
    sent.AddItem(" ");  // written as one blank: reads back empty (the fix-up)
    // INT32_MIN has no positive counterpart in 32 bits, so it catches sign handling on both sides.
    sent.AddItem(std::numeric_limits<std::int32_t>::min());
    // 0.1 has no exact binary form, so reading back the identical double needs enough digits in
    // the written text.
    sent.AddItem(0.1);
    sent.AddItem(-1e-300);
    sent.AddItem(true);
    const TDateTime when = EncodeDateTime({2024, 1, 31, 7, 5, 9, 0});
    sent.AddItemDateTime(when);
    std::string bytes;
    // Covers every byte value from 0 to 255, including NUL and bytes that are not valid UTF-8,
    // which only the base64 kind can carry intact.
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    sent.AddItemBase64Str(bytes);
    auto inner = std::make_shared<TRpcStruct>();
    inner->AddItem("x", 1.25);
    auto list = std::make_shared<TRpcArray>();
    list->AddItem(inner);
    list->AddItem("Привет");
    list->AddItem(std::make_shared<TRpcArray>());
    auto outer = std::make_shared<TRpcStruct>();
    outer->AddItem("list", list);
    outer->AddItem("empty", std::make_shared<TRpcStruct>());
    outer->AddItem("faultCode", 3);  // a request struct stays a struct
    sent.AddItem(outer);

    TRpcFunction received;
    // Parses the written document into a fresh function. SetRequestXML fills the method name and
    // items, and it throws EXmlRpcError on a bad document, as the malformed-documents test shows.
    received.SetRequestXML(sent.RequestXML());
    EXPECT_EQ(received.ObjectMethod(), "Echo");
    // Ten items were added above. Item 2 was sent as a single blank and reads back empty, because
    // default reader options turn a lone blank string into an empty one.
    ASSERT_EQ(received.Count(), 10);
    EXPECT_EQ(received.Items(0).AsString(), tricky);
    EXPECT_EQ(received.Items(1).AsString(), "");
    EXPECT_EQ(received.Items(2).AsString(), "");
    EXPECT_EQ(received.Items(3).AsInteger(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(received.Items(4).AsFloat(), 0.1);
    EXPECT_EQ(received.Items(5).AsFloat(), -1e-300);
    EXPECT_TRUE(received.Items(6).AsBoolean());
    EXPECT_EQ(received.Items(7).AsDateTime(), when);
    EXPECT_EQ(received.Items(8).AsBase64Str(), bytes);
    // Struct keys come back in the order they were added, not in sorted order.
    const IRpcStruct s = received.Items(9).AsStruct();
    ASSERT_EQ(s->KeyList(), (std::vector<std::string>{"list", "empty", "faultCode"}));
    const IRpcArray a = s->Keys("list").AsArray();
    ASSERT_EQ(a->Count(), 3);
    // Looks up "X" although the key was written as "x", so this relies on Keys matching names
    // without regard to letter case.
    EXPECT_EQ(a->Items(0).AsStruct()->Keys("X").AsFloat(), 1.25);
    EXPECT_EQ(a->Items(1).AsString(), "Привет");
    EXPECT_EQ(a->Items(2).AsArray()->Count(), 0);
    EXPECT_EQ(s->Keys("empty").AsStruct()->Count(), 0);

    // Written again, the document is the same (but for the lone blank).
    sent.Items(2).SetAsString("");
    // Once the lone blank is made empty on the sending side, the received function must write byte
    // for byte the same document. Types, order, key names and escaping therefore all survive the
    // reading.
    EXPECT_EQ(received.RequestXML(), sent.RequestXML());
}

// ReadResponse gives only the first param value, so "second" is ignored. A fault becomes an error
// result with code and message, and an empty params element gives a result of type dtNone.
TEST(RpcReader, ResponsesGiveTheFirstValueOrAFault) {
    TRpcFunction ret;
    ret.AddItem(42);
    ret.AddItem("second");
    TRpcResult r = ReadResponse(ret.ResponseXML());
    EXPECT_EQ(r.AsInteger(), 42);

    // SetError turns the same function into a fault. The CR/LF inside the message must survive the
    // round trip unchanged.
    ret.SetError(1002, "Checksum MD5 error of client request \r\nShould be: a contains: b\r\n");
    r = ReadResponse(ret.ResponseXML());
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.ErrorCode(), 1002);
    EXPECT_EQ(r.ErrorMsg(), "Checksum MD5 error of client request \r\nShould be: a contains: b\r\n");

    // A struct with faultCode 5 and faultString "x" as a plain result value.
    r = ReadResponse(response(
        "<value><struct><member><name>faultCode</name><value><i4>5</i4></value></member>"
        "<member><name>faultString</name><value><string>x</string></value></member>"
        "</struct></value>"));
    // A struct holding faultCode and faultString, sent as an ordinary result, is also read as an
    // error. In the first test the same kind of struct stays a struct, because there it sits in a
    // request.
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.ErrorCode(), 5);
    EXPECT_EQ(r.ErrorMsg(), "x");

    // There is no CRLF after the prolog and params is self-closed, yet this is still a valid
    // response carrying no value.
    r = ReadResponse(std::string(XmlProlog) + "<methodResponse><params/></methodResponse>");
    EXPECT_EQ(r.DataType(), TDataType::dtNone);
}

// What one parameter document gives: the kinds and texts of the values.
struct ValueCase {
    // Label that SCOPED_TRACE shows when the case fails.
    const char* name;
    // Text that call() places between the params tags.
    const char* params;
    std::vector<std::string> strings;  // one per value; "int:5" etc. for others
};

// Flattens a parsed value so a whole request compares with one EXPECT_EQ. Strings stand as they
// are, and other kinds get a kind prefix. Structs list name=value; and arrays list value;,
// recursing into nested values, and any kind not listed gives "other". For example, an array
// holding the double 1.5 gives "array:double:1.5;".
std::string describeValue(const TRpcResult& v) {
    switch (v.DataType()) {
        case TDataType::dtString: return v.AsString();
        case TDataType::dtInteger: return "int:" + std::to_string(v.AsInteger());
        // Formatting through FormatDouble makes a value read from "1,5" and one read from "1.5"
        // both print as double:1.5.
        case TDataType::dtFloat: return "double:" + FormatDouble(v.AsFloat());
        case TDataType::dtBoolean: return v.AsBoolean() ? "bool:1" : "bool:0";
        case TDataType::dtStruct: {
            std::string text = "struct:";
            const IRpcStruct s = v.AsStruct();
            for (int i = 0; i < s->Count(); ++i) {
                TRpcResult member;
                // Items come back as TRpcCustomItem. Assigning through a base-class reference
                // copies the item into a TRpcResult, which describeValue can recurse on.
                static_cast<TRpcCustomItem&>(member) = s->Items(i);
                text += s->Items(i).Name() + "=" + describeValue(member) + ";";
            }
            return text;
        }
        case TDataType::dtArray: {
            std::string text = "array:";
            const IRpcArray a = v.AsArray();
            for (int i = 0; i < a->Count(); ++i) {
                TRpcResult element;
                static_cast<TRpcCustomItem&>(element) = a->Items(i);
                text += describeValue(element) + ";";
            }
            return text;
        }
        default: return "other";
    }
}

TEST(RpcReader, ValuesAsPeersWriteThem) {
    // The cases pin down these rules. One blank, [NULL], the </nil> and </NULL> forms and <nil/>
    // all read as the empty string, while two or more blanks stay. Untyped text keeps its
    // whitespace, but whitespace or referenced blanks around a typed child are dropped. Tag names
    // match in any case, and doubles take a comma or a point at any nesting level. Character
    // references are resolved except inside CDATA. A reference to NUL is removed, and malformed or
    // unknown references stay literal text.
    const ValueCase cases[] = {
        {"empty string and empty value", "<param><value><string></string></value></param>"
                                         "<param><value></value></param>",
         {"", ""}},
        {"one blank is the empty string", "<param><value><string> </string></value></param>"
                                          "<param><value> </value></param>",
         {"", ""}},
        {"two blanks are kept, later params do not shift",
         "<param><value><string>  </string></value></param>"
         "<param><value>   </value></param><param><value><int>7</int></value></param>",
         {"  ", "   ", "int:7"}},
        {"[NULL] is the empty string", "<param><value><string>[NULL]</string></value></param>",
         {""}},
        {"nil and null forms of old peers",
         "<param><value><string></nil></string></value></param>"
         "<param><value></NULL></value></param><param><value><nil/></value></param>",
         {"", "", ""}},
        {"a value without a type is a string with its whitespace",
         "<param><value>abc</value></param><param><value> a b </value></param>", {"abc", " a b "}},
        {"whitespace around a typed child is not a value",
         "<param>\r\n <value>\r\n  <int>5</int>\r\n </value>\r\n</param>", {"int:5"}},
        {"tags in any case", "<PARAM><Value><INT>1</INT></Value></PARAM>"
                             "<param><value><STRING>s</STRING></value></param>",
         {"int:1", "s"}},
        {"int, i4 and int4", "<param><value><int> 1 </int></value></param>"
                             "<param><value><i4>2</i4></value></param>"
                             "<param><value><int4>-3</int4></value></param>",
         {"int:1", "int:2", "int:-3"}},
        {"either decimal separator at any level",
         "<param><value><double>1.5</double></value></param>"
         "<param><value><double>1,5</double></value></param>"
         "<param><value><array><data><value><double>1,5</double></value></data></array></value>"
         "</param><param><value><struct><member><name>d</name><value><double> 1,5 </double>"
         "</value></member></struct></value></param>",
         {"double:1.5", "double:1.5", "array:double:1.5;", "struct:d=double:1.5;"}},
        {"booleans", "<param><value><boolean>true</boolean></value></param>"
                     "<param><value><boolean>FALSE</boolean></value></param>"
                     "<param><value><boolean>2</boolean></value></param>",
         {"bool:1", "bool:0", "bool:1"}},
        {"character references resolved",
         "<param><value><string>&#1040;&#x411; &lt;&amp;&gt; &quot;&apos;</string></value></param>",
         {"АБ <&> \"'"}},
        {"an unknown entity stays text", "<param><value>&bogus;</value></param>", {"&bogus;"}},
        {"a reference to NUL is removed, the rest of the text kept",
         "<param><value><string>a&#0;b</string></value></param>"
         "<param><value>&#x0;c&#00;</value></param>"
         "<param><value><struct><member><name>k&#0;ey</name><value>v</value></member></struct>"
         "</value></param>",
         {"ab", "c", "struct:key=v;"}},
        {"TAB, LF and CR as they stand and as references",
         "<param><value><string>a\tb\nc\rd</string></value></param>"
         "<param><value><string>&#9;&#10;&#13;&#x9;&#xA;&#xD;</string></value></param>",
         {"a\tb\nc\rd", "\t\n\r\t\n\r"}},
        {"a reference that is no number stays text",
         "<param><value>&#; &#x; &#12a; &#xG;</value></param>", {"&#; &#x; &#12a; &#xG;"}},
        {"CDATA keeps a reference as text",
         "<param><value><string><![CDATA[&#1;&amp;]]></string></value></param>", {"&#1;&amp;"}},
        {"a referenced blank beside a type is no text",
         "<param><value>&#32;<int>5</int>&#x20;</value></param>", {"int:5"}},
        {"CDATA is text", "<param><value><string><![CDATA[<b>]]></string></value></param>",
         {"<b>"}},
        {"int4 struct member", "<param><value><struct><member><name>n</name>"
                               "<value><int4>4</int4></value></member></struct></value></param>",
         {"struct:n=int:4;"}},
        {"nested struct keeps its member name",
         "<param><value><struct><member><name>outer</name><value><struct><member><name>in</name>"
         "<value>v</value></member></struct></value></member><member><name>after</name>"
         "<value><int>1</int></value></member></struct></value></param>",
         {"struct:outer=struct:in=v;;after=int:1;"}},
        {"array without data", "<param><value><array><value>a</value></array></value></param>",
         {"array:a;"}},
        {"no params at all", "", {}},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRpcRequest request;
        try {
            // ReadRequest throws EXmlRpcError on a bad document. Catching it here records the
            // message as a failure and lets the remaining cases still run.
            request = ReadRequest(call(c.params));
        } catch (const EXmlRpcError& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        std::vector<std::string> got;
        // Params holds the values in document order. No params gives an empty vector, which the
        // last case expects.
        for (const TRpcResult& v : request.Params) got.push_back(describeValue(v));
        EXPECT_EQ(got, c.strings);
    }
}

// FixEmptyStrings is on by default and makes a lone blank read as empty. With it off the blank is
// kept, and the </nil> form makes ReadResponse throw. Because the option rescues text that is
// otherwise not XML, its replacement must happen before the parse.
TEST(RpcReader, FixEmptyStringsIsAnOptionForResponses) {
    TRpcReaderOptions off;
    off.FixEmptyStrings = false;
    EXPECT_EQ(ReadResponse(response("<value><string> </string></value>"), off).AsString(), " ");
    EXPECT_EQ(ReadResponse(response("<value><string></string></value>"), off).AsString(), "");
    EXPECT_EQ(ReadResponse(response("<value><string> </string></value>")).AsString(), "");
    // Without the fix-up the </nil> form is not even XML.
    EXPECT_THROW(ReadResponse(response("<value><string></nil></string></value>"), off),
                 EXmlRpcError);
    // With default options the same </nil> text reads as the empty string.
    EXPECT_EQ(ReadResponse(response("<value><string></nil></string></value>")).AsString(), "");
}

// The written document is text. EncodeXmlForWire turns it into Windows-1251 bytes, so the UTF-8
// spelling must be absent on the wire and the single-byte spelling present. DecodeXmlBody turns
// the bytes back, and the method name, struct key and value must all return equal.
TEST(RpcReader, CyrillicTravelsAsWindows1251) {
    TRpcFunction sent;
    sent.SetObjectMethod("Сообщение");
    auto s = std::make_shared<TRpcStruct>();
    s->AddItem("Зона", "Пожарный шлейф №3 — «Норма» €");
    sent.AddItem(s);
    const std::string wire = EncodeXmlForWire(sent.RequestXML());
    EXPECT_NE(wire.find("\xCF\xEE\xE6\xE0\xF0\xED\xFB\xE9"), std::string::npos);  // Пожарный
    EXPECT_EQ(wire.find("Пожарный"), std::string::npos);

    const TRpcRequest got = ReadRequest(DecodeXmlBody(wire));
    EXPECT_EQ(got.MethodName, "Сообщение");
    EXPECT_EQ(got.Params.at(0).AsStruct()->Keys("Зона").AsString(), "Пожарный шлейф №3 — «Норма» €");
}

// DecodeXmlBody takes the source encoding from the prolog's encoding attribute. The name matches
// in any case, with either quote style and with blanks around '='. A UTF-8 byte order mark is
// dropped. Without a declaration, valid UTF-8 is kept and other bytes are read as Windows-1251,
// with or without a prolog. The prolog text itself stays as written. A declared encoding the bytes
// do not fit, or one the decoder does not know, throws.
TEST(RpcReader, BodyIsDecodedByTheDeclaredEncoding) {
    const std::string cyr1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";  // Привет
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;  // the decoded body; empty: an error
    };
    const std::string body = "<methodCall/>";
    const Case cases[] = {
        {"Windows-1251", "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>" + cyr1251,
         "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>Привет"},
        {"cp1251, single quotes", "<?xml version='1.0' encoding = 'CP1251'?>" + cyr1251,
         "<?xml version='1.0' encoding = 'CP1251'?>Привет"},
        {"UTF-8 declared", "<?xml version='1.0' encoding='utf-8'?>Привет",
         "<?xml version='1.0' encoding='utf-8'?>Привет"},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF<?xml version='1.0'?>Привет",
         "<?xml version='1.0'?>Привет"},
        {"undeclared valid UTF-8", "<?xml version='1.0'?>Привет", "<?xml version='1.0'?>Привет"},
        {"undeclared Windows-1251", "<?xml version='1.0'?>" + cyr1251,
         "<?xml version='1.0'?>Привет"},
        {"no prolog at all", cyr1251, "Привет"},
        {"ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?>\xE9", "<?xml version='1.0' encoding='ISO-8859-1'?>é"},
        {"invalid UTF-8 declared as UTF-8", "<?xml version='1.0' encoding='UTF-8'?>" + cyr1251, ""},
        {"unknown encoding", "<?xml version='1.0' encoding='koi8-r'?>" + body, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty expected text marks a case that must throw, so no case can expect an empty
        // decoded body.
        if (c.text.empty()) {
            EXPECT_THROW(DecodeXmlBody(c.bytes), EXmlRpcError);
        } else {
            EXPECT_EQ(DecodeXmlBody(c.bytes), c.text);
        }
    }
}

// Each document must raise EXmlRpcError with a message that contains the given fragment. The
// fragments therefore fix the wording of each refusal: parse errors, wrong root, scalars that do
// not parse, unknown or doubled types, text or elements where none belong, and missing struct
// parts. They also cover NUL, invalid UTF-8, C0 controls other than TAB, LF and CR (literal or
// referenced), surrogates, code points past U+10FFFF, and any DOCTYPE.
TEST(RpcReader, MalformedDocumentsAreRefusedWithAClearError) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // a part of the message
    };
    const Case cases[] = {
        {"empty", "", "XML parse error"},
        {"not XML", "hello", "XML parse error"},
        {"unclosed", call("<param><value><int>1</int></value>"), "XML parse error"},
        {"mismatched tags", call("<param><value><int>1</i4></value></param>"), "XML parse error"},
        {"wrong root", std::string(XmlProlog) + "<methodResponse/>", "Expected <methodCall>"},
        {"bad integer", call(param("<value><int>abc</int></value>")), "'abc' is not a valid integer value"},
        {"integer out of range", call(param("<value><i4>4294967296</i4></value>")),
         "is not a valid integer value"},
        {"bad double", call(param("<value><double>1.2.3</double></value>")),
         "'1.2.3' is not a valid floating point value"},
        {"bad date", call(param("<value><dateTime.iso8601>2024</dateTime.iso8601></value>")),
         "is not a valid date and time"},
        {"bad boolean", call(param("<value><boolean>maybe</boolean></value>")),
         "is not a valid boolean value"},
        {"unknown type", call(param("<value><i8>1</i8></value>")), "Unknown value type <i8>"},
        {"two types in a value", call(param("<value><int>1</int><int>2</int></value>")),
         "More than one type element"},
        {"text beside a type", call(param("<value>x<int>1</int></value>")), "Text beside <int>"},
        {"element inside a string", call(param("<value><string>a<b/></string></value>")),
         "Unexpected element <b> in <string>"},
        {"member without name",
         call(param("<value><struct><member><value>1</value></member></struct></value>")),
         "without <name>"},
        {"member without value",
         call(param("<value><struct><member><name>a</name></member></struct></value>")),
         "without <value>"},
        {"junk in struct", call(param("<value><struct><x/></struct></value>")),
         "Unexpected element <x> in <struct>"},
        {"param without value", call("<param></param>"), "A <param> without <value>"},
        {"two method names",
         std::string(XmlProlog) + "<methodCall><methodName>a</methodName><methodName>b</methodName>"
                                  "</methodCall>",
         "More than one <methodName>"},
        {"NUL character", call(param("<value>a")) + std::string(1, '\0') + "</value></param>",
         "NUL character"},
        {"invalid UTF-8", call(param("<value>\xFF</value>")), "not valid UTF-8"},
        // XML 1.0 allows no C0 control but TAB, LF and CR, not even as a
        // reference: an echo of one would be a document no peer accepts.
        {"control character as it stands", call(param("<value>a\x01" "b</value>")),
         "control character U+0001"},
        {"control character between elements", call("\x1B" + param("<value>a</value>")),
         "control character U+001B"},
        {"control character referenced in a string",
         call(param("<value><string>a&#1;b</string></value>")), "control character U+0001"},
        {"control character referenced in hex", call(param("<value>&#x1f;</value>")),
         "control character U+001F"},
        {"control character in a member name",
         call(param("<value><struct><member><name>&#8;</name><value>1</value></member></struct>"
                    "</value>")),
         "control character U+0008"},
        {"control character in the method name",
         std::string(XmlProlog) + "<methodCall><methodName>M&#127;&#11;</methodName></methodCall>",
         "control character U+000B"},
        {"surrogate reference", call(param("<value>&#xD800;</value>")), "not a character"},
        {"reference beyond Unicode", call(param("<value>&#1114112;</value>")), "beyond Unicode"},
        {"document type", "<!DOCTYPE x [<!ENTITY a \"b\">]><methodCall/>", "document type"},
    };
    // In the method-name case, &#127; is DEL and not a C0 control, so it passes. The error names
    // U+000B, the first character that is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // If ReadRequest returns at all, the case fails.
            ReadRequest(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const EXmlRpcError& e) {
            // The message is streamed so that a mismatch shows the whole text.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    TRpcFunction f;
    // SetRequestXML uses the same reader: an int element holding x makes it throw, even without a
    // prolog.
    EXPECT_THROW(f.SetRequestXML("<methodCall><params><param><value><int>x</int></value></param>"
                                 "</params></methodCall>"),
                 EXmlRpcError);

    // These responses must be refused: a fault struct without faultCode, a fault beside params, a
    // faultCode that is not an integer, and a methodCall root where a methodResponse is expected.
    const std::pair<const char*, std::string> responses[] = {
        {"fault without code",
         std::string(XmlProlog) + "<methodResponse><fault><value><struct></struct></value></fault>"
                                  "</methodResponse>"},
        {"fault and params", std::string(XmlProlog) +
                                 "<methodResponse><fault/><params/></methodResponse>"},
        {"fault code not an integer",
         std::string(XmlProlog) + "<methodResponse><fault><value><struct><member><name>faultCode"
                                  "</name><value>x</value></member></struct></value></fault>"
                                  "</methodResponse>"},
        {"request instead of response", call("")},
    };
    for (const auto& [name, text] : responses) {
        SCOPED_TRACE(name);
        EXPECT_THROW(ReadResponse(text), EXmlRpcError);
    }
}

// MaxBodyBytes bounds the text length, MaxDepth the element nesting and MaxElements the element
// count. Each limit is tripped with its own message, and DecodeXmlBody applies the size bound as
// well.
TEST(RpcReader, HostileSizesAreRefusedBeforeParsing) {
    TRpcReaderOptions small;
    small.MaxBodyBytes = 1500;
    small.MaxDepth = 20;
    small.MaxElements = 50;

    std::string deep;
    for (int i = 0; i < 10; ++i) deep += "<value><array><data>";
    deep += "<value>x</value>";
    for (int i = 0; i < 10; ++i) deep += "</data></array></value>";
    // methodCall, params and param, then ten rounds of value/array/data, then the inner value nest
    // 34 elements deep. That is over MaxDepth 20 but within the defaults.
    const std::string deepCall = call(param(deep));
    EXPECT_NO_THROW(ReadRequest(deepCall));  // within the default limits
    try {
        ReadRequest(deepCall, small);
        ADD_FAILURE() << "accepted";
    } catch (const EXmlRpcError& e) {
        EXPECT_NE(std::string(e.what()).find("nested deeper than 20"), std::string::npos) << e.what();
    }

    std::string many;
    // Twenty params of three elements each (param, value, int) make 60 elements, plus methodCall,
    // methodName and params: 63 in all, over MaxElements 50.
    for (int i = 0; i < 20; ++i) many += param("<value><int>1</int></value>");
    EXPECT_THROW(
        {
            try {
                ReadRequest(call(many), small);
            } catch (const EXmlRpcError& e) {
                EXPECT_NE(std::string(e.what()).find("more than 50 elements"), std::string::npos);
                // The message is checked inside, then the exception is rethrown so EXPECT_THROW
                // still sees its type.
                throw;
            }
        },
        EXmlRpcError);
    // Self-closing elements count as well, and do not nest.
    std::string flat;
    // Sixty self-closed siblings make 60 elements at a single depth, over MaxElements 50 while far
    // below MaxDepth 20.
    for (int i = 0; i < 60; ++i) flat += "<x/>";
    EXPECT_THROW(ReadRequest(call(param("<value>" + flat + "</value>")), small), EXmlRpcError);

    // About 2000 bytes of text plus the wrapper, over MaxBodyBytes 1500. Both ReadRequest and
    // DecodeXmlBody must refuse it.
    const std::string big = call(param("<value>" + std::string(2000, 'a') + "</value>"));
    EXPECT_THROW(ReadRequest(big, small), EXmlRpcError);
    EXPECT_THROW(DecodeXmlBody(big, small), EXmlRpcError);

    // A default-limited reader refuses a document nested 100000 deep
    // without touching the stack.
    std::string bomb;
    // Three hundred thousand open tags and no closing ones. The test only requires EXmlRpcError,
    // whichever limit is met first.
    for (int i = 0; i < 100'000; ++i) bomb += "<value><array><data>";
    EXPECT_THROW(ReadRequest(call(param(bomb))), EXmlRpcError);
}

}  // namespace
