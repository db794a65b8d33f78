"""The top-level rule list as the launcher writes it, and a compiled copy
made by WebKit itself, for tests that put lists in the data folder. Run as
a script by the system's Python, which has the GObject bindings:
    /usr/bin/python3 rule_list.py FOLDER IDENTIFIER RULES_JSON
compiles RULES_JSON into FOLDER/ContentRuleList-IDENTIFIER."""
import os
import subprocess
import sys

SYSTEM_PYTHON = "/usr/bin/python3"
RULE = ('{{"trigger":{{"url-filter":"{}","resource-type":["document"],"load-context":["top-frame"]}},'
        '"action":{{"type":"{}"}}}}')
HEADER_BYTES = 64  # WebKit 2.50's file header: two 32-bit and seven 64-bit fields

_MUL = 0xC6A4A7935BD1E995
_MASK = (1 << 64) - 1


def _escaped(text):
    return "".join(c if c.isascii() and c.isalnum() else "\\\\" + c for c in text)


def top_level_rules(origin):
    """The list that admits only `origin`'s documents at top level."""
    scheme, host = origin.split("://", 1)
    rules = [RULE.format("^https?://", "block")]
    for user in ("", "[^/?#]*@"):
        rules.append(RULE.format("^" + _escaped(scheme + "://") + user + _escaped(host) + "[/?#]",
                                 "ignore-previous-rules"))
    return "[" + ",".join(rules) + "]"


def _shift_mix(value):
    return value ^ (value >> 47)


def std_hash(data):
    """libstdc++'s std::hash of a string on 64-bit systems (_Hash_bytes, seed 0xc70f6907)."""
    length = len(data)
    aligned = length & ~7
    result = (0xC70F6907 ^ (length * _MUL)) & _MASK
    for start in range(0, aligned, 8):
        word = int.from_bytes(data[start:start + 8], "little")
        result ^= (_shift_mix((word * _MUL) & _MASK) * _MUL) & _MASK
        result = (result * _MUL) & _MASK
    if length & 7:
        result ^= int.from_bytes(data[aligned:], "little")
        result = (result * _MUL) & _MASK
    return _shift_mix((_shift_mix(result) * _MUL) & _MASK)


def stored_name(origin):
    """The file name under which earlier launchers kept, and looked up, the list for `origin`."""
    return f"ContentRuleList-top-level-{std_hash(top_level_rules(origin).encode())}"


def compiled(folder, origin):
    """A list for `origin` compiled by WebKit into `folder`; its path."""
    identifier = "made-by-the-test"
    subprocess.run([SYSTEM_PYTHON, __file__, folder, identifier, top_level_rules(origin)], check=True,
                   capture_output=True)
    return os.path.join(folder, f"ContentRuleList-{identifier}")


def sections(data):
    """(start, end) of the source, the actions and the bytecode in a compiled list."""
    sizes = [int.from_bytes(data[4 + 8 * i:12 + 8 * i], "little") for i in range(5)]
    source_end = HEADER_BYTES + sizes[0]
    actions_end = source_end + sizes[1]
    return (HEADER_BYTES, source_end), (source_end, actions_end), (actions_end, actions_end + sum(sizes[2:]))


def _compile(folder, identifier, rules):
    import gi
    gi.require_version("WebKit2", "4.1")
    from gi.repository import GLib, WebKit2
    store = WebKit2.UserContentFilterStore.new(folder)
    loop = GLib.MainLoop()
    outcome = []

    def saved(source, result):
        outcome.append(source.save_finish(result))
        loop.quit()

    store.save(identifier, GLib.Bytes.new(rules.encode()), None, saved)
    loop.run()
    if not outcome or outcome[0] is None:
        raise SystemExit("WebKit compiled no list")


if __name__ == "__main__":
    _compile(*sys.argv[1:4])
