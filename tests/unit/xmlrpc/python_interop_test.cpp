// Documents written by Python's standard xmlrpc.client, a peer nobody here
// wrote. They were produced once with the commands quoted above each and are
// kept here verbatim (the Windows-1251 one as the bytes Python sends).

#include "xmlrpc/rpc_reader.h"

#include <gtest/gtest.h>

namespace {

using namespace xmlrpc;

// xmlrpc.client.dumps((42, -7, 1.5, 1e20, 0.1, True, "a<b&c ' \"", "Привет",
//     "  two  ", DateTime("20240131T07:05:09"), Binary(b"\x00\xff hi")), "Echo.Values")
const char* const PythonCall =
    "<?xml version='1.0'?>\n<methodCall>\n<methodName>Echo.Values</methodName>\n<params>\n"
    "<param>\n<value><int>42</int></value>\n</param>\n"
    "<param>\n<value><int>-7</int></value>\n</param>\n"
    "<param>\n<value><double>1.5</double></value>\n</param>\n"
    "<param>\n<value><double>1e+20</double></value>\n</param>\n"
    "<param>\n<value><double>0.1</double></value>\n</param>\n"
    "<param>\n<value><boolean>1</boolean></value>\n</param>\n"
    "<param>\n<value><string>a&lt;b&amp;c ' \"</string></value>\n</param>\n"
    "<param>\n<value><string>Привет</string></value>\n</param>\n"
    "<param>\n<value><string>  two  </string></value>\n</param>\n"
    "<param>\n<value><dateTime.iso8601>20240131T07:05:09</dateTime.iso8601></value>\n</param>\n"
    "<param>\n<value><base64>\nAP8gaGk=\n</base64></value>\n</param>\n"
    "</params>\n</methodCall>\n";

TEST(PythonInterop, ReadsACallOfEveryScalarKind) {
    // The document goes through DecodeXmlBody first, as a body off the wire would, and ReadRequest
    // then builds the method name and parameter list.
    const TRpcRequest r = ReadRequest(DecodeXmlBody(PythonCall));
    EXPECT_EQ(r.MethodName, "Echo.Values");
    // One parameter per param element, in document order.
    ASSERT_EQ(r.Params.size(), 11u);
    EXPECT_EQ(r.Params[0].AsInteger(), 42);
    EXPECT_EQ(r.Params[1].AsInteger(), -7);
    // Compared exactly: the text forms, including 1e+20 and 0.1, must parse to the same doubles as
    // the C++ literals.
    EXPECT_EQ(r.Params[2].AsFloat(), 1.5);
    EXPECT_EQ(r.Params[3].AsFloat(), 1e20);
    EXPECT_EQ(r.Params[4].AsFloat(), 0.1);
    EXPECT_TRUE(r.Params[5].AsBoolean());
    // Python escapes only < and &; the apostrophe and the quote arrive raw and must come through
    // unchanged.
    EXPECT_EQ(r.Params[6].AsString(), "a<b&c ' \"");
    EXPECT_EQ(r.Params[7].AsString(), "Привет");
    // Spaces inside a string value are kept, not trimmed.
    EXPECT_EQ(r.Params[8].AsString(), "  two  ");
    // Compared through EncodeDateTime, so the reader's date value must equal the encoder's for the
    // same fields.
    EXPECT_EQ(r.Params[9].AsDateTime(), EncodeDateTime({2024, 1, 31, 7, 5, 9, 0}));
    // Python wraps the base64 text in newlines, and it must still decode; the expected string is
    // built with an explicit length of 5 so its leading NUL byte is kept.
    EXPECT_EQ(r.Params[10].AsBase64Str(), std::string("\x00\xff hi", 5));
}

// xmlrpc.client.dumps(({"IP": "127.0.0.1", "Port": 30800,
//     "nested": {"list": [1, "x", []]}},), methodresponse=True)
const char* const PythonResponse =
    "<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><struct>\n"
    "<member>\n<name>IP</name>\n<value><string>127.0.0.1</string></value>\n</member>\n"
    "<member>\n<name>Port</name>\n<value><int>30800</int></value>\n</member>\n"
    "<member>\n<name>nested</name>\n<value><struct>\n<member>\n<name>list</name>\n"
    "<value><array><data>\n<value><int>1</int></value>\n<value><string>x</string></value>\n"
    "<value><array><data>\n</data></array></value>\n</data></array></value>\n</member>\n"
    "</struct></value>\n</member>\n</struct></value>\n</param>\n</params>\n</methodResponse>\n";

TEST(PythonInterop, ReadsANestedResponse) {
    const TRpcResult r = ReadResponse(DecodeXmlBody(PythonResponse));
    const IRpcStruct s = r.AsStruct();
    // KeyList keeps the members in document order.
    EXPECT_EQ(s->KeyList(), (std::vector<std::string>{"IP", "Port", "nested"}));
    // Looked up as "ip" though the member is "IP": the lookup ignores case.
    EXPECT_EQ(s->Keys("ip").AsString(), "127.0.0.1");
    EXPECT_EQ(s->Keys("Port").AsInteger(), 30800);
    // Nested values are reached by chaining AsStruct, Keys and AsArray.
    const IRpcArray list = s->Keys("nested").AsStruct()->Keys("list").AsArray();
    ASSERT_EQ(list->Count(), 3);
    EXPECT_EQ(list->Items(0).AsInteger(), 1);
    EXPECT_EQ(list->Items(1).AsString(), "x");
    // The inner array holds only a newline between its data tags and reads as empty, not as one
    // blank item.
    EXPECT_EQ(list->Items(2).AsArray()->Count(), 0);
}

// xmlrpc.client.dumps(xmlrpc.client.Fault(1000,
//     "Requested method was not registered on the server: Foo"), methodresponse=True)
const char* const PythonFault =
    "<?xml version='1.0'?>\n<methodResponse>\n<fault>\n<value><struct>\n"
    "<member>\n<name>faultCode</name>\n<value><int>1000</int></value>\n</member>\n"
    "<member>\n<name>faultString</name>\n<value><string>Requested method was not registered on "
    "the server: Foo</string></value>\n</member>\n</struct></value>\n</fault>\n"
    "</methodResponse>\n";

TEST(PythonInterop, ReadsAFault) {
    const TRpcResult r = ReadResponse(DecodeXmlBody(PythonFault));
    // A fault element makes the result an error carrying the fault struct's code and text.
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.ErrorCode(), 1000);
    EXPECT_EQ(r.ErrorMsg(), "Requested method was not registered on the server: Foo");
}

