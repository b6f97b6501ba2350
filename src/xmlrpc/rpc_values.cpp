/*
 * Implements the XML-RPC value model. Items keep a kind tag that every reader checks, arrays and
 * structs keep their items in vectors, a result can turn a fault struct into an error, and a
 * function holds either a call or an answer. Each setter clears the item and then stores the
 * value, so the item holds one kind at a time. Assign copies deeply into fresh containers, while
 * Add and SetItems copy shallowly and share them. Builders that can fail, such as reading a file
 * or converting raw text, make the item on the side and append it only on success, so a failure
 * leaves the list unchanged. Documents are produced by the writer functions and read back through
 * ReadRequest and LoadRawItem.
 */
#include "xmlrpc/rpc_values.h"

#include "xmlrpc/rpc_reader.h"
#include "xmlrpc/rpc_server_wire.h"
#include "xmlrpc/rpc_writer.h"

#include "platform/ascii_text.h"
#include "platform/atomic_file.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace xmlrpc {

namespace {

// Shared by every bounds check in this file. A key lookup that misses reaches here with -1, so the
// message reads "List index out of bounds (-1)".
[[noreturn]] void listIndexError(int index) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

std::string readWholeStream(std::istream& stream) {
    // The first clear() removes an earlier eof or fail state so the seek can be tried. A stream
    // that cannot seek sets failbit again, and the second clear() removes it.
    stream.clear();
    stream.seekg(0, std::ios::beg);
    stream.clear();  // a stream that cannot seek is read from where it stands
    std::ostringstream out;
    out << stream.rdbuf();
    return out.str();
}

std::string readWholeFile(const std::filesystem::path& fileName) {
    // Binary mode keeps CR LF and other bytes as they are, so the Base64 of a file matches its
    // bytes exactly.
    std::ifstream file(fileName, std::ios::binary);
    if (!file) throw EXmlRpcError("Cannot open file \"" + fileName.string() + "\"");
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

// --- TRpcCustomItem ---------------------------------------------------------

void TRpcCustomItem::Clear() {
    // FInteger, FFloat, FBoolean and FDateTime keep their old values, but no getter can reach them
    // until a setter of that kind runs. Resetting the pointers releases this item's share of any
    // container.
    FDataType = TDataType::dtNone;
    FString.clear();
    FStruct.reset();
    FArray.reset();
}

// The reference points into this item and is invalid once any setter or Clear runs on it.
const std::string& TRpcCustomItem::AsRawString() const {
    if (FDataType != TDataType::dtString) throw EXmlRpcError("Item is not a string type");
    return FString;
}

void TRpcCustomItem::SetAsRawString(std::string stored) {
    Clear();
    FString = std::move(stored);
    FDataType = TDataType::dtString;
}

// Round trip: SetAsString("a<b") stores the escaped form, and AsString gives "a<b" back.
std::string TRpcCustomItem::AsString() const { return UnescapeText(AsRawString()); }

void TRpcCustomItem::SetAsString(std::string_view text) { SetAsRawString(EscapeText(text)); }

std::int32_t TRpcCustomItem::AsInteger() const {
    if (FDataType != TDataType::dtInteger) throw EXmlRpcError("Item is not a integer type");
    return FInteger;
}

void TRpcCustomItem::SetAsInteger(std::int32_t value) {
    Clear();
    FInteger = value;
    FDataType = TDataType::dtInteger;
}

double TRpcCustomItem::AsFloat() const {
    if (FDataType != TDataType::dtFloat) throw EXmlRpcError("Item is not a double type");
    return FFloat;
}

void TRpcCustomItem::SetAsFloat(double value) {
    Clear();
    FFloat = value;
    FDataType = TDataType::dtFloat;
}

bool TRpcCustomItem::AsBoolean() const {
    if (FDataType != TDataType::dtBoolean) throw EXmlRpcError("Item is not a boolean type");
    return FBoolean;
}

void TRpcCustomItem::SetAsBoolean(bool value) {
    Clear();
    FBoolean = value;
    FDataType = TDataType::dtBoolean;
}

TDateTime TRpcCustomItem::AsDateTime() const {
    if (FDataType != TDataType::dtDateTime) throw EXmlRpcError("Item is not a date type");
    return FDateTime;
}

void TRpcCustomItem::SetAsDateTime(TDateTime value) {
    Clear();
    FDateTime = value;
    FDataType = TDataType::dtDateTime;
}

std::string TRpcCustomItem::AsBase64Str() const { return Base64Decode(AsBase64Raw()); }

void TRpcCustomItem::SetAsBase64Str(std::string_view bytes) {
    SetAsBase64Raw(Base64Encode(bytes, true));
}

const std::string& TRpcCustomItem::AsBase64Raw() const {
    if (FDataType != TDataType::dtBase64) throw EXmlRpcError("Item is not a base64 type");
    return FString;
}

void TRpcCustomItem::SetAsBase64Raw(std::string base64) {
    Clear();
    FString = std::move(base64);
    FDataType = TDataType::dtBase64;
}

IRpcArray TRpcCustomItem::AsArray() const {
    if (FDataType != TDataType::dtArray) throw EXmlRpcError("Item is not a array type");
    return FArray;
}

void TRpcCustomItem::SetAsArray(IRpcArray value) {
    Clear();
    FArray = value ? std::move(value) : std::make_shared<TRpcArray>();
    FDataType = TDataType::dtArray;
}

IRpcStruct TRpcCustomItem::AsStruct() const {
    if (FDataType != TDataType::dtStruct) throw EXmlRpcError("Item is not a struct type");
    return FStruct;
}

void TRpcCustomItem::SetAsStruct(IRpcStruct value) {
    Clear();
    FStruct = value ? std::move(value) : std::make_shared<TRpcStruct>();
    FDataType = TDataType::dtStruct;
}

// The self check matters because every setter starts with Clear, which would wipe the source
// before it is read. A dtError source (and dtName or dtValue) falls to default and throws, since a
// plain item has no fields for a fault.
void TRpcCustomItem::Assign(const TRpcCustomItem& source) {
    if (&source == this) return;
    switch (source.FDataType) {
        case TDataType::dtFloat: SetAsFloat(source.FFloat); break;
        case TDataType::dtInteger: SetAsInteger(source.FInteger); break;
        case TDataType::dtString: SetAsRawString(source.FString); break;
        case TDataType::dtBoolean: SetAsBoolean(source.FBoolean); break;
        case TDataType::dtDateTime: SetAsDateTime(source.FDateTime); break;
        case TDataType::dtBase64: SetAsBase64Raw(source.FString); break;
        // The new struct is filled first and the call is qualified to the base class, so
        // TRpcResult's virtual fault rule never turns a copied struct into an error.
        case TDataType::dtStruct: {
            auto copy = std::make_shared<TRpcStruct>();
            if (source.FStruct) copy->Assign(*source.FStruct);
            TRpcCustomItem::SetAsStruct(std::move(copy));
            break;
        }
        case TDataType::dtArray: {
            auto copy = std::make_shared<TRpcArray>();
            if (source.FArray) copy->Assign(*source.FArray);
            SetAsArray(std::move(copy));
            break;
        }
        case TDataType::dtNone: Clear(); break;
        default: throw EXmlRpcError("unknown data type in TRpcCustomItem.Assign");
    }
}

// Whatever readWholeStream returns, even an empty string, is stored as the new Base64 value.
void TRpcCustomItem::Base64StrLoadFromStream(std::istream& stream) {
    SetAsBase64Str(readWholeStream(stream));
}

void TRpcCustomItem::Base64StrSaveToStream(std::ostream& stream) const {
    const std::string bytes = AsBase64Str();
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void TRpcCustomItem::Base64StrLoadFromFile(const std::filesystem::path& fileName) {
    SetAsBase64Str(readWholeFile(fileName));
}

void TRpcCustomItem::Base64StrSaveToFile(const std::filesystem::path& fileName) const {
    const std::string bytes = AsBase64Str();
    std::error_code ec;
    // The platform call reports failure through ec. The operating system's message for it becomes
    // part of the exception text.
    if (!platform::writeFileAtomically(fileName, bytes, ec))
        throw EXmlRpcError("Cannot create file \"" + fileName.string() + "\": " + ec.message());
}

// --- TRpcResult -------------------------------------------------------------

std::int32_t TRpcResult::ErrorCode() const {
    if (FDataType != TDataType::dtError) throw EXmlRpcError("Item is not an error type");
    return FErrorCode;
}

const std::string& TRpcResult::ErrorMsg() const {
    if (FDataType != TDataType::dtError) throw EXmlRpcError("Item is not an error type");
    return FErrorMsg;
}

// FPortClient is left as it is, so the port set by the client survives a fault.
void TRpcResult::SetError(std::int32_t code, std::string_view message) {
    Clear();
    FErrorCode = code;
    FErrorMsg = std::string(message);
    FDataType = TDataType::dtError;
}

void TRpcResult::SetAsStruct(IRpcStruct value) {
    if (value && value->KeyExists("faultCode")) {
        // Key matching ignores case, so "FaultCode" counts as well. A faultCode that is not an
        // integer throws from AsInteger before anything is changed. A missing faultString gives an
        // empty message.
        const std::int32_t code = value->Keys("faultCode").AsInteger();
        std::string message;
        if (value->KeyExists("faultString")) message = value->Keys("faultString").AsString();
        SetError(code, message);
        return;
    }
    TRpcCustomItem::SetAsStruct(std::move(value));
}

void TRpcResult::Assign(const TRpcCustomItem& source) {
    if (&source == this) return;
    if (const auto* result = dynamic_cast<const TRpcResult*>(&source)) {
        if (result->IsError()) {
            SetError(result->FErrorCode, result->FErrorMsg);
            // The port is copied in both branches. For a source that is not a TRpcResult, the port
            // of this result is kept.
            FPortClient = result->FPortClient;
            return;
        }
        FPortClient = result->FPortClient;
    }
    // The copy goes through the qualified base setter, so a struct holding a faultCode member
    // stays a struct.
    if (source.IsStruct()) {
        // A copied struct stays a struct; the fault rule is for documents.
        auto copy = std::make_shared<TRpcStruct>();
        copy->Assign(*source.AsStruct());
        TRpcCustomItem::SetAsStruct(std::move(copy));
        return;
    }
    TRpcCustomItem::Assign(source);
}

// FPortClient is not reset by Clear either.
void TRpcResult::Clear() {
    TRpcCustomItem::Clear();
    FErrorCode = 0;
    FErrorMsg.clear();
}

// --- TRpcCustomArray --------------------------------------------------------

namespace {

// Lists of items start with room for a few: most structs and arrays built
// for an answer hold several, and each growth moves every item so far.
template <typename Item>
void roomForOneMore(std::vector<Item>& list) {
    // Growth from a full list: capacity 0 becomes 8, 8 becomes 16, 16 becomes 32. A list with
    // spare capacity, for example after Reserve, is not touched.
    constexpr std::size_t First = 8;
    if (list.size() == list.capacity()) list.reserve(std::max(First, list.size() * 2));
}

}  // namespace

// The returned reference is valid only until the next append, which may move every element.
TRpcArrayItem& TRpcCustomArray::append() {
    roomForOneMore(FList);
    return FList.emplace_back();
}

void TRpcCustomArray::AddItem(std::string_view text) { append().SetAsString(text); }
void TRpcCustomArray::AddItem(std::int32_t value) { append().SetAsInteger(value); }
void TRpcCustomArray::AddItem(bool value) { append().SetAsBoolean(value); }
void TRpcCustomArray::AddItem(double value) { append().SetAsFloat(value); }
void TRpcCustomArray::AddItem(IRpcStruct value) { append().SetAsStruct(std::move(value)); }
void TRpcCustomArray::AddItem(IRpcArray value) { append().SetAsArray(std::move(value)); }
void TRpcCustomArray::AddItemBase64Raw(std::string base64) {
    append().SetAsBase64Raw(std::move(base64));
}
void TRpcCustomArray::AddItemBase64Str(std::string_view bytes) { append().SetAsBase64Str(bytes); }
void TRpcCustomArray::AddItemBase64StrFromFile(const std::filesystem::path& fileName) {
    // The item is built apart from the list, so a file that cannot be opened throws and leaves no
    // empty element behind. push_back grows by the vector's own rule, not by roomForOneMore.
    TRpcArrayItem item;
    item.Base64StrLoadFromFile(fileName);
    FList.push_back(std::move(item));
}
void TRpcCustomArray::AddItemBase64StrFromStream(std::istream& stream) {
    append().Base64StrLoadFromStream(stream);
}
void TRpcCustomArray::AddItemDateTime(TDateTime value) { append().SetAsDateTime(value); }

void TRpcCustomArray::Add(const TRpcCustomItem& item) {
    // The cast selects the base operator=, which copies the value fields and shares any struct or
    // array. A TRpcResult's fault code and port are not carried over.
    static_cast<TRpcCustomItem&>(append()) = item;
}

void TRpcCustomArray::Delete(int index) {
    if (index < 0 || index >= Count()) listIndexError(index);
    // Later elements shift down by one, so indices taken before the call no longer match them.
    FList.erase(FList.begin() + index);
}

TRpcArrayItem& TRpcCustomArray::Items(int index) {
    if (index < 0 || index >= Count()) listIndexError(index);
    return FList[static_cast<std::size_t>(index)];
}

const TRpcArrayItem& TRpcCustomArray::Items(int index) const {
    if (index < 0 || index >= Count()) listIndexError(index);
    return FList[static_cast<std::size_t>(index)];
}

void TRpcCustomArray::SetItems(int index, const TRpcCustomItem& item) {
    static_cast<TRpcCustomItem&>(Items(index)) = item;
}

void TRpcCustomArray::Clear() { FList.clear(); }

void TRpcCustomArray::Assign(const TRpcCustomArray& source) {
    if (&source == this) return;
    // The copy is built in full and then swapped in. An element that throws leaves this array as
    // it was, and a source nested inside this array stays readable while it is being copied.
    std::vector<TRpcArrayItem> copy;
    copy.reserve(source.FList.size());
    for (const TRpcArrayItem& item : source.FList) {
        if (item.DataType() == TDataType::dtError)
            throw EXmlRpcError("unknown data type in TRpcCustomArray.Assign");
        copy.emplace_back().Assign(item);
    }
    FList.swap(copy);
}

std::string TRpcArray::GetAsXML() const { return WriteArrayValue(*this); }

// Like the file case, a bad text throws before anything is appended.
void TRpcArray::LoadRawData(TDataType kind, std::string_view text) {
    TRpcArrayItem item;
    LoadRawItem(item, kind, text);
    FList.push_back(std::move(item));
}

// --- TRpcStruct -------------------------------------------------------------

TRpcStructItem& TRpcStruct::append(std::string_view key) {
    // Names the new member and returns it for the caller to set. The reference has the same
    // lifetime limit as in the array's append.
    roomForOneMore(FKeyList);
    TRpcStructItem& item = FKeyList.emplace_back();
    item.SetName(std::string(key));
    return item;
}

void TRpcStruct::AddItem(std::string_view key, std::string_view text) {
    append(key).SetAsString(text);
}
void TRpcStruct::AddItem(std::string_view key, double value) { append(key).SetAsFloat(value); }
void TRpcStruct::AddItem(std::string_view key, std::int32_t value) {
    append(key).SetAsInteger(value);
}
void TRpcStruct::AddItem(std::string_view key, IRpcArray value) {
    append(key).SetAsArray(std::move(value));
}
void TRpcStruct::AddItem(std::string_view key, bool value) { append(key).SetAsBoolean(value); }
void TRpcStruct::AddItem(std::string_view key, IRpcStruct value) {
    append(key).SetAsStruct(std::move(value));
}
void TRpcStruct::AddItemDateTime(std::string_view key, TDateTime value) {
    append(key).SetAsDateTime(value);
}
void TRpcStruct::AddItemBase64Str(std::string_view key, std::string_view bytes) {
    append(key).SetAsBase64Str(bytes);
}
void TRpcStruct::AddItemBase64Raw(std::string_view key, std::string base64) {
    append(key).SetAsBase64Raw(std::move(base64));
}
void TRpcStruct::AddItemBase64StrFromFile(std::string_view key,
                                          const std::filesystem::path& fileName) {
    TRpcStructItem item;
    item.Base64StrLoadFromFile(fileName);
    item.SetName(std::string(key));
    FKeyList.push_back(std::move(item));
}
void TRpcStruct::AddItemBase64StrFromStream(std::string_view key, std::istream& stream) {
    append(key).Base64StrLoadFromStream(stream);
}

void TRpcStruct::Add(std::string_view key, const TRpcCustomItem& item) {
    // Assigning through the base type copies the value only, so the name set by append(key) stays
    // in place.
    static_cast<TRpcCustomItem&>(append(key)) = item;
}

// A linear scan that returns the first match, so with duplicate keys Keys and Delete(key) act only
// on the earliest member.
int TRpcStruct::IndexOf(std::string_view key) const {
    for (std::size_t i = 0; i < FKeyList.size(); ++i)
        if (platform::iequals(FKeyList[i].Name(), key)) return static_cast<int>(i);
    return -1;
}

bool TRpcStruct::KeyExists(std::string_view key) const { return IndexOf(key) >= 0; }

// A missing key gives -1, and Items throws EListError, never a new member.
TRpcStructItem& TRpcStruct::Keys(std::string_view key) { return Items(IndexOf(key)); }

const TRpcStructItem& TRpcStruct::Keys(std::string_view key) const {
    return Items(IndexOf(key));
}

TRpcStructItem& TRpcStruct::Items(int index) {
    if (index < 0 || index >= Count()) listIndexError(index);
    return FKeyList[static_cast<std::size_t>(index)];
}

const TRpcStructItem& TRpcStruct::Items(int index) const {
    if (index < 0 || index >= Count()) listIndexError(index);
    return FKeyList[static_cast<std::size_t>(index)];
}

std::vector<std::string> TRpcStruct::KeyList() const {
    std::vector<std::string> keys;
    keys.reserve(FKeyList.size());
    for (const auto& item : FKeyList) keys.push_back(item.Name());
    return keys;
}

void TRpcStruct::Delete(int index) {
    if (index < 0 || index >= Count()) listIndexError(index);
    FKeyList.erase(FKeyList.begin() + index);
}

void TRpcStruct::Delete(std::string_view key) { Delete(IndexOf(key)); }

void TRpcStruct::Clear() { FKeyList.clear(); }

void TRpcStruct::Assign(const TRpcStruct& source) {
    if (&source == this) return;
    std::vector<TRpcStructItem> copy;
    copy.reserve(source.FKeyList.size());
    // As in the array version, members that are faults are refused, and a throw leaves this struct
    // unchanged.
    for (const TRpcStructItem& item : source.FKeyList) {
        if (item.DataType() == TDataType::dtError)
            throw EXmlRpcError("unknown data type in TRpcStruct.Assign");
        TRpcStructItem& member = copy.emplace_back();
        member.Assign(item);
        // Assign copies only the value, so the name is set separately. Assign clears the item, but
        // Clear never touches the name.
        member.SetName(item.Name());
    }
    FKeyList.swap(copy);
}

std::string TRpcStruct::GetAsXML() const { return WriteStructValue(*this); }

void TRpcStruct::LoadRawData(TDataType kind, std::string_view key, std::string_view text) {
    TRpcStructItem item;
    LoadRawItem(item, kind, text);
    item.SetName(std::string(key));
    FKeyList.push_back(std::move(item));
}

// --- TRpcFunction -----------------------------------------------------------

void TRpcFunction::SetError(std::int32_t code, std::string_view message) {
    // The method name is kept, so a fault answer still knows which call it belongs to.
    TRpcCustomArray::Clear();
    FPrepared.reset();
    FErrorCode = code;
    FErrorMsg = std::string(message);
}

void TRpcFunction::Clear() {
    TRpcCustomArray::Clear();
    FPrepared.reset();
    FObjectMethod.clear();
    FErrorCode = 0;
    FErrorMsg.clear();
}

std::string TRpcFunction::RequestXML() const { return WriteRequest(FObjectMethod, *this); }

void TRpcFunction::SetRequestXML(std::string_view text) {
    // The document is parsed before Clear, so a bad document throws and leaves the function as it
    // was.
    TRpcRequest request = ReadRequest(text);
    Clear();
    FObjectMethod = std::move(request.MethodName);
    FList.reserve(request.Params.size());
    // Each TRpcResult is copied as a plain item. Its port and any fault fields are dropped, and
    // containers are shared.
    for (const TRpcResult& param : request.Params) Add(param);
}

// The fault code and message are kept. ResponseXML checks them before the prepared answer.
void TRpcFunction::SetPrepared(std::shared_ptr<const TRpcPreparedAnswer> answer) {
    TRpcCustomArray::Clear();
    FPrepared = std::move(answer);
}

std::string TRpcFunction::ResponseXML() const {
    // Only a positive code produces the fault document. After SetError(0, "x") the cleared values
    // go out as an empty response with no params. ErrorXML writes the fault whatever the code.
    if (FErrorCode > 0) return ErrorXML();
    if (FPrepared) return PreparedDocument(*FPrepared);
    return WriteResponse(*this);
}

std::string TRpcFunction::ErrorXML() const { return WriteFault(FErrorCode, FErrorMsg); }

// --- conversion of document text ------------------------------------------

void LoadRawItem(TRpcCustomItem& item, TDataType kind, std::string_view text) {
    // Every kind is converted before the item is set, so a parse failure throws and leaves the
    // item unchanged.
    switch (kind) {
        case TDataType::dtString: item.SetAsString(text); break;
        case TDataType::dtInteger: item.SetAsInteger(ParseInteger(text)); break;
        case TDataType::dtFloat: item.SetAsFloat(ParseDouble(text)); break;
        case TDataType::dtBoolean: item.SetAsBoolean(ParseBoolean(text)); break;
        case TDataType::dtDateTime: item.SetAsDateTime(ParseIso8601(text)); break;
        // The Base64 text is stored without any check. It is decoded only when AsBase64Str is
        // read.
        case TDataType::dtBase64: item.SetAsBase64Raw(std::string(text)); break;
        // dtStruct, dtArray, dtError, dtNone, dtName and dtValue have no single text form, so they
        // all end here.
        default: throw EXmlRpcError("unknown data type in LoadRawData");
    }
}

}  // namespace xmlrpc
