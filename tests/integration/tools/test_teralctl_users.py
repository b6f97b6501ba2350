"""teralctl users against the real teral-driver: the administrator's
password changed in one command (the new one logs in, the old one gets
fault 3), accounts added and removed, every way of giving a password
(TERAL_PASSWORD, --password-file, a prompt on a terminal with echo off),
and the driver's log line for each change (accounts added, removed, with a
new password or new rights, also from a configurator's whole list), which
names the accounts and never a password or a hash.

Usage: test_teralctl_users.py TERALCTL TERAL_DRIVER"""

import os
import pty
import select
import subprocess
import sys
import time
import unittest
import xmlrpc.client

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "driver"))

from driver_proc import Driver, b64, fault_of, login, text  # noqa: E402

CTL = EXE = None
DEADLINE = 30.0
CHANGED = "Учётные записи изменены пользователем"


class UsersDriver:
    """A driver on loopback and teralctl pointed at it."""

    def __init__(self, test):
        self.d = Driver(EXE)
        test.addCleanup(self.d.close)
        self.d.start()
        self.url = "http://127.0.0.1:%d/RPC2" % self.d.port

    def env(self, **extra):
        e = self.d.env()
        for name in ("TERAL_PASSWORD", "TERAL_NEW_PASSWORD"):
            e.pop(name, None)
        e.update(extra)
        return e

    def ctl(self, args, **env):
        r = subprocess.run([CTL, "users"] + args + ["--url", self.url], capture_output=True, env=self.env(**env),
                           stdin=subprocess.DEVNULL, timeout=DEADLINE)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")

    def file(self, name, content):
        path = os.path.join(self.d.tmp.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content + "\n")
        return path

    def login_fault(self, user, password):
        """None when the login works, else the fault code."""
        p = self.d.proxy()
        f = fault_of(login, p, user, password)
        if f is None:
            return None
        return f[0]

    def access(self, user, password):
        return login(self.d.proxy(), user, password)[1]

    def ini(self):
        with open(os.path.join(self.d.base, "Driver.ini"), encoding="utf-8") as f:
            return f.read()