// xmlrpc.client.dumps(("Привет",), "Say", encoding="windows-1251")
//     .encode("windows-1251")
const char* const PythonCp1251Call =
    "<?xml version='1.0' encoding='windows-1251'?>\n<methodCall>\n<methodName>Say</methodName>\n"
    "<params>\n<param>\n<value><string>\xCF\xF0\xE8\xE2\xE5\xF2</string></value>\n</param>\n"
    "</params>\n</methodCall>\n";

// xmlrpc.client.dumps((None, ""), "Nil", allow_none=True)
const char* const PythonNilCall =
    "<?xml version='1.0'?>\n<methodCall>\n<methodName>Nil</methodName>\n<params>\n<param>\n"
    "<value><nil/></value></param>\n<param>\n<value><string></string></value>\n</param>\n"
    "</params>\n</methodCall>\n";

TEST(PythonInterop, ReadsWindows1251AndNil) {
    const TRpcRequest say = ReadRequest(DecodeXmlBody(PythonCp1251Call));
    // The document declares windows-1251 and its bytes are in that code page, yet the expected
    // text matches the UTF-8 call above, so DecodeXmlBody must convert by the declaration.
    EXPECT_EQ(say.Params.at(0).AsString(), "Привет");
    const TRpcRequest nil = ReadRequest(DecodeXmlBody(PythonNilCall));
    ASSERT_EQ(nil.Params.size(), 2u);  // nil does not swallow a parameter
    // A nil value reads as an empty string, the same as the explicit empty string after it.
    EXPECT_EQ(nil.Params[0].AsString(), "");
    EXPECT_EQ(nil.Params[1].AsString(), "");
}

}  // namespace
