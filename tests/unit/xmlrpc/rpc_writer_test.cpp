/*
 * Unit tests pin the XML-RPC writer's output byte for byte: the Windows-1251 prolog, CR LF after
 * element lines, escaping of values, struct keys and method names, and fault responses written as
 * a faultCode/faultString struct. Several cases write a document and read it back with ReadRequest
 * or ReadResponse to show the writer and reader agree. Edge cases cover a C locale with a decimal
 * comma, empty and fault items, a struct containing itself, and the conversion to Windows-1251
 * bytes done by EncodeXmlForWire.
 */
#include "xmlrpc/rpc_reader.h"
#include "xmlrpc/rpc_writer.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

using namespace xmlrpc;

TEST(RpcWriter, CallIsWrittenByteForByte) {
    TRpcFunction call;
    call.SetObjectMethod("SetTag");
    // Only the markup characters are escaped here; the Cyrillic text appears unchanged in the
    // expected document.
    call.AddItem("Дверь <1>");
    call.AddItem(-7);
    call.AddItem(1.5);
    call.AddItem(false);
    call.AddItemDateTime(EncodeDateTime({2024, 1, 31, 7, 5, 9, 0}));
    call.AddItemBase64Str("hi");
    auto s = std::make_shared<TRpcStruct>();
    s->AddItem("IP", "127.0.0.1");
    auto list = std::make_shared<TRpcArray>();
    list->AddItem(1);
    // An empty nested array still gets its data element with a CR LF inside, as the expected text
    // shows.
    list->AddItem(std::make_shared<TRpcArray>());
    s->AddItem("list", list);
    call.AddItem(s);

    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>\r\n"
        "<methodCall>\r\n"
        "<methodName>SetTag</methodName>\r\n"
        "<params>\r\n"
        "<param>\r\n<value><string>Дверь &lt;1&gt;</string></value>\r\n</param>\r\n"
        "<param>\r\n<value><int>-7</int></value>\r\n</param>\r\n"
        "<param>\r\n<value><double>1.5</double></value>\r\n</param>\r\n"
        "<param>\r\n<value><boolean>0</boolean></value>\r\n</param>\r\n"
        "<param>\r\n<value><dateTime.iso8601>20240131T07:05:09</dateTime.iso8601></value>\r\n"
        "</param>\r\n"
        "<param>\r\n<value><base64>aGk=</base64></value>\r\n</param>\r\n"
        "<param>\r\n"
        "<value><struct>\r\n"
        "<member><name>IP</name><value><string>127.0.0.1</string></value></member>\r\n"
        "<member><name>list</name><value><array><data>\r\n"
        "<value><int>1</int></value>\r\n"
        "<value><array><data>\r\n"
        "</data></array></value>\r\n"
        "</data></array></value></member>\r\n"
        "</struct></value>\r\n"
        "</param>\r\n"
        "</params>\r\n"
        "</methodCall>\r\n";
    EXPECT_EQ(call.RequestXML(), expected);
}

TEST(RpcWriter, ResponseWithSeveralValuesAndFaultAreWrittenByteForByte) {
    TRpcFunction ret;
    ret.AddItem(true);
    ret.AddItem("ok");
    EXPECT_EQ(ret.ResponseXML(),
              "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>\r\n"
              "<methodResponse>\r\n"
              "<params>\r\n"
              "<param>\r\n<value><boolean>1</boolean></value>\r\n</param>\r\n"
              "<param>\r\n<value><string>ok</string></value>\r\n</param>\r\n"
              "</params>\r\n"
              "</methodResponse>\r\n");

    const std::string fault =
        "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>\r\n"
        "<methodResponse>\r\n"
        "<fault>\r\n"
        "<value><struct>\r\n"
        "<member><name>faultCode</name><value><int>1000</int></value></member>\r\n"
        "<member><name>faultString</name><value><string>Requested method was not registered on "
        "the server: a&lt;b&gt;</string></value></member>\r\n"
        "</struct></value>\r\n"
        "</fault>\r\n"
        "</methodResponse>\r\n";
    ret.SetError(1000, "Requested method was not registered on the server: a<b>");
    EXPECT_EQ(ret.ResponseXML(), fault);
    // Once an error is set, ResponseXML and ErrorXML give the same fault document, with the
    // message escaped.
    EXPECT_EQ(ret.ErrorXML(), fault);
}

TEST(RpcWriter, ResponseWithoutValuesHasAnEmptyParamsBlock) {
    TRpcFunction ret;
    // With no values the params block is still written, empty, rather than left out.
    EXPECT_EQ(ret.ResponseXML(),
              "<?xml version=\"1.0\" encoding=\"Windows-1251\" ?>\r\n"
              "<methodResponse>\r\n<params>\r\n</params>\r\n</methodResponse>\r\n");
}

