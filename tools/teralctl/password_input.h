#pragma once
// Where teralctl takes a password from, so that none has to stand on the
// command line (where `ps` and the shell's history show it):
//
//   --password-file FILE   the file's first line ("-": standard input)
//   TERAL_PASSWORD         the environment variable
//   a prompt               when standard input is a terminal (no echo)
//   --password TEXT        still accepted, and the help says why not
//
// The first that is given wins, in the order --password, --password-file,
// TERAL_PASSWORD, prompt. With none of them and no terminal, the default
// administrator's password "admin" is tried (a new driver's).
// A new password (users add, users passwd) comes from --new-password-file,
// TERAL_NEW_PASSWORD or a prompt asked twice; there is no default.

#include <optional>
#include <string>

namespace teralctl {

struct PasswordSources {
    std::optional<std::string> given;  // --password
    std::string file;                  // --password-file
};

// Reads a password. False with a Russian `error` when a named source cannot
// be read or a prompt got nothing (end of input).
bool readLoginPassword(const PasswordSources& sources, const std::string& user, std::string& password,
                       std::string& error);

// A new password for `login`: --new-password-file (`file`), else
// TERAL_NEW_PASSWORD, else a prompt on the terminal asked twice that must
// match. False with `error` otherwise (also for an empty password).
bool readNewPassword(const std::string& file, const std::string& login, std::string& password,
                     std::string& error);

// The first line of a file ("-": standard input), without its line end.
bool readFirstLine(const std::string& file, std::string& line, std::string& error);

// A prompt on standard error and a line read from the terminal on standard
// input with echo off. Nothing when standard input is not a terminal or
// ends.
std::optional<std::string> promptHidden(const std::string& prompt);

}  // namespace teralctl
