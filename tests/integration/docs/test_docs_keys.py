"""The reference documents name every setting the code reads: the keys of
Driver.ini (docs/configuration.md), the values of the settings store the
driver and teral-settings read (docs/settings-store.md), and the keys of
teral.ini (docs/configuration.md). The keys are found in the sources by
the calls that read them; a key the code reads and the documents leave out
fails the test with its file. A few readers are checked to be found at all,
so that a reader this scan no longer recognises fails too.

Usage: test_docs_keys.py SOURCE_DIR"""

import glob
import os
import re
import sys
import unittest

SOURCE = None

CONST = re.compile(r'\b(k[A-Z]\w*)(?:\[\])?\s*=\s*"([^"\\]*(?:\\.[^"\\]*)*)"')
ARG = r'(?:"[^"]*"|[\w:]+(?:\(\))?)'
INI_CALL = re.compile(r'\b(?:ini_?|before|after|updated|ini\(\))\s*\.\s*'
                      r'(?:readString|readInteger|readBool|valueExists|sectionExists|keys)\(\s*(' + ARG + r')'
                      r'(?:\s*,\s*(' + ARG + r'))?')
SERVER_LIMIT = [re.compile(r'serverLimit\("(\w+)"'), re.compile(r'\{"(\w+)",\s*\d+\}')]
STORE_HELPER = re.compile(r'\br\.(?:integer|present|flag|missing|text|maybe)\(\s*"(\w+)"')
STORE_CALL = re.compile(r'(?:\.|->)(?:readDword|readString|valueExists)\(\s*[^,()]+?,\s*(?:"(\w+)"|(k\w+))\s*\)')
SETTINGS_TABLE = re.compile(r'^\s*\{"(\w+)", "F\w+",', re.M)
TERAL_INI = re.compile(r'\b(?:Read|Write)(?:String|Integer|Bool)\(\s*"(\w+)",\s*"(\w+)"')


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def sources(*patterns):
    out = []
    for p in patterns:
        out += sorted(glob.glob(os.path.join(SOURCE, p)))
    return out


def constants(files):
    out = {}
    for f in files:
        for name, value in CONST.findall(read(f)):
            out.setdefault(name, value.replace("\\\\", "\\"))
    return out


def resolve(arg, consts):
    """A call's argument as text: a literal, a known constant, or None for a
    variable."""
    if not arg:
        return None
    if arg.startswith('"'):
        return arg[1:-1]
    return consts.get(arg.split("::")[-1])


def driver_ini_keys():
    """{(section, key or None): file} of the Driver.ini reads."""
    files = sources("src/driver/core/*.cpp")
    consts = constants(sources("src/driver/core/*.h", "src/driver/core/*.cpp"))
    found = {}
    for f in files:
        text = read(f)
        for sec, key in INI_CALL.findall(text):
            section = resolve(sec, consts)
            if section is None:
                continue
            found.setdefault((section, resolve(key, consts)), f)
        if "Server" in text:
            for pattern in SERVER_LIMIT:
                for key in pattern.findall(text):
                    found.setdefault(("Server", key), f)
    return found


def store_values():
    """{value name: file} of the settings-store reads of the driver and
    teral-settings."""
    files = sources("src/protocol/*.cpp", "src/ports/*.cpp", "src/xmlrpc/*.cpp", "src/common/*.cpp",
                    "src/settings/*.cpp", "src/settings/gui/*.cpp")
    consts = constants(sources("src/settings/*.h", "src/settings/gui/*.h", "src/protocol/*.h", "src/ports/*.h"))
    # The JSON export's reader has helpers of the same names: not the store.
    files = [f for f in files if not f.endswith("settings_json.cpp")]
    found = {}
    for f in files:
        text = read(f)
        for name in STORE_HELPER.findall(text):
            found.setdefault(name, f)
        for literal, const in STORE_CALL.findall(text):
            name = literal or consts.get(const)
            if name:
                found.setdefault(name, f)
        for name in SETTINGS_TABLE.findall(text):
            found.setdefault(name, f)
    # teral-settings' own options: names kept as constants, read by name.
    for name, value in constants(sources("src/settings/gui/prog_config.h")).items():
        if name.startswith("kOpt"):
            found.setdefault(value, "src/settings/gui/prog_config.h")
    return found


def teral_ini_keys():
    found = {}
    for f in sources("src/common/*.h", "src/common/*.cpp"):
        for section, key in TERAL_INI.findall(read(f)):
            found.setdefault((section, key), f)
    return found


def documented(doc):
    """The names a document gives in backticks, lower-cased (the code
    compares these names without case)."""
    text = read(os.path.join(SOURCE, "docs", doc))
    # Examples in fenced blocks are not the reference.
    text = re.sub(r"(?ms)^```.*?^```", "", text)
    names = set()
    for quoted in re.findall(r"`([^`]+)`", text):
        for word in re.findall(r"[A-Za-z_][A-Za-z0-9_]*", quoted):
            names.add(word.lower())
    sections = {s.lower() for s in re.findall(r"\[([A-Za-z_][A-Za-z0-9_]*)\]", text)}
    return names, sections


class DocumentedKeys(unittest.TestCase):
    def test_driver_ini(self):
        keys = driver_ini_keys()
        # The scan must still see the readers it is known to have.
        for expected in [("Connect", "Port"), ("Connect", "Address"), ("Server", "RequestMemoryMiB"),
                         ("Limits", "ClientCommandsPerLine"), ("Security", "OpenMethods"), ("Log", "KeepDays"),
                         ("Lines", None), ("Templates", None), ("Users", None), ("Access", None), ("Title", None)]:
            self.assertIn(expected, keys, "the scan no longer finds %r" % (expected,))
        names, sections = documented("configuration.md")
        for (section, key), where in sorted(keys.items(), key=lambda kv: (kv[0][0], kv[0][1] or "")):
            with self.subTest(section=section, key=key):
                self.assertTrue(section.lower() in sections, "[%s] (read in %s) is not in docs/configuration.md"
                              % (section, where))
                if key is not None:
                    self.assertTrue(key.lower() in names, "[%s] %s (read in %s) is not in docs/configuration.md"
                                  % (section, key, where))

    def test_settings_store(self):
        values = store_values()
        for expected in ("TimeoutConstant", "TailInUS", "PortBaud", "WORKTYPE", "ETHWAITTIME", "CreateWriteFile",
                         "LocationType", "KernelRS485", "SmartPI", "LOOPINTERFACE", "SHOW_WELCOME_MESSAGE"):
            self.assertIn(expected, values, "the scan no longer finds %s" % expected)
        names, _ = documented("settings-store.md")
        for name, where in sorted(values.items()):
            with self.subTest(name=name):
                self.assertTrue(name.lower() in names, "%s (read in %s) is not in docs/settings-store.md" % (name, where))

    def test_teral_ini(self):
        keys = teral_ini_keys()
        self.assertIn(("Path", "DataLocation"), keys, "the scan no longer finds teral.ini's keys")
        names, sections = documented("configuration.md")
        for (section, key), where in sorted(keys.items()):
            with self.subTest(section=section, key=key):
                self.assertTrue(section.lower() in sections, "teral.ini [%s] is not in docs/configuration.md" % section)
                self.assertTrue(key.lower() in names, "teral.ini [%s] %s (read in %s) is not in docs/configuration.md"
                              % (section, key, where))


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main(verbosity=2)
