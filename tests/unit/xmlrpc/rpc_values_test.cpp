/*
 * Unit tests fix the behaviour of the XML-RPC value model: an item holds exactly one kind of value
 * at a time, arrays and structs hold items and are shared through shared_ptr, a result may carry a
 * fault, and a function object collects call parameters. The tests check exact error texts, that
 * reading another kind throws rather than converts, that strings are stored escaped, that struct
 * keys keep their order and match without case, and that a plain copy shares containers while
 * Assign copies deeply. errorOf turns a thrown EXmlRpcError into its message so that cases can
 * compare texts directly.
 */
#include "xmlrpc/rpc_values.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/temp_dir.h"

namespace {

using namespace xmlrpc;

// Returns the message of a thrown EXmlRpcError, or "(no error)" when nothing is thrown; any other
// exception type escapes and fails the test.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EXmlRpcError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(RpcValues, ReadingAnotherKindThrowsTheExactText) {
    TRpcCustomItem item;
    item.SetAsString("text");
    struct Case {
        std::function<void(const TRpcCustomItem&)> read;
        const char* message;
    };
    // Every accessor except AsString and AsRawString fails on a string item; the texts are
    // compared verbatim, wording included.
    const Case onString[] = {
        {[](const TRpcCustomItem& i) { (void)i.AsInteger(); }, "Item is not a integer type"},
        {[](const TRpcCustomItem& i) { (void)i.AsFloat(); }, "Item is not a double type"},
        {[](const TRpcCustomItem& i) { (void)i.AsBoolean(); }, "Item is not a boolean type"},
        {[](const TRpcCustomItem& i) { (void)i.AsDateTime(); }, "Item is not a date type"},
        {[](const TRpcCustomItem& i) { (void)i.AsBase64Str(); }, "Item is not a base64 type"},
        {[](const TRpcCustomItem& i) { (void)i.AsBase64Raw(); }, "Item is not a base64 type"},
        {[](const TRpcCustomItem& i) { (void)i.AsArray(); }, "Item is not a array type"},
        {[](const TRpcCustomItem& i) { (void)i.AsStruct(); }, "Item is not a struct type"},
    };
    for (const Case& c : onString) EXPECT_EQ(errorOf([&] { c.read(item); }), c.message);

    item.SetAsInteger(5);  // no conversion between kinds, in either direction
    EXPECT_EQ(errorOf([&] { (void)item.AsString(); }), "Item is not a string type");
    EXPECT_EQ(errorOf([&] { (void)item.AsRawString(); }), "Item is not a string type");
    EXPECT_EQ(errorOf([&] { (void)item.AsFloat(); }), "Item is not a double type");

    TRpcResult result;
    result.SetAsInteger(1);
    // A result holding a plain value has no error code or message to read.
    EXPECT_EQ(errorOf([&] { (void)result.ErrorCode(); }), "Item is not an error type");
    EXPECT_EQ(errorOf([&] { (void)result.ErrorMsg(); }), "Item is not an error type");
}

TEST(RpcValues, SettingClearsThePreviousValue) {
    TRpcCustomItem item;
    EXPECT_EQ(item.DataType(), TDataType::dtNone);
    item.SetAsStruct(std::make_shared<TRpcStruct>());
    // weak_ptr observes without owning, so its expiry after the next setter shows the item held
    // the only strong reference and released it.
    std::weak_ptr<TRpcStruct> held = item.AsStruct();
    item.SetAsBoolean(true);
    EXPECT_TRUE(held.expired());  // the struct reference was released
    EXPECT_TRUE(item.IsBoolean());
    EXPECT_FALSE(item.IsStruct());
    item.Clear();
    EXPECT_EQ(item.DataType(), TDataType::dtNone);
}

TEST(RpcValues, StringsAreStoredEscaped) {
    TRpcCustomItem item;
    item.SetAsString(std::string_view("a<b&c\0d", 7));
    // The stored form drops the NUL and escapes the text; AsRawString returns that stored form and
    // AsString unescapes it.
    EXPECT_EQ(item.AsRawString(), "a&lt;b&amp;cd");
    EXPECT_EQ(item.AsString(), "a<b&cd");
    // SetAsRawString takes text that is already escaped, so reading it back unescapes it once.
    item.SetAsRawString("x&amp;y");
    EXPECT_EQ(item.AsString(), "x&y");
}