def run_on_terminal(args, env, answers):
    """Runs teralctl with a pseudo-terminal as its standard input, output
    and error; each (prompt, reply) is awaited and answered. Returns (exit
    code, everything the terminal showed)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([CTL] + args, stdin=slave, stdout=slave, stderr=slave, env=env, close_fds=True)
    os.close(slave)
    shown = b""
    try:
        for prompt, reply in answers:
            end = time.monotonic() + DEADLINE
            while prompt.encode("utf-8") not in shown:
                if time.monotonic() > end:
                    raise AssertionError("no prompt %r; terminal: %r" % (prompt, shown.decode("utf-8", "replace")))
                r, _, _ = select.select([master], [], [], 0.2)
                if r:
                    try:
                        shown += os.read(master, 4096)
                    except OSError:
                        break
            shown = shown.replace(prompt.encode("utf-8"), b"<" + prompt.encode("utf-8") + b">", 1)
            os.write(master, (reply + "\n").encode("utf-8"))
        proc.wait(timeout=DEADLINE)
        while True:
            r, _, _ = select.select([master], [], [], 0.2)
            if not r:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.close(master)
    return proc.returncode, shown.decode("utf-8", "replace")


class Users(unittest.TestCase):
    def test_admin_password_in_one_command(self):
        u = UsersDriver(self)
        code, out, err = u.ctl(["list"], TERAL_PASSWORD="admin")
        self.assertEqual(code, 0, err)
        self.assertIn("admin входит с паролем по умолчанию", out)

        code, out, err = u.ctl(["passwd", "admin"], TERAL_PASSWORD="admin", TERAL_NEW_PASSWORD="Zt-7q!пароль")
        self.assertEqual(code, 0, err)
        self.assertIn("Пароль учётной записи admin изменён", out)
        self.assertEqual(u.login_fault("admin", "admin"), 3)
        self.assertIsNone(u.login_fault("admin", "Zt-7q!пароль"))
        self.assertEqual(u.access("admin", "Zt-7q!пароль"), "FFFFFFFF")

        # The log names who and what, never the password or its hash.
        u.d.wait_log(CHANGED)
        log = u.d.log()
        said = [l for l in log.splitlines() if CHANGED in l]
        self.assertEqual(len(said), 1, log)
        self.assertIn("admin  (IP:127.0.0.1): добавлены: admin (FFFFFFFF)", said[0])
        stored_hash = [l.split("=", 1)[1] for l in u.ini().splitlines() if l.startswith("admin=")][0]
        for secret in ("Zt-7q!пароль", stored_hash):
            self.assertNotIn(secret, log)

        # A second change of the same password: "новый пароль".
        code, out, err = u.ctl(["passwd", "admin"], TERAL_PASSWORD="Zt-7q!пароль", TERAL_NEW_PASSWORD="second")
        self.assertEqual(code, 0, err)
        u.d.wait_log("новый пароль: admin")
        self.assertEqual(u.login_fault("admin", "Zt-7q!пароль"), 3)
        self.assertIsNone(u.login_fault("admin", "second"))

    def test_password_sources_add_and_remove(self):
        u = UsersDriver(self)
        self.assertEqual(u.ctl(["passwd", "admin"], TERAL_PASSWORD="admin", TERAL_NEW_PASSWORD="root-pw")[0], 0)
        admin_file = u.file("admin.pw", "root-pw")
        new_file = u.file("oper.pw", "oper-pw")

        code, out, err = u.ctl(["add", "oper", "--access", "30200", "--title", "Оператор", "--password-file",
                                admin_file, "--new-password-file", new_file])
        self.assertEqual(code, 0, err)
        self.assertEqual(u.access("oper", "oper-pw"), "30200")
        u.d.wait_log("добавлены: oper (30200)")

        code, out, err = u.ctl(["list", "--password-file", admin_file])
        self.assertEqual(code, 0, err)
        rows = {l.split()[0]: l.split()[1:] for l in out.splitlines()[1:] if l.strip()}
        self.assertEqual(rows["oper"], ["30200", "Оператор"])
        self.assertEqual(rows["admin"], ["FFFFFFFF"])

        # Refusals: each names why and changes nothing.
        cases = [
            ("wrong password", ["list"], {"TERAL_PASSWORD": "nope"}, 1, "ошибка 3: Bad Login/Password"),
            ("no such account", ["passwd", "ghost"], {"TERAL_PASSWORD": "root-pw", "TERAL_NEW_PASSWORD": "x"},
             1, "нет учётной записи ghost"),
            ("account exists", ["add", "oper", "--access", "200"],
             {"TERAL_PASSWORD": "root-pw", "TERAL_NEW_PASSWORD": "x"}, 1, "уже есть"),
            ("no right to change accounts", ["passwd", "oper", "-u", "oper"],
             {"TERAL_PASSWORD": "oper-pw", "TERAL_NEW_PASSWORD": "x"}, 1, "нет права 100000"),
            ("the last account that may change accounts", ["remove", "admin"], {"TERAL_PASSWORD": "root-pw"},
             1, "драйвер не изменил учётные записи: ошибка 1: SetUsers error"),
            ("new password not given", ["passwd", "oper"], {"TERAL_PASSWORD": "root-pw"}, 2,
             "новый пароль не задан"),
            ("new password outside Windows-1251", ["passwd", "oper"],
             {"TERAL_PASSWORD": "root-pw", "TERAL_NEW_PASSWORD": "ключ\u2603"}, 2, "Windows-1251"),
            ("bad rights mask", ["add", "x", "--access", "12345678A"], {"TERAL_PASSWORD": "root-pw"}, 2,
             "шестнадцатеричная маска"),
            ("password file missing", ["list", "--password-file", "/nonexistent/pw"], {}, 2,
             "файл пароля /nonexistent/pw не открывается"),
        ]
        ini = u.ini()
        for what, args, env, want, said in cases:
            with self.subTest(what):
                code, out, err = u.ctl(args, **env)
                self.assertEqual(code, want, out + err)
                self.assertIn(said, err)
                self.assertEqual(u.ini(), ini)

        code, out, err = u.ctl(["remove", "oper"], TERAL_PASSWORD="root-pw")
        self.assertEqual(code, 0, err)
        self.assertEqual(u.login_fault("oper", "oper-pw"), 3)
        u.d.wait_log("удалены: oper")

    def test_a_configurators_set_users_is_logged_account_by_account(self):
        # The configurator sends the whole list, with a password only where
        # one was typed: the log line names what changed and nothing secret.
        u = UsersDriver(self)
        admin = {"TERAL_PASSWORD": "admin"}
        self.assertEqual(u.ctl(["passwd", "admin"], TERAL_NEW_PASSWORD="root-pw", **admin)[0], 0)
        root = {"TERAL_PASSWORD": "root-pw"}
        for name, access, password in [("oper", "30200", "oper-pw"), ("temp", "10000", "temp-pw"),
                                       ("gone", "10000", "gone-pw")]:
            code, out, err = u.ctl(["add", name, "--access", access], TERAL_NEW_PASSWORD=password, **root)
            self.assertEqual(code, 0, err)

        p = u.d.proxy()
        token, _ = login(p, "admin", "root-pw")
        users = [{"Login": b64("admin"), "Access": b64("FFFFFFFF"), "Title": b64("")},
                 {"Login": b64("oper"), "Access": b64("200"), "Title": b64("Оператор")},
                 {"Login": b64("temp"), "Access": b64("10000"), "Pass": b64("temp-2-секрет"), "Title": b64("")},
                 {"Login": b64("dispatcher"), "Access": b64("10000"), "Pass": b64("d-секрет"), "Title": b64("")}]
        p.SetUsers(b64("c"), {"Token": token, "Users": users})
        u.d.wait_log("новые права: oper")
        said = [l for l in u.d.log().splitlines() if CHANGED in l]
        self.assertIn("admin  (IP:127.0.0.1): добавлены: dispatcher (10000); удалены: gone; новый пароль: temp; "
                      "новые права: oper (30200 -> 200)", said[-1])

        # The same list again, without passwords: nothing changed, and every
        # password not sent still logs in.
        for user in users:
            user.pop("Pass", None)
        p.SetUsers(b64("c"), {"Token": token, "Users": users})
        u.d.wait_log("admin  (IP:127.0.0.1): без изменений")
        p.Logout(b64("c"), {"Token": token})
        self.assertEqual(u.access("oper", "oper-pw"), "200")
        self.assertEqual(u.access("temp", "temp-2-секрет"), "10000")
        self.assertEqual(u.access("dispatcher", "d-секрет"), "10000")
        self.assertEqual(u.login_fault("gone", "gone-pw"), 3)

        log = u.d.log()
        hashes = [l.split("=", 1)[1] for l in u.ini().split("[Users]", 1)[1].split("\n[", 1)[0].splitlines()
                  if "=" in l]
        self.assertEqual(len(hashes), 4, u.ini())
        for secret in ["root-pw", "oper-pw", "temp-pw", "gone-pw", "temp-2-секрет", "d-секрет"] + hashes:
            self.assertNotIn(secret, log)

    def test_prompt_on_a_terminal(self):
        u = UsersDriver(self)
        env = u.env()
        # With only the default administrator, a new account alone would
        # leave no one to manage the accounts: refused, with the way out.
        code, out, err = u.ctl(["add", "dispatcher", "--access", "10000"], TERAL_PASSWORD="admin",
                               TERAL_NEW_PASSWORD="x")
        self.assertEqual(code, 1, err)
        self.assertIn("сначала задайте пароль admin: teralctl users passwd admin", err)
        self.assertEqual(u.ctl(["passwd", "admin"], TERAL_PASSWORD="admin", TERAL_NEW_PASSWORD="adm-1")[0], 0)

        code, shown = run_on_terminal(
            ["users", "add", "dispatcher", "--access", "10000", "--url", u.url], env,
            [("Пароль пользователя admin: ", "adm-1"),
             ("Новый пароль для dispatcher: ", "d1sp-Секрет"),
             ("Новый пароль ещё раз: ", "d1sp-Секрет")])
        self.assertEqual(code, 0, shown)
        self.assertIn("Учётная запись dispatcher добавлена", shown)
        # Echo was off: what was typed never showed.
        self.assertNotIn("d1sp-Секрет", shown)
        self.assertNotIn("adm-1", shown)
        self.assertEqual(u.access("dispatcher", "d1sp-Секрет"), "10000")

        code, shown = run_on_terminal(
            ["users", "passwd", "dispatcher", "--url", u.url], env,
            [("Пароль пользователя admin: ", "adm-1"),
             ("Новый пароль для dispatcher: ", "one"),
             ("Новый пароль ещё раз: ", "two")])
        self.assertEqual(code, 2, shown)
        self.assertIn("пароли не совпали", shown)
        self.assertIsNone(u.login_fault("dispatcher", "d1sp-Секрет"))

        # api watch asks too, on a terminal, when no password is given.
        code, shown = run_on_terminal(["api", "watch", "--url", u.url, "--once"], env,
                                      [("Пароль пользователя admin: ", "wrong")])
        self.assertEqual(code, 1, shown)
        self.assertIn("ошибка 3", shown)


if __name__ == "__main__":
    CTL = sys.argv.pop(1)
    EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)
