#pragma once
// The XML-RPC value model: what handlers and callers build and read.
//
//   TRpcCustomItem   one value of a kind (TDataType); reading it as another
//                    kind throws EXmlRpcError ("Item is not a integer type")
//   TRpcArrayItem    an element of an array or a parameter of a function
//   TRpcStructItem   a member of a struct (adds Name)
//   TRpcResult       the single value of a response, or a fault
//   TRpcArray        an ordered list of items
//   TRpcStruct       ordered (key, item) members; lookup ignores case
//   TRpcFunction     a call (method name + parameters) or a handler's return
//                    (result values or a fault)
//
// Struct and array values are shared: an item holds them by IRpcStruct /
// IRpcArray (reference-counted, counts updated atomically, so a value built
// on a worker thread may be released on the main thread). Copying an item
// shares its container; Assign() copies deeply.
//
// Text is UTF-8. A string item keeps its text entity-escaped (EscapeText):
// SetAsString escapes, AsString unescapes, AsRawString reads and writes the
// stored form as it is, and the writer puts the stored form into documents.

#include "xmlrpc/rpc_error.h"
#include "xmlrpc/rpc_text.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xmlrpc {

enum class TDataType {
    dtFloat,
    dtInteger,
    dtString,
    dtBoolean,
    dtDateTime,
    dtBase64,
    dtStruct,
    dtArray,
    dtError,
    dtNone,
    dtName,   // never the kind of an item
    dtValue,  // never the kind of an item
};

class TRpcArray;
class TRpcStruct;
class TRpcFunction;
struct TRpcPreparedAnswer;  // rpc_server_wire.h
using IRpcArray = std::shared_ptr<TRpcArray>;
using IRpcStruct = std::shared_ptr<TRpcStruct>;
using IRpcFunction = std::shared_ptr<TRpcFunction>;

class TRpcCustomItem {
public:
    TRpcCustomItem() = default;
    virtual ~TRpcCustomItem() = default;
    TRpcCustomItem(const TRpcCustomItem&) = default;
    TRpcCustomItem& operator=(const TRpcCustomItem&) = default;
    TRpcCustomItem(TRpcCustomItem&&) = default;
    TRpcCustomItem& operator=(TRpcCustomItem&&) = default;

    TDataType DataType() const noexcept { return FDataType; }

    // Every setter first clears the item, then stores the value and kind.
    const std::string& AsRawString() const;
    void SetAsRawString(std::string stored);
    std::string AsString() const;
    void SetAsString(std::string_view text);
    std::int32_t AsInteger() const;
    void SetAsInteger(std::int32_t value);
    double AsFloat() const;
    void SetAsFloat(double value);
    bool AsBoolean() const;
    void SetAsBoolean(bool value);
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime value);
    // The bytes of a binary value; stored as Base64 with CR LF every 76.
    std::string AsBase64Str() const;
    void SetAsBase64Str(std::string_view bytes);
    // The stored Base64 text as it is.
    const std::string& AsBase64Raw() const;
    void SetAsBase64Raw(std::string base64);
    // A null pointer stores a new empty container.
    IRpcArray AsArray() const;
    void SetAsArray(IRpcArray value);
    IRpcStruct AsStruct() const;
    virtual void SetAsStruct(IRpcStruct value);

    // Deep copy: a struct or an array is copied into a new one.
    virtual void Assign(const TRpcCustomItem& source);

    // The decoded bytes of a binary item to a stream or file; a whole stream
    // (from its start) or file stored encoded; a file is replaced atomically.
    virtual void Base64StrLoadFromStream(std::istream& stream);
    virtual void Base64StrSaveToStream(std::ostream& stream) const;
    virtual void Base64StrLoadFromFile(const std::filesystem::path& fileName);
    virtual void Base64StrSaveToFile(const std::filesystem::path& fileName) const;

    bool IsArray() const noexcept { return FDataType == TDataType::dtArray; }
    bool IsBase64() const noexcept { return FDataType == TDataType::dtBase64; }
    bool IsBoolean() const noexcept { return FDataType == TDataType::dtBoolean; }
    bool IsDate() const noexcept { return FDataType == TDataType::dtDateTime; }
    bool IsFloat() const noexcept { return FDataType == TDataType::dtFloat; }
    bool IsError() const noexcept { return FDataType == TDataType::dtError; }
    bool IsInteger() const noexcept { return FDataType == TDataType::dtInteger; }
    bool IsString() const noexcept { return FDataType == TDataType::dtString; }
    bool IsStruct() const noexcept { return FDataType == TDataType::dtStruct; }

    virtual void Clear();

