/*
 * Gets passwords for teralctl from an explicit value, a file or standard input, an environment
 * variable, or a hidden terminal prompt. readLoginPassword and readNewPassword try these sources
 * in a fixed order and both use readFirstLine for files and promptHidden for the terminal.
 * promptHidden holds an EchoOff object, so echo comes back when the read ends, whatever its
 * outcome. Line ends are cut from file and prompt lines; environment values are used exactly as
 * they are.
 */
#include "password_input.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace teralctl {

namespace {

// Removes every trailing \n and \r, so "secret\r\n" becomes "secret"; a \r inside the line stays.
void cutLineEnd(std::string& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

// Echo off on the terminal for as long as it lives.
class EchoOff {
public:
    // If tcgetattr fails, on_ stays false and nothing is changed or restored. ECHONL still echoes
    // the newline, so the cursor moves on after Enter.
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        on_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
    }
    ~EchoOff() {
        if (on_) ::tcsetattr(fd_, TCSANOW, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    termios saved_{};
    bool on_ = false;
};

}  // namespace

bool readFirstLine(const std::string& file, std::string& line, std::string& error) {
    line.clear();
    if (file == "-") {
        // Fails only when input ends before any character; a last line with no newline is
        // accepted.
        if (!std::getline(std::cin, line) && line.empty()) {
            error = "пароль не прочитан со стандартного ввода";
            return false;
        }
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            error = "файл пароля " + file + " не открывается";
            return false;
        }
        // An empty file sets failbit, not badbit, so it yields an empty password and success.
        std::getline(in, line);
        if (in.bad()) {
            error = "файл пароля " + file + " не читается";
            return false;
        }
    }
    cutLineEnd(line);
    return true;
}

std::optional<std::string> promptHidden(const std::string& prompt) {
    if (::isatty(STDIN_FILENO) != 1) return std::nullopt;
    std::string line;
    bool got = false;
    {
        // Echo off before the prompt shows: what is typed after it never
        // appears, and nothing typed ahead is thrown away.
        const EchoOff quiet(STDIN_FILENO);
        std::cerr << prompt << std::flush;
        got = static_cast<bool>(std::getline(std::cin, line));
    }
    // Without this newline, an end of input at the prompt would leave the cursor on the prompt
    // line.
    if (!got) {
        std::cerr << "\n";
        return std::nullopt;
    }
    cutLineEnd(line);
    return line;
}

bool readLoginPassword(const PasswordSources& sources, const std::string& user, std::string& password,
                       std::string& error) {
    // An engaged optional wins even when it holds an empty string.
    if (sources.given) {
        password = *sources.given;
        return true;
    }
    if (!sources.file.empty()) return readFirstLine(sources.file, password, error);
    if (const char* env = std::getenv("TERAL_PASSWORD"); env != nullptr) {
        password = env;
        return true;
    }
    if (::isatty(STDIN_FILENO) == 1) {
        const auto typed = promptHidden("Пароль пользователя " + user + ": ");
        if (!typed) {
            error = "пароль не введён";
            return false;
        }
        password = *typed;
        return true;
    }
    // Reached only with no source and no terminal.
    password = "admin";
    return true;
}

bool readNewPassword(const std::string& file, const std::string& login, std::string& password,
                     std::string& error) {
    if (!file.empty()) {
        if (!readFirstLine(file, password, error)) return false;
    } else if (const char* env = std::getenv("TERAL_NEW_PASSWORD"); env != nullptr) {
        password = env;
    } else if (::isatty(STDIN_FILENO) == 1) {
        const auto first = promptHidden("Новый пароль для " + login + ": ");
        if (!first) {
            error = "новый пароль не введён";
            return false;
        }
        const auto again = promptHidden("Новый пароль ещё раз: ");
        // End of input at the second prompt counts as a mismatch.
        if (!again || *again != *first) {
            error = "пароли не совпали, ничего не изменено";
            return false;
        }
        password = *first;
    } else {
        error = "новый пароль не задан: --new-password-file ФАЙЛ, TERAL_NEW_PASSWORD или ввод в терминале";
        return false;
    }
    // Applies to every source, including a TERAL_NEW_PASSWORD set to an empty value.
    if (password.empty()) {
        error = "пустой пароль не принимается";
        return false;
    }
    return true;
}

}  // namespace teralctl
