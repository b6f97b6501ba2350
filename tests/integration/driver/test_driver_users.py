"""Logins against the real teral-driver: the default administrator, wrong
logins, SetUsers replacing the administrator's password, SetUsers refusing a
list that would leave no one able to change the accounts, the account and
configurator conflicts seen from two loopback addresses."""

import hashlib
import hmac
import os
import sys
import unittest

from driver_proc import Driver, b64, fault_of, login, text

EXE = None


class Users(unittest.TestCase):
    def setUp(self):
        self.d = Driver(EXE).start()

    def tearDown(self):
        try:
            self.assertEqual(self.d.terminate(), 0)
        finally:
            self.d.close()

    def test_default_admin_and_wrong_logins(self):
        p = self.d.proxy()
        token, access = login(p, "admin", "admin")
        self.assertEqual(access, "FFFFFFFF")
        self.assertRegex(text(token), r"^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$")
        self.assertTrue(p.Pulse(b64("c"), {"Token": token}))
        for name, password in [("admin", "wrong"), ("Admin", "admin"), ("nobody", "admin"), ("", "")]:
            self.assertEqual(fault_of(login, p, name, password), (3, "Bad Login/Password"), name)
        self.d.wait_log("Ошибка авторизации: nobody  (IP:127.0.0.1)")
        # Login itself checks its form.
        self.assertEqual(fault_of(p.Login, b64("c")), (1, "Invalid parameters"))
        self.assertEqual(fault_of(p.Login, "c", {}), (2, "Invalid parameters"))

    def test_set_users_replaces_the_default_password(self):
        p = self.d.proxy()
        token, _ = login(p, "admin", "admin")
        users = [{"Login": b64("admin"), "Access": b64("200"), "Pass": b64("Новый-пароль"),
                  "Title": b64("Администратор")},
                 {"Login": b64("оператор"), "Access": b64("10000"), "Pass": b64("п1")}]
        p.SetUsers(b64("c"), {"Token": token, "Users": users})
        self.assertEqual(fault_of(login, p, "admin", "admin"), (3, "Bad Login/Password"))
        # One configurator at a time: the old session leaves first.
        p.Logout(b64("c"), {"Token": token})
        token2, access = login(p, "admin", "Новый-пароль")
        self.assertEqual(access, "FFFFFFFF", "admin keeps every right whatever was sent")
        _, op_access = login(p, "оператор", "п1")
        self.assertEqual(op_access, "10000")
        listed = p.GetUsers(b64("c"), {"Token": token2})["Users"]
        self.assertEqual([(text(u["Login"]), text(u["Access"]), text(u["Title"])) for u in listed],
                         [("admin", "FFFFFFFF", "Администратор"), ("оператор", "10000", "")])
        with open(self.d.base + "/Driver.ini", encoding="utf-8") as f:
            ini = f.read()
        self.assertNotIn("Новый-пароль", ini)

    def test_conflicts_from_two_loopback_addresses(self):
        first = self.d.proxy("127.0.0.1")
        second = self.d.proxy("127.0.0.2")
        token, _ = login(first, "admin", "admin")
        first.SetUsers(b64("c"), {"Token": token, "Users": [
            {"Login": b64("admin"), "Access": b64("FFFFFFFF"), "Pass": b64("admin")},
            {"Login": b64("conf"), "Access": b64("200000"), "Pass": b64("c1")},
            {"Login": b64("reader"), "Access": b64("10000"), "Pass": b64("r1")}]})
        # The same account from another address: fault 4 with the first one's address.
        self.assertEqual(fault_of(login, second, "admin", "admin"), (4, "127.0.0.1"))
        self.d.wait_log("Конфликт аккаунтов: admin  (IP:127.0.0.1 и IP:127.0.0.2)")
        # A second configurator, whatever its account: fault 5.
        self.assertEqual(fault_of(login, second, "conf", "c1"), (5, "127.0.0.1"))
        self.d.wait_log("Конфликт конфигураторов: conf  (IP:127.0.0.1 и IP:127.0.0.2)")
        # A client without the configuration right is let in meanwhile.
        login(second, "reader", "r1")
        # Once the administrator has left, the configurator may come.
        first.Logout(b64("c"), {"Token": token})
        _, access = login(second, "conf", "c1")
        self.assertEqual(access, "200000")