protected:
    // Small members first, without padding between them: a large answer
    // holds tens of thousands of items.
    TDataType FDataType = TDataType::dtNone;
    std::int32_t FInteger = 0;
    bool FBoolean = false;
    // The stored text of a string item, or the Base64 text of a binary one
    // (an item is one kind at a time).
    std::string FString;
    double FFloat = 0;
    TDateTime FDateTime = 0;
    IRpcStruct FStruct;
    IRpcArray FArray;
};

class TRpcArrayItem : public TRpcCustomItem {};

class TRpcStructItem : public TRpcCustomItem {
public:
    const std::string& Name() const noexcept { return FName; }
    void SetName(std::string name) { FName = std::move(name); }

private:
    std::string FName;
};

class TRpcResult : public TRpcCustomItem {
public:
    // Throws "Item is not an error type" unless IsError().
    std::int32_t ErrorCode() const;
    const std::string& ErrorMsg() const;
    void SetError(std::int32_t code, std::string_view message);
    // A struct that has a member faultCode makes this a fault (ErrorCode =
    // that member, ErrorMsg = member faultString); any other is stored.
    void SetAsStruct(IRpcStruct value) override;
    void Assign(const TRpcCustomItem& source) override;
    void Clear() override;
    // The port of the server that answered (set by the client).
    int GetPort() const noexcept { return FPortClient; }
    void SetPort(int port) noexcept { FPortClient = port; }

private:
    std::int32_t FErrorCode = 0;
    std::string FErrorMsg;
    int FPortClient = 0;
};

class TRpcCustomArray {
public:
    TRpcCustomArray() = default;
    virtual ~TRpcCustomArray() = default;
    TRpcCustomArray(const TRpcCustomArray&) = default;
    TRpcCustomArray& operator=(const TRpcCustomArray&) = default;

    // Each appends a new element. Text is UTF-8 and stored escaped.
    void AddItem(std::string_view text);
    void AddItem(const char* text) { AddItem(std::string_view(text)); }
    void AddItem(const std::string& text) { AddItem(std::string_view(text)); }
    void AddItem(std::int32_t value);
    void AddItem(bool value);
    void AddItem(double value);
    void AddItem(IRpcStruct value);
    void AddItem(IRpcArray value);
    void AddItemBase64Raw(std::string base64);
    void AddItemBase64Str(std::string_view bytes);
    void AddItemBase64StrFromFile(const std::filesystem::path& fileName);
    void AddItemBase64StrFromStream(std::istream& stream);
    void AddItemDateTime(TDateTime value);
    // Appends an item as it is (a shallow copy sharing its container).
    void Add(const TRpcCustomItem& item);

    int Count() const noexcept { return static_cast<int>(FList.size()); }
    // Room for this many elements, so that adding them moves none.
    void Reserve(int count) { FList.reserve(static_cast<std::size_t>(std::max(count, 0))); }
    // Throws EListError "List index out of bounds (n)".
    void Delete(int index);
    TRpcArrayItem& Items(int index);
    const TRpcArrayItem& Items(int index) const;
    void SetItems(int index, const TRpcCustomItem& item);

    virtual void Clear();
    // Deep copy of every element.
    virtual void Assign(const TRpcCustomArray& source);

protected:
    TRpcArrayItem& append();
    std::vector<TRpcArrayItem> FList;
};

class TRpcArray : public TRpcCustomArray {
public:
    // The value element of this array (lines joined with CR LF).
    std::string GetAsXML() const;
    // Converts a text from a document into a new element of the given kind
    // (rules of the reader); throws EXmlRpcError on a bad text.
    void LoadRawData(TDataType kind, std::string_view text);
};

class TRpcStruct {
public:
    TRpcStruct() = default;
    virtual ~TRpcStruct() = default;
    TRpcStruct(const TRpcStruct&) = default;
    TRpcStruct& operator=(const TRpcStruct&) = default;

