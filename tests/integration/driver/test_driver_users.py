"""Logins against the real teral-driver: the default administrator, wrong
logins, SetUsers replacing the administrator's password, the account and
configurator conflicts seen from two loopback addresses."""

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


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