TEST(RpcWriter, DoublesUseAPointWhateverTheLocale) {
    // A C locale with a decimal comma must not leak into documents, nor
    // into reading them.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    // Tries two locales that use a decimal comma; when neither is installed the test is skipped,
    // not failed.
    if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    TRpcCustomItem item;
    item.SetAsFloat(1234.5);
    const std::string written = WriteValue(item);
    const double read = ParseDouble("1234.5");
    // The locale is restored before any check, so nothing later in the process runs with the comma
    // locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(written, "<value><double>1234.5</double></value>");
    EXPECT_EQ(read, 1234.5);
}

TEST(RpcWriter, KeysAndMethodNamesAreEscapedAndPlainOnesUnchanged) {
    TRpcFunction call;
    call.SetObjectMethod("a<b>&c");
    auto s = std::make_shared<TRpcStruct>();
    s->AddItem("plain_Key1", 1);
    s->AddItem("k<&>\"'", 2);
    call.AddItem(s);
    const std::string xml = call.RequestXML();
    // Method names and struct keys go through the same escaping as string values; plain text stays
    // as it is.
    EXPECT_NE(xml.find("<methodName>a&lt;b&gt;&amp;c</methodName>"), std::string::npos);
    EXPECT_NE(xml.find("<name>plain_Key1</name>"), std::string::npos);
    EXPECT_NE(xml.find("<name>k&lt;&amp;&gt;&quot;&apos;</name>"), std::string::npos);

    // Reading back unescapes names and keys to the original text and keeps key order.
    const TRpcRequest back = ReadRequest(xml);
    EXPECT_EQ(back.MethodName, "a<b>&c");
    EXPECT_EQ(back.Params.at(0).AsStruct()->KeyList(),
              (std::vector<std::string>{"plain_Key1", "k<&>\"'"}));
}

TEST(RpcWriter, TabLineFeedAndCarriageReturnComeBackAsTheyWere) {
    // A CR standing in a document is read as a LF by every XML reader: it
    // travels as a reference; TAB and LF travel as they are.
    TRpcFunction call;
    call.SetObjectMethod("Echo");
    call.AddItem(std::string("a\tb\nc\rd\r"));
    auto s = std::make_shared<TRpcStruct>();
    s->AddItem("k\r", std::string("plain"));
    call.AddItem(s);
    const std::string xml = call.RequestXML();
    // TAB and LF are written raw, CR as &#13;, in values and keys alike.
    EXPECT_NE(xml.find("<string>a\tb\nc&#13;d&#13;</string>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<name>k&#13;</name>"), std::string::npos) << xml;

    const TRpcRequest back = ReadRequest(xml);
    EXPECT_EQ(back.Params.at(0).AsString(), "a\tb\nc\rd\r");
    EXPECT_EQ(back.Params.at(1).AsStruct()->KeyList(), (std::vector<std::string>{"k\r"}));
}

TEST(RpcWriter, EmptyAndFaultItemsStillGiveReadableValues) {
    TRpcCustomItem none;
    // An item with no value is written as an empty string value.
    EXPECT_EQ(WriteValue(none), "<value><string></string></value>");
    TRpcResult fault;
    fault.SetError(7, "bad");
    // A fault result is written as a fault struct, and reading the response back recognises it as
    // a fault with the same code and text.
    const std::string document = std::string(XmlProlog) + "\r\n<methodResponse><params><param>" +
                                 WriteValue(fault) + "</param></params></methodResponse>\r\n";
    const TRpcResult back = ReadResponse(document);
    EXPECT_TRUE(back.IsError());
    EXPECT_EQ(back.ErrorCode(), 7);
    EXPECT_EQ(back.ErrorMsg(), "bad");
    // A fault copied into a plain list item has lost its code and text.
    TRpcFunction ret;
    ret.Add(fault);
    // WriteResponse refuses a list that holds such an item.
    EXPECT_THROW(WriteResponse(ret), EXmlRpcError);
}

TEST(RpcWriter, SelfContainingStructIsRefusedNotOverflowed) {
    auto s = std::make_shared<TRpcStruct>();
    s->AddItem("self", s);
    TRpcCustomItem item;
    item.SetAsStruct(s);
    // The writer finds the cycle and throws instead of recursing without end.
    EXPECT_THROW(WriteValue(item), EXmlRpcError);
    s->Clear();  // break the cycle so the struct is freed
}

TEST(RpcWriter, WireEncodingIsWindows1251WithReferencesForTheRest) {
    EXPECT_EQ(EncodeXmlForWire("<a>Привет €</a>"), "<a>\xCF\xF0\xE8\xE2\xE5\xF2 \x88</a>");
    // A character outside Windows-1251 becomes a decimal character reference: U+4E2D is 20013.
    EXPECT_EQ(EncodeXmlForWire("中"), "&#20013;");
    // A UTF-8 lead byte with nothing after it becomes '?'.
    EXPECT_EQ(EncodeXmlForWire("x\xC3"), "x?");
}

}  // namespace