TEST(RpcValues, Base64KeepsBytesAndRawText) {
    TRpcCustomItem item;
    const std::string bytes("\x00\xFF\r\n binary", 11);
    item.SetAsBase64Str(bytes);
    // AsBase64Str gives the bytes and AsBase64Raw the encoded text of the same value.
    EXPECT_EQ(item.AsBase64Raw(), "AP8NCiBiaW5hcnk=");
    EXPECT_EQ(item.AsBase64Str(), bytes);
    item.SetAsBase64Raw("Zm9v");
    EXPECT_EQ(item.AsBase64Str(), "foo");

    std::istringstream in(bytes);
    in.get();  // loading reads the whole stream from its start
    item.Base64StrLoadFromStream(in);
    EXPECT_EQ(item.AsBase64Str(), bytes);
    std::ostringstream out;
    item.Base64StrSaveToStream(out);
    EXPECT_EQ(out.str(), bytes);

    const testutil::TempDir folder("rpc-values-base64");
    const auto& dir = folder.path();
    // The file is first filled with longer text, so a correct read below shows that saving
    // truncated it rather than overwriting only a prefix.
    const auto file = dir / "blob.bin";
    { std::ofstream(file) << "old content that is longer"; }
    item.Base64StrSaveToFile(file);  // replaces
    TRpcCustomItem loaded;
    loaded.Base64StrLoadFromFile(file);
    EXPECT_EQ(loaded.AsBase64Str(), bytes);
    // A file that does not exist surfaces as EXmlRpcError.
    EXPECT_THROW(loaded.Base64StrLoadFromFile(dir / "missing.bin"), EXmlRpcError);
    std::filesystem::remove_all(dir);
}

TEST(RpcValues, StructKeysKeepOrderAndMatchWithoutCase) {
    TRpcStruct s;
    s.AddItem("IP", "127.0.0.1");
    s.AddItem("Port", 30800);
    s.AddItem("ip", "second");  // an existing key adds a second member
    EXPECT_EQ(s.Count(), 3);
    EXPECT_EQ(s.KeyList(), (std::vector<std::string>{"IP", "Port", "ip"}));
    EXPECT_TRUE(s.KeyExists("ip"));
    // Lookup ignores case and returns the first match in insertion order.
    EXPECT_EQ(s.IndexOf("iP"), 0);
    EXPECT_EQ(s.Keys("ip").AsString(), "127.0.0.1");  // the first equal key
    EXPECT_EQ(s.IndexOf("missing"), -1);
    // A missing key maps to index -1, and Keys reports it as a list index out of bounds; errorOf
    // catching the EListError shows it is caught as an EXmlRpcError.
    EXPECT_EQ(errorOf([&] { (void)s.Keys("missing"); }), "List index out of bounds (-1)");
    EXPECT_THROW((void)s.Keys("missing"), EListError);
    // Delete by key removes only the first match, so the lowercase duplicate now answers the
    // lookup.
    s.Delete("IP");
    EXPECT_EQ(s.Keys("ip").AsString(), "second");
    s.Delete(0);
    EXPECT_EQ(s.KeyList(), (std::vector<std::string>{"ip"}));
    // Deleting past the end reports the bad index in the message.
    EXPECT_EQ(errorOf([&] { s.Delete(5); }), "List index out of bounds (5)");
}

TEST(RpcValues, ArraysIndexAndDelete) {
    TRpcArray a;
    a.AddItem("one");
    a.AddItem(2);
    a.AddItem(true);
    a.AddItem(2.5);
    // A date is a double and Base64 data is a string, so they need their own adders; plain AddItem
    // with the same arguments makes a float item and a string item.
    a.AddItemDateTime(45322.5);
    a.AddItemBase64Str("bytes");
    ASSERT_EQ(a.Count(), 6);
    EXPECT_TRUE(a.Items(1).IsInteger());
    EXPECT_TRUE(a.Items(2).IsBoolean());
    EXPECT_TRUE(a.Items(3).IsFloat());
    EXPECT_TRUE(a.Items(4).IsDate());
    EXPECT_TRUE(a.Items(5).IsBase64());
    a.Delete(0);
    EXPECT_EQ(a.Items(0).AsInteger(), 2);
    TRpcCustomItem replacement;
    replacement.SetAsString("new");
    a.SetItems(0, replacement);
    EXPECT_EQ(a.Items(0).AsString(), "new");
    // Indexing checks both ends of the range.
    EXPECT_EQ(errorOf([&] { (void)a.Items(5); }), "List index out of bounds (5)");
    EXPECT_EQ(errorOf([&] { (void)a.Items(-1); }), "List index out of bounds (-1)");
}

