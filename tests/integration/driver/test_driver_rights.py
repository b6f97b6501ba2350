"""Methods x rights against the real teral-driver: fault 1001 for a call in
the wrong form, 3000 for an unknown token or a missing right, the method's
own answer otherwise; the open methods need no token."""

import sys
import unittest

from driver_proc import Driver, b64, fault_of, login

EXE = None

# method, the right it needs (hexadecimal; "0": any logged-in client)
SECURED = [
    ("Pulse", "0"),
    ("GetLines", "200"),
    ("GetTemplates", "200"),
    ("GetUsers", "100000"),
    ("Reload", "2000000"),
    ("SetLines", "200000"),
    ("SetUsers", "1000000"),
    ("Logout", "0"),
]
UNRELATED = "10000"  # OPC reading: none of the methods above
DENIED = (3000, "Unknown user or access denied")
BAD_FORM = (1001, "Unknown request format or data type")


class Rights(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Driver(EXE).start()
        p = cls.d.proxy()
        admin, _ = login(p, "admin", "admin")
        users = [{"Login": b64("admin"), "Access": b64("FFFFFFFF"), "Pass": b64("admin")},
                 {"Login": b64("u" + UNRELATED), "Access": b64(UNRELATED), "Pass": b64("p")}]
        users += [{"Login": b64("u" + mask), "Access": b64(mask), "Pass": b64("p")}
                  for mask in sorted({m for _, m in SECURED})]
        p.SetUsers(b64("c"), {"Token": admin, "Users": users})
        # Only one configurator at a time: the administrator leaves.
        p.Logout(b64("c"), {"Token": admin})
        cls.p = cls.d.proxy()

    @classmethod
    def tearDownClass(cls):
        try:
            assert cls.d.terminate() == 0
        finally:
            cls.d.close()

    def call(self, method, token, **members):
        members["Token"] = token
        return getattr(self.p, method)(b64("c"), members)

    def test_methods_by_rights(self):
        p = self.d.proxy()
        for method, mask in SECURED:
            with self.subTest(method=method):
                token, _ = login(p, "u" + mask, "p")
                result = fault_of(self.call, method, token)
                self.assertNotIn(result, (DENIED, BAD_FORM))
                if mask != "0":
                    other, _ = login(p, "u" + UNRELATED, "p")
                    self.assertEqual(fault_of(self.call, method, other), DENIED)
                    p.Logout(b64("c"), {"Token": other})
                self.assertEqual(fault_of(self.call, method, b64("{00000000-0000-0000-0000-000000000000}")),
                                 DENIED)
                if method != "Logout":
                    p.Logout(b64("c"), {"Token": token})
                # A token that has logged out opens nothing.
                self.assertEqual(fault_of(self.call, "Pulse", token), DENIED)

    def test_wrong_forms(self):
        p = self.d.proxy()
        token, _ = login(p, "u0", "p")
        forms = [
            ("no parameters", ()),
            ("identifier only", (b64("c"),)),
            ("identifier not Base64", ("c", {"Token": token})),
            ("second not a struct", (b64("c"), token)),
            ("no Token", (b64("c"), {})),
            ("Token as a string", (b64("c"), {"Token": token.data.decode()})),
        ]
        for method, _ in SECURED:
            for what, args in forms:
                with self.subTest(method=method, form=what):
                    self.assertEqual(fault_of(getattr(p, method), *args), BAD_FORM)
        self.assertTrue(self.call("Pulse", token))
        p.Logout(b64("c"), {"Token": token})

    def test_open_methods(self):
        p = self.d.proxy()
        self.assertEqual(p.PingDriver("x"), "x")
        self.assertEqual(p.PingDriver("id", {"Timestamp": 5.5}), {"Timestamp": 5.5})
        self.assertEqual(fault_of(p.PingDriver, "a", "b"), (1, "Ping Error"))
        for method in ["Subscribe", "UnSubscribe", "Repeat", "RepeatList", "RepeatStop", "SetTemplates"]:
            with self.subTest(method=method):
                self.assertIn(getattr(p, method)(), ((), "", None))


if __name__ == "__main__":
    EXE = sys.argv.pop(1)
    unittest.main()