KEY = "lock-out-test-key"
REFUSAL = "не осталось бы ни одной учётной записи с паролем и правом изменять пользователей"


def stored_hash(name, password):
    """The hash Driver.ini keeps, with [Security] PasswordKey = KEY."""
    digest = hashlib.md5((name + password).encode("cp1251")).digest()
    return hmac.new(KEY.encode(), digest, hashlib.sha1).hexdigest().upper()


def account_sections(path):
    """[Users], [Access] and [Title] of an INI file: {section: [(key, value)]}."""
    sections, current = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                current = line.strip("[]").lower()
            elif "=" in line and current in ("users", "access", "title"):
                key, value = line.split("=", 1)
                sections.setdefault(current, []).append((key.strip(), value.strip()))
    return sections


def user(name, access, password=None):
    u = {"Login": b64(name), "Access": b64(access)}
    if password is not None:
        u["Pass"] = b64(password)
    return u


class SetUsersLockOut(unittest.TestCase):
    """Each row: the accounts stored before (none: the default administrator
    logs in), who calls, the list sent; then either refused, or the account
    that can change users afterwards with its rights."""

    ROWS = [
        ("admin without Pass, no stored admin, one new user",
         None, ("admin", "admin"),
         [user("admin", "FFFFFFFF"), user("op", "200", "op-pw")], None),
        ("a user with only the right to change users",
         None, ("admin", "admin"),
         [user("admin", "FFFFFFFF"), user("keeper", "1000000", "k-pw")], ("keeper", "k-pw", "1000000")),
        ("admin with a new password",
         None, ("admin", "admin"),
         [user("admin", "FFFFFFFF", "Новый-пароль"), user("op", "200", "op-pw")],
         ("admin", "Новый-пароль", "FFFFFFFF")),
        ("stored admin keeps its password, the keeper gives up the right",
         {"admin": (stored_hash("admin", "a-pw"), "FFFFFFFF"),
          "keeper": (stored_hash("keeper", "k-pw"), "1000000")}, ("keeper", "k-pw"),
         [user("admin", "FFFFFFFF"), user("keeper", "200")], ("admin", "a-pw", "FFFFFFFF")),
        ("stored admin hash that matches no password, the keeper gives up the right",
         {"admin": (stored_hash("admin", "a-pw").lower(), "FFFFFFFF"),
          "keeper": (stored_hash("keeper", "k-pw"), "1000000")}, ("keeper", "k-pw"),
         [user("admin", "FFFFFFFF"), user("keeper", "200")], None),
    ]

    def test_lock_out_table(self):
        for what, stored, caller, users, keeper in self.ROWS:
            with self.subTest(what):
                extra = ""
                if stored:
                    extra = "[Security]\nPasswordKey=%s\n[Users]\n" % KEY
                    extra += "".join("%s=%s\n" % (k, h) for k, (h, _) in stored.items())
                    extra += "[Access]\n" + "".join("%s=%s\n" % (k, a) for k, (_, a) in stored.items())
                d = Driver(EXE, ini_extra=extra)
                try:
                    d.start()
                    self.check_row(d, caller, users, keeper)
                    self.assertEqual(d.terminate(), 0)
                finally:
                    d.close()

    def check_row(self, d, caller, users, keeper):
        ini = os.path.join(d.base, "Driver.ini")
        before = account_sections(ini)
        p = d.proxy()
        token, caller_access = login(p, *caller)
        result = fault_of(p.SetUsers, b64("c"), {"Token": token, "Users": users})
        if keeper is None:
            self.assertEqual(result, (1, "SetUsers error"))
            d.wait_log(REFUSAL)
            self.assertEqual(account_sections(ini), before)
            # Nothing changed in memory either: the caller's session and
            # password work as before.
            p.Logout(b64("c"), {"Token": token})
            self.assertEqual(login(p, *caller)[1], caller_access)
        else:
            self.assertIsNone(result)
            self.assertNotIn(REFUSAL, d.log())
            p.Logout(b64("c"), {"Token": token})
            token, access = login(p, keeper[0], keeper[1])
            self.assertEqual(access, keeper[2])
            # The new keeper may change the accounts in turn: its own list
            # back is accepted.
            listed = [user(keeper[0], keeper[2])]
            self.assertIsNone(fault_of(p.SetUsers, b64("c"), {"Token": token, "Users": listed}))


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