TEST(RpcValues, CopySharesContainersAndAssignCopiesDeeply) {
    auto inner = std::make_shared<TRpcArray>();
    inner->AddItem(1);
    auto s = std::make_shared<TRpcStruct>();
    s->AddItem("list", inner);
    s->AddItem("text", "a<b");

    TRpcCustomItem original;
    original.SetAsStruct(s);
    // Copy construction shares the struct pointer, while Assign rebuilds the whole tree, so only
    // the shared copy sees the changes made below.
    TRpcCustomItem shared = original;
    TRpcCustomItem deep;
    deep.Assign(original);

    inner->AddItem(2);
    s->Keys("text").SetAsString("changed");
    // The shared copy sees inner grow to 2, while the deep copy keeps 1 item, the old unescaped
    // text and the original key order.
    EXPECT_EQ(shared.AsStruct()->Keys("list").AsArray()->Count(), 2);
    EXPECT_EQ(deep.AsStruct()->Keys("list").AsArray()->Count(), 1);
    EXPECT_EQ(deep.AsStruct()->Keys("text").AsString(), "a<b");
    EXPECT_EQ(deep.AsStruct()->KeyList(), (std::vector<std::string>{"list", "text"}));

    TRpcArray copy;
    // Assign copies the items, so clearing the source afterwards leaves the copy's two items in
    // place.
    copy.Assign(*inner);
    inner->Clear();
    EXPECT_EQ(copy.Count(), 2);

    TRpcResult fault;
    fault.SetError(5, "x");
    TRpcArray withFault;
    // A fault cannot be assigned: each class's Assign names itself in its "unknown data type"
    // message.
    withFault.Add(fault);
    TRpcArray target;
    EXPECT_EQ(errorOf([&] { target.Assign(withFault); }),
              "unknown data type in TRpcCustomArray.Assign");
    TRpcStruct structWithFault;
    structWithFault.Add("f", fault);
    TRpcStruct structTarget;
    EXPECT_EQ(errorOf([&] { structTarget.Assign(structWithFault); }),
              "unknown data type in TRpcStruct.Assign");
    TRpcCustomItem plain;
    EXPECT_EQ(errorOf([&] { plain.Assign(fault); }), "unknown data type in TRpcCustomItem.Assign");
}

TEST(RpcValues, AResultStructWithFaultCodeIsAFault) {
    auto faultStruct = std::make_shared<TRpcStruct>();
    faultStruct->AddItem("faultCode", 5);
    faultStruct->AddItem("faultString", "x");
    TRpcResult result;
    result.SetAsStruct(faultStruct);
    // A result whose struct has a faultCode counts as an error, and ErrorCode and ErrorMsg read
    // faultCode and faultString.
    EXPECT_TRUE(result.IsError());
    EXPECT_EQ(result.ErrorCode(), 5);
    EXPECT_EQ(result.ErrorMsg(), "x");

    auto plain = std::make_shared<TRpcStruct>();
    plain->AddItem("code", 5);
    // Without faultCode the result stays a struct and returns the same pointer it was given.
    result.SetAsStruct(plain);
    EXPECT_TRUE(result.IsStruct());
    EXPECT_EQ(result.AsStruct(), plain);

    // A plain item holding the same struct stays a struct.
    TRpcCustomItem item;
    item.SetAsStruct(faultStruct);
    EXPECT_TRUE(item.IsStruct());
}

TEST(RpcValues, FunctionErrorAndClear) {
    TRpcFunction f;
    f.SetObjectMethod("GetTags");
    f.AddItem(1);
    // SetError drops the collected parameters but keeps the method name; Clear then resets name,
    // code and message.
    f.SetError(1000, "no such method");
    EXPECT_EQ(f.Count(), 0);
    EXPECT_EQ(f.ErrorCode(), 1000);
    EXPECT_EQ(f.ObjectMethod(), "GetTags");
    f.Clear();
    EXPECT_EQ(f.ErrorCode(), 0);
    EXPECT_EQ(f.ObjectMethod(), "");
    EXPECT_EQ(f.ErrorMsg(), "");
}

}  // namespace
