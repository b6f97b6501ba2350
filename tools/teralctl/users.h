#pragma once
// teralctl users: the driver's accounts through its API, so that a site
// changes the administrator's password with one command.
//
//   users list                 GetUsers: login, rights mask, title
//   users add LOGIN --access HEX [--title TEXT]
//   users passwd LOGIN         a new password (the default administrator
//                              "admin" gets an account of its own)
//   users remove LOGIN
//
// Each logs in with the account given (--user, password as password_input.h
// says), reads the list (GetUsers), sends it back changed (SetUsers: every
// account, a Pass member only for the one whose password is set, texts in
// Windows-1251) and logs out. The driver keeps the stored hash of every
// account sent without Pass. Exit codes: 0 done, 1 the driver was not
// reached, refused the login or the change, 2 a bad argument.

#include <optional>
#include <string>

#include "api_client.h"
#include "password_input.h"

namespace teralctl {

struct UsersOptions : ApiTarget {
    enum class Action { List, Add, Passwd, Remove };
    Action action = Action::List;
    std::string user = "admin";         // who logs in
    PasswordSources password;
    std::string login;                  // the account changed
    std::optional<std::string> access;  // hexadecimal rights mask (add)
    std::optional<std::string> title;
    std::string newPasswordFile;
};

int runUsers(const UsersOptions& options);

// A rights mask as the driver stores it: 1 to 8 hexadecimal digits.
bool validAccessMask(const std::string& text);
// A login the driver can store and read back as it is.
bool validLogin(const std::string& login);
// A password every character of which the wire's code page has (the driver
// reads Windows-1251: another character would arrive as '?').
bool passwordFitsWire(const std::string& password);

}  // namespace teralctl
