#pragma once
// The digest and cipher layer of the XML-RPC transport, shared by the server
// and the client.
//
//   Content-MD5   MD5 of the body's wire (Windows-1251) bytes, the 16 bytes
//                 in Base64: always 24 characters. Peers compare it without
//                 regard to case.
//   AES blocks    AES-128 in ECB mode, no IV. Every full 16-byte block is
//                 encrypted as it is, then one final block is always added
//                 holding the remaining 0-15 bytes, zero-filled, with their
//                 count in its last byte: n bytes give (n / 16 + 1) * 16.
//   AES bodies    a document without its final CR LF, encrypted as above,
//                 carried as Base64 (no line breaks), with CR LF appended.
//   Handshake     the client sends the master key encrypted with itself (32
//                 bytes); the server answers the connection's work key
//                 encrypted with the master key (32 bytes).
//
// Every function over outside bytes returns nothing for malformed input
// (bad Base64, a length that is not a whole number of blocks, a count byte
// above 15) and never reads outside its input. OpenSSL does the AES, MD5 and
// random bytes; nothing here keeps state between calls, so every function
// may be called from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xmlrpc {

using TAesKey = std::array<std::uint8_t, 16>;

// The master key compiled into every program; the settings that hold the
// master key ([Connect] of Driver.ini, the client's options) default to it,
// so peers that were never configured still understand each other.
inline constexpr TAesKey DefaultMasterKey = {0x54, 0x65, 0x72, 0x61, 0x6C, 0x58, 0x6D, 0x6C,
                                             0x52, 0x70, 0x63, 0x4B, 0x65, 0x79, 0x30, 0x31};

// A key as 32 hexadecimal digits (the form settings hold), and back. Case
// and surrounding blanks are ignored on reading; anything else gives nothing.
std::string FormatAesKey(const TAesKey& key);
std::optional<TAesKey> ParseAesKey(std::string_view text);

// 16 fresh random bytes: the work key of a new connection.
TAesKey NewWorkKey();

// MD5 of `wireBytes` in Base64 (24 characters).
std::string ContentMd5(std::string_view wireBytes);

// Base64 with the standard alphabet and '=' padding, no line breaks.
std::string Base64EncodePlain(std::string_view bytes);
// Strict reading of Base64: blanks, CR and LF are skipped; any other
// character outside the alphabet, padding anywhere but at the end, or a
// length that is not a multiple of 4 gives nothing.
std::optional<std::string> Base64DecodeStrict(std::string_view text);

// The block format over raw bytes.
std::string AesEncryptBlocks(const TAesKey& key, std::string_view plain);
// Nothing unless `cipher` is a non-empty whole number of blocks whose final
// block counts 0-15 bytes.
std::optional<std::string> AesDecryptBlocks(const TAesKey& key, std::string_view cipher);

// A document (wire bytes) into its encrypted body: the final CR LF, when
// present, is cut before encrypting; the Base64 text gets CR LF appended.
std::string AesEncryptBody(const TAesKey& key, std::string_view document);
// The reverse: trailing blanks, CR and LF are cut, the rest is read as
// Base64 and decrypted, and CR LF is appended. Nothing for a malformed body.
std::optional<std::string> AesDecryptBody(const TAesKey& key, std::string_view body);

// The handshake, 32 bytes each way.
inline constexpr std::size_t AesHandshakeSize = 32;
// Client: what it sends first.
std::string AesHandshakeRequest(const TAesKey& masterKey);
// Server: true when the 32 bytes are the master key encrypted with itself.
bool AesCheckHandshakeRequest(const TAesKey& masterKey, std::string_view request);
// Server: the work key encrypted with the master key.
std::string AesHandshakeAnswer(const TAesKey& masterKey, const TAesKey& workKey);
// Client: the work key out of the server's answer; nothing unless it
// decrypts to exactly 16 bytes.
std::optional<TAesKey> AesReadHandshakeAnswer(const TAesKey& masterKey, std::string_view answer);

}  // namespace xmlrpc
