/*
 * Carries out the users subcommand in a fixed order. It checks the arguments and reads both
 * passwords before the driver is contacted, so bad input exits 2 without a connection. It then
 * logs in, reads the whole account list with GetUsers, and changes that list in memory for add,
 * passwd or remove. The whole list goes back with SetUsers. A guard object logs out on every
 * return after a successful login. Texts go to and from the driver as Base64 members in
 * Windows-1251 and are converted to UTF-8 here.
 */
#include "users.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

#include "platform/cp1251.h"
#include "platform/main_thread.h"
#include "xmlrpc/rpc_members.h"

namespace teralctl {

namespace {

constexpr int kFaultAccessDenied = 3000;
constexpr const char* kAdmin = "admin";

struct Account {
    std::string login;
    std::string access;
    std::string title;
    // usersArgument adds a Pass member only when this is set, so accounts read from GetUsers are
    // sent back without one.
    std::optional<std::string> pass;  // only when it is to be set
};

// The driver's 8-bit texts.
std::string textOf(const xmlrpc::TRpcStruct& s, const char* key) {
    // A missing member gives an empty string rather than a failure.
    const auto bytes = xmlrpc::memberBase64(s, key);
    return bytes ? platform::cp1251::decode(*bytes) : std::string();
}

std::vector<Account> accountsOf(const xmlrpc::TRpcResult& answer) {
    std::vector<Account> out;
    // A non-struct answer or a missing Users array gives an empty list, and items that are not
    // structs are skipped. A malformed answer therefore reads as "no accounts".
    const xmlrpc::IRpcStruct s = answer.IsStruct() ? answer.AsStruct() : nullptr;
    const xmlrpc::IRpcArray list = s ? xmlrpc::memberArray(*s, "Users") : nullptr;
    if (!list) return out;
    for (int i = 0; i < list->Count(); ++i) {
        const auto& item = list->Items(i);
        if (!item.IsStruct() || !item.AsStruct()) continue;
        Account a;
        a.login = textOf(*item.AsStruct(), "Login");
        a.access = textOf(*item.AsStruct(), "Access");
        // A missing title comes as one blank.
        a.title = textOf(*item.AsStruct(), "Title");
        if (a.title == " ") a.title.clear();
        out.push_back(std::move(a));
    }
    return out;
}

// Builds {Users: [{Login, Access, Title[, Pass]}, ...]} in list order, which is the shape
// accountsOf reads back.
xmlrpc::IRpcStruct usersArgument(const std::vector<Account>& accounts) {
    auto list = std::make_shared<xmlrpc::TRpcArray>();
    for (const Account& a : accounts) {
        auto u = std::make_shared<xmlrpc::TRpcStruct>();
        xmlrpc::addBase64Text(*u, "Login", a.login);
        xmlrpc::addBase64Text(*u, "Access", a.access);
        xmlrpc::addBase64Text(*u, "Title", a.title);
        if (a.pass) xmlrpc::addBase64Text(*u, "Pass", *a.pass);
        list->AddItem(u);
    }
    auto args = std::make_shared<xmlrpc::TRpcStruct>();
    args->AddItem("Users", list);
    return args;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). For example, "Логин" is 10
// bytes but gives 5, which is its width on a terminal.
std::size_t width(const std::string& utf8) {
    std::size_t n = 0;
    for (const char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

void printList(const std::vector<Account>& accounts) {
    std::size_t w = width("Логин");
    for (const Account& a : accounts) w = std::max(w, width(a.login));
    // w is the widest login or header, so w - width(s) never underflows. With w = 8, "bob" gets 7
    // spaces, leaving two spaces before the next column.
    const auto pad = [w](const std::string& s) { return s + std::string(w - width(s) + 2, ' '); };
    std::cout << pad("Логин") << "Права     Название\n";
    for (const Account& a : accounts) {
        std::string access = a.access;
        // Access is padded to at least 8 characters, the longest valid mask, so titles start in
        // one column. A longer value is kept whole.
        access.resize(std::max<std::size_t>(access.size(), 8), ' ');
        std::string row = pad(a.login) + access + "  " + a.title;
        while (!row.empty() && row.back() == ' ') row.pop_back();
        std::cout << row << "\n";
    }
    const bool adminStored = std::any_of(accounts.begin(), accounts.end(),
                                         [](const Account& a) { return a.login == kAdmin; });
    if (!adminStored)
        std::cout << "admin входит с паролем по умолчанию (учётная запись не сохранена): "
                     "teralctl users passwd admin\n";
}

}  // namespace

// Accepts 1 to 8 hex digits in either case. For example, "200" and "FFFFFFFF" pass, while "" and
// "123456789" fail.
bool validAccessMask(const std::string& text) {
    return !text.empty() && text.size() <= 8 &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool validLogin(const std::string& login) {
    // Rejects line breaks, '=', '[' and ']' anywhere, blanks or tabs at either end, and a leading
    // ';' or '#'. What is left must also survive the Windows-1251 round trip.
    if (login.empty() || login.find_first_of("\r\n=[]") != std::string::npos) return false;
    if (login.front() == ' ' || login.front() == '\t' || login.back() == ' ' || login.back() == '\t') return false;
    if (login.front() == ';' || login.front() == '#') return false;
    return passwordFitsWire(login);
}

bool passwordFitsWire(const std::string& password) {
    // The text must be valid UTF-8, and encoding it to Windows-1251 and back must give the same
    // text. A character the code page lacks, such as a Chinese ideograph, changes on the way and
    // fails the check.
    return platform::cp1251::isValidUtf8(password) &&
           platform::cp1251::decode(platform::cp1251::encode(password)) == password;
}

int runUsers(const UsersOptions& options) {
    using Action = UsersOptions::Action;
    // Only list needs no login. Every other action names the account it changes.
    if (options.action != Action::List && !validLogin(options.login)) {
        std::cerr << "teralctl: недопустимое имя учётной записи \"" << options.login
                  << "\" (не пустое, без пробелов по краям, без символов = [ ] и перевода строки, "
                     "только символы кодовой страницы Windows-1251)\n";
        return 2;
    }
    if (options.access && !validAccessMask(*options.access)) {
        std::cerr << "teralctl: права --access \"" << *options.access
                  << "\": нужна шестнадцатеричная маска из 1..8 цифр (например 200 или FFFFFFFF)\n";
        return 2;
    }
    if (options.title && options.title->find_first_of("\r\n=[]") != std::string::npos) {
        std::cerr << "teralctl: название --title не может содержать = [ ] и перевод строки\n";
        return 2;
    }

    // Both passwords are read and checked here, before any connection is made.
    std::string error;
    std::string password;
    if (!readLoginPassword(options.password, options.user, password, error)) {
        std::cerr << "teralctl: " << error << "\n";
        return 2;
    }
    std::string newPassword;
    if (options.action == Action::Add || options.action == Action::Passwd) {
        if (!readNewPassword(options.newPasswordFile, options.login, newPassword, error)) {
            std::cerr << "teralctl: " << error << "\n";
            return 2;
        }
        if (!passwordFitsWire(newPassword)) {
            std::cerr << "teralctl: в новом пароле есть символы, которых нет в кодовой странице "
                         "Windows-1251: драйвер получил бы вместо них \"?\"\n";
            return 2;
        }
    }

    // The main-thread loop is made first because the API session is given it.
    platform::MainThread mainThread;
    ApiSession api(mainThread, options);
    if (const CallOutcome login = api.login(options.user, password); !login.ok) {
        std::cerr << "teralctl: драйвер " << options.url() << ": " << loginFaultText(login) << "\n";
        return 1;
    }
    // This is declared only after the login succeeded, so a refused login is never followed by a
    // logout. Every return from here on logs out.
    struct LogoutOnExit {
        ApiSession& api;
        ~LogoutOnExit() { api.logout(); }
    } logoutOnExit{api};

    const CallOutcome got = api.secured("GetUsers", nullptr);
    if (!got.ok) {
        // The rights hint is added only for a driver fault with the access-denied code, not for a
        // transport failure that happens to carry the same number.
        std::cerr << "teralctl: список учётных записей не прочитан: " << got.describe()
                  << (got.code == kFaultAccessDenied && !got.transport
                          ? " (у пользователя " + options.user + " нет права 100000)"
                          : std::string())
                  << "\n";
        return 1;
    }
    std::vector<Account> accounts = accountsOf(got.result);
    if (options.action == Action::List) {
        printList(accounts);
        return 0;
    }

    // Logins are compared byte for byte, so case differences count as different accounts.
    const auto it = std::find_if(accounts.begin(), accounts.end(),
                                 [&](const Account& a) { return a.login == options.login; });
    std::string done;
    switch (options.action) {
    case Action::Add:
        if (it != accounts.end()) {
            std::cerr << "teralctl: учётная запись " << options.login
                      << " уже есть (новый пароль: teralctl users passwd " << options.login << ")\n";
            return 1;
        }
        // An account added without --access gets mask "0", and without --title an empty title. It
        // is appended at the end of the list.
        accounts.push_back(Account{options.login, options.access.value_or("0"), options.title.value_or(""),
                                   newPassword});
        done = "Учётная запись " + options.login + " добавлена";
        break;
    case Action::Passwd:
        // An existing account keeps its rights, and its title changes only when --title was given.
        if (it != accounts.end()) {
            it->pass = newPassword;
            if (options.title) it->title = *options.title;
        } else if (options.login == kAdmin) {
            // The default administrator becomes an account of its own.
            accounts.push_back(Account{kAdmin, "FFFFFFFF", options.title.value_or(""), newPassword});
        } else {
            std::cerr << "teralctl: нет учётной записи " << options.login << "\n";
            return 1;
        }
        done = "Пароль учётной записи " + options.login + " изменён";
        break;
    case Action::Remove:
        if (it == accounts.end()) {
            std::cerr << "teralctl: нет учётной записи " << options.login << "\n";
            return 1;
        }
        accounts.erase(it);
        done = "Учётная запись " + options.login + " удалена";
        break;
    case Action::List:
        break;
    }
    // This is checked on the changed list, so the hint below is printed only when the list being
    // sent still lacks admin.
    const bool adminStored = std::any_of(accounts.begin(), accounts.end(),
                                         [](const Account& a) { return a.login == kAdmin; });
    // The whole list is sent, not only the changed account, so every account missing from it would
    // be dropped by the driver.
    const CallOutcome set = api.secured("SetUsers", usersArgument(accounts));
    if (!set.ok) {
        std::cerr << "teralctl: драйвер не изменил учётные записи: " << set.describe()
                  << (set.code == kFaultAccessDenied && !set.transport
                          ? " (у пользователя " + options.user + " нет права 1000000)"
                          : std::string(" (причина - в журнале драйвера)"))
                  << "\n";
        // With no account stored, the default administrator stops counting
        // as soon as one is: a list without admin leaves no one to manage it.
        if (!adminStored) std::cerr << "teralctl: сначала задайте пароль admin: teralctl users passwd admin\n";
        return 1;
    }
    // std::endl flushes, so the confirmation is out before the process exits.
    std::cout << done << std::endl;
    return 0;
}

}  // namespace teralctl
