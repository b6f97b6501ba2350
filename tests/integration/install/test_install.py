"""Installation as a gateway gets it:
- `cmake --install` of the build into a temporary prefix puts the programs,
  data files, the base folder of a new gateway, the unit, the sysusers and
  tmpfiles entries, documents and man pages where the package has them;
- the installed driver finds its data files beside itself with no
  environment variable, and its check passes on the installed base folder
  (the API on 127.0.0.1 only);
- the unit names the installed program, `systemd-analyze verify` finds
  nothing, and `systemd-analyze security` rates it 2.5 or better (printed);
- CPack's Debian package (uncompressed, into a temporary folder) lists the
  same files, and its control data the dependencies and scripts.

Usage: test_install.py BUILD_DIR SOURCE_DIR"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = SOURCE = None
DEADLINE = 600

PROGRAMS = ["teral-driver", "teralctl", "teral-sim", "teral-settings", "teral-driver-gui"]
FILES = (["bin/" + p for p in PROGRAMS] +
         ["share/teral/device_models.ini", "share/teral/console_subst.txt",
          "share/teral/templates/input_module.xml", "share/teral/base/Driver.ini",
          "share/teral/base/Template/input_module.xml",
          "lib/systemd/system/teral-driver.service", "lib/sysusers.d/teral.conf", "lib/tmpfiles.d/teral.conf",
          "share/doc/teral/configuration.md", "share/doc/teral/install-gateway.md",
          "share/doc/teral/line-files.md", "share/doc/teral/settings-store.md"])
MAN_PAGES = ["share/man/man1/%s.1" % p for p in PROGRAMS]


def clean_env(**extra):
    """No variable that would point a program at the build's files."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("TERAL_")}
    env.update(extra)
    return env


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="teral-install-test-")
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        r = subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], capture_output=True,
                           timeout=DEADLINE)
        if r.returncode != 0:
            raise AssertionError("cmake --install failed:\n%s%s" % (r.stdout.decode(), r.stderr.decode()))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def at(self, relative):
        return os.path.join(self.prefix, relative)

    def test_files_where_the_package_has_them(self):
        for f in FILES:
            with self.subTest(f):
                self.assertTrue(os.path.isfile(self.at(f)), f)
        for p in PROGRAMS:
            self.assertTrue(os.access(self.at("bin/" + p), os.X_OK), p)
        if shutil.which("help2man"):
            for page in MAN_PAGES:
                self.assertTrue(os.path.isfile(self.at(page)), page)
        with open(self.at("lib/sysusers.d/teral.conf"), encoding="utf-8") as f:
            users = f.read()
        self.assertRegex(users, r"(?m)^u teral ")
        self.assertRegex(users, r"(?m)^m teral dialout$")
        with open(self.at("lib/tmpfiles.d/teral.conf"), encoding="utf-8") as f:
            tmpfiles = f.read()
        self.assertIn("C /var/lib/teral-driver/FieldGate - - - - %s" % self.at("share/teral/base"), tmpfiles)

    def test_the_installed_driver_finds_its_data_and_checks_the_new_base(self):
        base = os.path.join(self.tmp.name, "FieldGate")
        shutil.copytree(self.at("share/teral/base"), base, dirs_exist_ok=True)
        store = os.path.join(self.tmp.name, "store.ini")
        r = subprocess.run([self.at("bin/teral-driver"), "--check", "--base", base], capture_output=True,
                           env=clean_env(TERAL_SETTINGS_STORE=store), timeout=60)
        out = r.stdout.decode("utf-8", "replace")
        self.assertEqual(r.returncode, 0, out + r.stderr.decode("utf-8", "replace"))
        summary = out.strip().splitlines()[-1]
        self.assertRegex(summary, r"^Ошибок нет: шаблонов 3, линий 0 \(устройств 0\), API на 127\.0\.0\.1:30800, ")
        self.assertTrue(summary.endswith("файлы данных " + self.at("share/teral")), summary)
        for p in PROGRAMS:
            with self.subTest(p):
                r = subprocess.run([self.at("bin/" + p), "--version"], capture_output=True, timeout=60,
                                   env=clean_env(QT_QPA_PLATFORM="offscreen"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertRegex(r.stdout.decode(), r"^%s \d+\.\d+\.\d+\n$" % re.escape(p))

    def test_the_unit(self):
        unit = self.at("lib/systemd/system/teral-driver.service")
        with open(unit, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("ExecStart=%s --base /var/lib/teral-driver/FieldGate" % self.at("bin/teral-driver"), text)
        for line in ("Type=notify", "WatchdogSec=30", "Restart=on-failure", "User=teral", "Group=dialout",
                     "ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes", "NoNewPrivileges=yes",
                     "DevicePolicy=closed", "DeviceAllow=char-ttyS rw", "DeviceAllow=char-ttyUSB rw",
                     "DeviceAllow=char-ttyACM rw", "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6",
                     "SystemCallFilter=@system-service", "CapabilityBoundingSet="):
            self.assertRegex(text, r"(?m)^%s$" % re.escape(line))
        analyze = shutil.which("systemd-analyze")
        if analyze is None:
            self.skipTest("systemd-analyze is not installed")
        env = clean_env(MANPATH=self.at("share/man") + ":")
        r = subprocess.run([analyze, "verify", unit], capture_output=True, env=env, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
        self.assertEqual(r.stdout.decode().strip() + r.stderr.decode().strip(), "")
        r = subprocess.run([analyze, "security", "--offline=yes", "--no-pager", unit], capture_output=True,
                           env=env, timeout=120)
        out = r.stdout.decode("utf-8", "replace") + r.stderr.decode("utf-8", "replace")
        m = re.search(r"Overall exposure level for teral-driver\.service: (\d+\.\d+) (\w+)", out)
        if m is None and "offline" in out and "unrecognized" in out:
            self.skipTest("this systemd-analyze has no --offline")
        self.assertIsNotNone(m, out)
        print("systemd-analyze security: exposure %s %s" % (m.group(1), m.group(2)))
        self.assertLessEqual(float(m.group(1)), 2.5, out)


class Package(unittest.TestCase):
    def test_the_debian_package_lists_its_files(self):
        for tool in ("cpack", "dpkg-deb", "dpkg-shlibdeps"):
            if shutil.which(tool) is None:
                self.skipTest("%s is not installed" % tool)
        with tempfile.TemporaryDirectory(prefix="teral-package-test-") as out:
            r = subprocess.run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                                "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=none"], capture_output=True, timeout=DEADLINE)
            self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
            debs = [f for f in os.listdir(out) if f.endswith(".deb")]
            self.assertEqual(len(debs), 1, os.listdir(out))
            deb = os.path.join(out, debs[0])
            listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, timeout=120).stdout.decode()
            names = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
            for f in FILES + (MAN_PAGES if shutil.which("help2man") else []):
                with self.subTest(f):
                    self.assertIn("/usr/" + f, names)
            info = subprocess.run(["dpkg-deb", "-I", deb], capture_output=True, timeout=120).stdout.decode()
            depends = re.search(r"(?m)^ Depends: (.*)$", info)
            self.assertIsNotNone(depends, info)
            for lib in ("libssl3", "libpugixml1v5", "libsystemd0", "systemd"):
                self.assertIn(lib, depends.group(1))
            for script in ("postinst", "prerm", "postrm"):
                self.assertRegex(info, r"(?m)^\s+\d+ bytes,\s+\d+ lines\s+\*\s+%s\s" % script)


if __name__ == "__main__":
    BUILD = sys.argv.pop(1)
    SOURCE = sys.argv.pop(1)
    unittest.main(verbosity=2)
