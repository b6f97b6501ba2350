// teralctl: the field engineer's command line for Teral lines.
//
//   teralctl send --dry-run 1 6 0 1 0 1
//       prints the request as it would go on the wire: checksum appended,
//       protection applied when a session key is given.

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/string_bytes.h"
#include "protocol/device_protection.h"
#include "protocol/nonce_source.h"
#include "protocol/session_keys.h"

namespace {

// "1", "0x1F", "1F" (with --hex) -> byte; also splits "1,6,0" lists.
bool parseBytes(const std::vector<std::string>& args, bool hex, std::vector<std::uint8_t>& out,
                std::string& error) {
    for (const auto& arg : args) {
        std::size_t start = 0;
        while (start <= arg.size()) {
            std::size_t end = arg.find_first_of(", ", start);
            if (end == std::string::npos) end = arg.size();
            std::string item = arg.substr(start, end - start);
            start = end + 1;
            if (item.empty()) continue;
            int base = hex ? 16 : 10;
            if (item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) {
                item = item.substr(2);
                base = 16;
            }
            unsigned value = 0;
            const auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), value, base);
            if (ec != std::errc{} || ptr != item.data() + item.size() || value > 255) {
                error = "неверный байт: \"" + arg + "\"";
                return false;
            }
            out.push_back(static_cast<std::uint8_t>(value));
        }
    }
    if (out.empty() || out.size() > 255) {
        error = "кадр должен содержать от 1 до 255 байт";
        return false;
    }
    return true;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

// A fixed nonce for reproducible dry runs.
class FixedNonce final : public protocol::NonceSource {
public:
    explicit FixedNonce(std::uint8_t n) : n_(n) {}
    std::uint8_t nextNonce() noexcept override { return n_; }

private:
    std::uint8_t n_;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"teralctl: команды для линий Teral"};
    app.require_subcommand(1);

    auto* send = app.add_subcommand("send", "Отправить один запрос устройству");
    bool dryRun = false;
    bool hexInput = false;
    bool codeSession = false;
    std::vector<std::string> keyArgs;
    int nonce = -1;
    std::vector<std::string> byteArgs;
    send->add_flag("--dry-run", dryRun, "Только показать байты на линии (с контрольной суммой и защитой)");
    send->add_flag("--hex", hexInput, "Байты заданы в шестнадцатеричном виде");
    send->add_flag("--code-session", codeSession, "Сеанс с ключами: защитить запрос");
    send->add_option("--key", keyArgs, "Ключ устройства: АДРЕС=КЛЮЧ (можно несколько)");
    send->add_option("--nonce", nonce, "Случайный байт защиты (1..254) для воспроизводимого вывода")
        ->check(CLI::Range(1, 254));
    send->add_option("bytes", byteArgs, "Байты запроса без контрольной суммы: 1 6 0 1 0 1")
        ->required();

    CLI11_PARSE(app, argc, argv);

    if (!dryRun) {
        std::cerr << "teralctl: обмен с линией ещё не поддерживается, используйте --dry-run\n";
        return 2;
    }
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!parseBytes(byteArgs, hexInput, bytes, error)) {
        std::cerr << "teralctl: " << error << "\n";
        return 2;
    }
    protocol::SessionKeys keys;
    for (const auto& k : keyArgs) {
        const auto eq = k.find('=');
        char* end1 = nullptr;
        char* end2 = nullptr;
        const std::string a = eq == std::string::npos ? k : k.substr(0, eq);
        const std::string v = eq == std::string::npos ? std::string{} : k.substr(eq + 1);
        const unsigned long addr = std::strtoul(a.c_str(), &end1, 0);
        const unsigned long key = std::strtoul(v.c_str(), &end2, 0);
        if (a.empty() || v.empty() || *end1 != '\0' || *end2 != '\0' || addr > 127 || key > 0xFFFF) {
            std::cerr << "teralctl: неверный ключ \"" << k << "\" (нужно АДРЕС=КЛЮЧ, адрес 0..127)\n";
            return 2;
        }
        keys.Keys[addr] = static_cast<std::uint16_t>(key);
    }

    common::TStringBytes request(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    protocol::RandomNonceSource random;
    FixedNonce fixed(static_cast<std::uint8_t>(nonce > 0 ? nonce : 1));
    protocol::NonceSource& nonces = nonce > 0 ? static_cast<protocol::NonceSource&>(fixed) : random;
    protocol::CryptString(request, codeSession, keys, nonces);
    const auto prepared = protocol::prepareDeviceRequest(request, keys);

    std::cout << "запрос:  " << hex(request.bytes()) << "\n";
    std::cout << "на линии: " << hex(prepared.wire.bytes())
              << "\n";
    std::cout << "ответ от: "
              << (prepared.expect.expectedAddress ? std::to_string(prepared.expect.expectedAddress)
                                                  : std::string("любого адреса"))
              << ", маска: " << hex(std::span<const std::uint8_t>(&prepared.expect.mask, 1)) << "\n";
    return 0;
}