    // Each appends a member; an existing key gets a second member.
    void AddItem(std::string_view key, std::string_view text);
    void AddItem(std::string_view key, const char* text) { AddItem(key, std::string_view(text)); }
    void AddItem(std::string_view key, const std::string& text) {
        AddItem(key, std::string_view(text));
    }
    void AddItem(std::string_view key, double value);
    void AddItem(std::string_view key, std::int32_t value);
    void AddItem(std::string_view key, IRpcArray value);
    void AddItem(std::string_view key, bool value);
    void AddItem(std::string_view key, IRpcStruct value);
    void AddItemDateTime(std::string_view key, TDateTime value);
    void AddItemBase64Str(std::string_view key, std::string_view bytes);
    void AddItemBase64Raw(std::string_view key, std::string base64);
    void AddItemBase64StrFromFile(std::string_view key, const std::filesystem::path& fileName);
    void AddItemBase64StrFromStream(std::string_view key, std::istream& stream);
    // Appends a member holding a copy of `item` (sharing its container).
    void Add(std::string_view key, const TRpcCustomItem& item);

    // Keys compare without regard to ASCII case; the first equal key wins.
    bool KeyExists(std::string_view key) const;
    int IndexOf(std::string_view key) const;  // -1 when absent
    // Throws EListError for an absent key or an index out of range.
    TRpcStructItem& Keys(std::string_view key);
    const TRpcStructItem& Keys(std::string_view key) const;
    TRpcStructItem& Items(int index);
    const TRpcStructItem& Items(int index) const;
    std::vector<std::string> KeyList() const;
    int Count() const noexcept { return static_cast<int>(FKeyList.size()); }
    // Room for this many members, so that adding them moves none.
    void Reserve(int count) { FKeyList.reserve(static_cast<std::size_t>(std::max(count, 0))); }
    void Delete(int index);
    void Delete(std::string_view key);
    void Clear();
    virtual void Assign(const TRpcStruct& source);

    std::string GetAsXML() const;
    void LoadRawData(TDataType kind, std::string_view key, std::string_view text);

private:
    TRpcStructItem& append(std::string_view key);
    std::vector<TRpcStructItem> FKeyList;
};

class TRpcFunction : public TRpcCustomArray {
public:
    const std::string& ObjectMethod() const noexcept { return FObjectMethod; }
    void SetObjectMethod(std::string name) { FObjectMethod = std::move(name); }

    std::int32_t ErrorCode() const noexcept { return FErrorCode; }
    const std::string& ErrorMsg() const noexcept { return FErrorMsg; }
    // Clears the values and makes the function a fault.
    void SetError(std::int32_t code, std::string_view message);
    // Also clears the method name and the fault.
    void Clear() override;

    // The methodCall document of this function.
    std::string RequestXML() const;
    // Reads a methodCall document (UTF-8 text) into method name and
    // parameters, with the default reader options; throws EXmlRpcError.
    void SetRequestXML(std::string_view text);
    // The methodResponse document: the fault document when ErrorCode() > 0.
    std::string ResponseXML() const;
    // The fault document of ErrorCode() and ErrorMsg().
    std::string ErrorXML() const;

    // An answer made ready earlier (PrepareAnswer), sent as it stands
    // instead of the values: the same large answer asked for again and
    // again is written, encoded and digested once. SetError and Clear drop
    // it; ResponseXML() gives its document.
    void SetPrepared(std::shared_ptr<const TRpcPreparedAnswer> answer);
    const std::shared_ptr<const TRpcPreparedAnswer>& Prepared() const noexcept { return FPrepared; }

private:
    std::shared_ptr<const TRpcPreparedAnswer> FPrepared;
    std::string FObjectMethod;
    std::int32_t FErrorCode = 0;
    std::string FErrorMsg;
};

// Converts a text from a document into an item of the given kind, as the
// reader does: string (escaped on storing), integer, double (either decimal
// separator), boolean, dateTime.iso8601 (by position), Base64 (kept as is).
// Throws EXmlRpcError for a bad text or a kind that has no text form.
void LoadRawItem(TRpcCustomItem& item, TDataType kind, std::string_view text);

}  // namespace xmlrpc
