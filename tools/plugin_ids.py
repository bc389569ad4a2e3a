#!/usr/bin/env python3
"""Checks the class id of a plug-in description file (.plugin) against the
interface sources, where every class id is written once.

    plugin_ids.py PLUGIN_FILE SOURCE.idl...

The description's class is the one declared `[plugin("NAME")] class ...`
with the description's plugin-name; its plugin-id must be that class's id.
Exits 1 with a message naming the file, the class and both ids when it is
not, and when the description has no class or cannot be read."""

import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import idlc  # noqa: E402


class PluginIdError(Exception):
    pass


def plugin_classes(sources):
    """{plug-in name: (class name, class id, source)} over the sources."""
    out = {}
    for path in sources:
        with open(path, encoding="utf-8") as fh:
            f = idlc.Parser(idlc.tokenize(fh.read(), path), path).parse()
        for kind, obj in f.items:
            if kind == "class" and obj[3] is not None:
                if obj[3] in out:
                    raise PluginIdError('%s: the plug-in "%s" is class %s and class %s'
                                        % (path, obj[3], out[obj[3]][0], obj[0]))
                out[obj[3]] = (obj[0], obj[1], path)
    return out


def description(path):
    """(plugin-name, plugin-id) of a description file."""
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError) as e:
        raise PluginIdError("%s: cannot be read as a plug-in description (%s)" % (path, e))
    if root.tag != "plugin-description":
        raise PluginIdError("%s: the document element is %s, not plugin-description" % (path, root.tag))
    fields = []
    for tag in ("plugin-name", "plugin-id"):
        text = (root.findtext(tag) or "").strip()
        if not text:
            raise PluginIdError("%s: holds no %s" % (path, tag))
        fields.append(text)
    return tuple(fields)


def check(plugin_file, sources):
    name, held = description(plugin_file)
    classes = plugin_classes(sources)
    if name not in classes:
        raise PluginIdError('%s: no class of the interface sources is the plug-in "%s" (holding %s); '
                            'declare it as [plugin("%s")] class NAME {GUID};' % (plugin_file, name, held, name))
    cls, guid, source = classes[name]
    if held.upper() != guid:
        raise PluginIdError("%s: plugin-id %s is stale: class %s is %s in %s"
                            % (plugin_file, held, cls, guid, source))


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        check(argv[1], argv[2:])
    except (PluginIdError, idlc.IdlError, OSError) as e:
        sys.stderr.write("plugin_ids: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
