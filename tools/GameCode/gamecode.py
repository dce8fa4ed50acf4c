#!/usr/bin/env python3
"""Writes a program's game-code links from its list.

    gamecode.py LIST NAMESPACE HEADER SOURCE

The list (one kind and its names per line, '#' starts a comment):

    builtin ini_open ini_close      # built-ins the code calls
    script scr_char_name            # the program's scripts (vns_Script_<name>)
    instance text timer             # instance variables, one slot each
    global col                      # globals, one global slot each
    variable x image_index          # built-in variables of self and other
    builtin_global keyboard_key     # built-in variables read without naming an instance

The header declares a wrapper per built-in and script, named as it, the slot
numbers, the accessors `self.NAME`, `other.NAME`, `global.NAME` and the built-in
globals; the source holds the link records the engine binds at start-up. The
output depends on the list alone; files that would not change are left alone.
"""
import os
import re
import sys

KINDS = ("builtin", "script", "instance", "global", "variable", "builtin_global")

# Game variables may carry names that C++ keeps for itself ("char"): their
# accessors, slots and records take a trailing underscore, the engine still
# sees the name as listed.
CPP_KEYWORDS = {"char", "int", "float", "double", "bool", "class", "struct", "union", "enum", "default", "delete",
                "new", "this", "switch", "case", "do", "for", "while", "if", "else", "return", "break", "continue",
                "const", "static", "void", "long", "short", "signed", "unsigned", "auto", "register", "template",
                "typename", "public", "private", "protected", "friend", "virtual", "operator", "goto", "try",
                "catch", "throw", "inline", "namespace", "using", "true", "false", "sizeof", "volatile", "export",
                "extern", "mutable", "explicit", "typedef", "and", "or", "not", "xor", "bitand", "bitor", "compl"}

# Built-ins whose real form the layer works out in place (Files/Function/Function_MathForms.h).
IN_PLACE_FORMS = {"min": "Function_ExtremeReal<false>", "max": "Function_ExtremeReal<true>",
                  "min3": "Function_ExtremeReal<false>", "max3": "Function_ExtremeReal<true>",
                  "clamp": "Function_ClampReal", "lerp": "Function_LerpReal", "round": "Function_RoundReal",
                  "floor": "Function_FloorReal", "ceil": "Function_CeilReal", "abs": "Function_AbsReal",
                  "sign": "Function_SignReal", "frac": "Function_FracReal"}


def cpp(name):
    return name + "_" if name in CPP_KEYWORDS else name


def read_list(path):
    names = {k: [] for k in KINDS}
    seen = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            kind, rest = words[0], words[1:]
            if kind not in KINDS:
                sys.exit(f"{path}:{number}: error: unknown kind '{kind}'")
            for name in rest:
                if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
                    sys.exit(f"{path}:{number}: error: '{name}' is not a name")
                # A name may be both an instance variable and a global (the engine
                # keeps them apart, as self.font and global.font); any other name once.
                space = "function" if kind in ("builtin", "script") else "variable"
                clash = [k for k in KINDS if (space, k, name) in seen]
                if clash and not (set(clash) | {kind} == {"instance", "global"} and kind not in clash):
                    sys.exit(f"{path}:{number}: error: '{name}' given twice "
                             f"(first at line {seen[(space, clash[0], name)]})")
                seen[(space, kind, name)] = number
                names[kind].append(name)
    return names


# One link record per variable name: a name that is both an instance variable and
# a global has one record holding both slots.
def variable_records(names):
    records = []
    for k in ("instance", "global", "variable", "builtin_global"):
        for n in names[k]:
            if n not in records:
                records.append(n)
    return records


def header(ns, names, list_name):
    out = [f"// Written by tools/GameCode/gamecode.py from {list_name}: edit the list, not this file.",
           "#pragma once", "", '#include "gamecode/GameCode.h"', "", f"namespace {ns} {{", "",
           "using gamecode::div;", "using gamecode::integer;", "using gamecode::mod;", "using gamecode::real_mod;", "using gamecode::Event;", "using gamecode::Script;",
           "using gamecode::Value;", "using gamecode::With;", "",
           "namespace links {"]
    for n in names["builtin"]:
        out.append(f"extern FunctionLinkRecord fn_{n};")
    for n in variable_records(names):
        out.append(f"extern VariableLinkRecord var_{cpp(n)};")
    out += ["extern VariableLinkRecord* const variables[];", "extern FunctionLinkRecord* const functions[];",
            "extern VariableLinkRecord* const builtinVariables[];", "}  // namespace links", ""]
    out.append(f"constexpr int32_t InstanceSlotCount = {len(names['instance'])};")
    out.append(f"constexpr int32_t GlobalSlotCount = {len(names['global'])};")
    out.append("namespace slot {")
    for i, n in enumerate(names["instance"]):
        out.append(f"constexpr int32_t {cpp(n)} = {i};")
    out.append("}  // namespace slot")
    out.append("namespace global_slot {")
    for i, n in enumerate(names["global"]):
        out.append(f"constexpr int32_t {cpp(n)} = {i};")
    out += ["}  // namespace global_slot", ""]
    for n in names["script"]:
        # Weak, as in the code table: a script no source defines yet runs as nothing.
        out.append(f"__attribute__((weak)) ScriptValue* vns_Script_{n}(CObjectInstance* self, CObjectInstance* other, "
                   "ScriptValue* result, int argc, ScriptValue** argv);")
        out.append(f"template <typename... A>\nValue {n}(const A&... a) {{\n"
                   f"    return gamecode::CallScript(vns_Script_{n}, a...);\n}}")
    for n in names["builtin"]:
        call = f"gamecode::CallForm<{IN_PLACE_FORMS[n]}>" if n in IN_PLACE_FORMS else "gamecode::Call"
        out.append(f"template <typename... A>\nValue {n}(const A&... a) {{\n"
                   f"    return {call}(links::fn_{n}, a...);\n}}")
    out += ["", "template <gamecode::Who W>", "struct Instance {"]
    for n in names["instance"]:
        out.append(f"    gamecode::InstanceVar<W, slot::{cpp(n)}> {cpp(n)};")
    for n in names["variable"]:
        out.append(f"    gamecode::BuiltinVar<W, &links::var_{cpp(n)}> {cpp(n)};")
    out += ["};", "struct Globals {"]
    for n in names["global"]:
        out.append(f"    gamecode::GlobalVar<global_slot::{cpp(n)}> {cpp(n)};")
    out += ["};", "inline Instance<gamecode::Who::Self> self;", "inline Instance<gamecode::Who::Other> other;",
            "inline Globals global;"]
    for n in names["builtin_global"]:
        out.append(f"inline gamecode::BuiltinVar<gamecode::Who::Self, &links::var_{cpp(n)}> {cpp(n)};")
    out += ["", f"}}  // namespace {ns}", ""]
    return "\n".join(out)


def source(ns, names, list_name, header_name):
    out = [f"// Written by tools/GameCode/gamecode.py from {list_name}: edit the list, not this file.",
           f'#include "{header_name}"', "", f"namespace {ns}::links {{", ""]
    for n in names["builtin"]:
        out.append(f'FunctionLinkRecord fn_{n} = {{"{n}", -1}};')
    instance_slot = {n: i for i, n in enumerate(names["instance"])}
    global_slot = {n: i for i, n in enumerate(names["global"])}
    all_vars = variable_records(names)
    for n in all_vars:
        out.append(f'VariableLinkRecord var_{cpp(n)} = {{"{n}", 0, {global_slot.get(n, -1)}, {instance_slot.get(n, -1)}}};')
    out.append("VariableLinkRecord* const variables[] = {" + "".join(f"&var_{cpp(n)}, " for n in all_vars) + "nullptr};")
    out.append("FunctionLinkRecord* const functions[] = {" +
               "".join(f"&fn_{n}, " for n in names["builtin"]) + "nullptr};")
    out.append("VariableLinkRecord* const builtinVariables[] = {" +
               "".join(f"&var_{cpp(n)}, " for n in names["variable"] + names["builtin_global"]) + "nullptr};")
    out += ["", f"}}  // namespace {ns}::links", ""]
    return "\n".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    if len(sys.argv) != 6:
        sys.exit("usage: gamecode.py LIST NAMESPACE HEADER SOURCE HEADER_INCLUDE_NAME")
    list_path, ns, header_path, source_path, include_name = sys.argv[1:]
    names = read_list(list_path)
    list_name = os.path.basename(os.path.dirname(os.path.abspath(list_path))) + "/" + os.path.basename(list_path)
    write_if_changed(header_path, header(ns, names, list_name))
    write_if_changed(source_path, source(ns, names, list_name, include_name))


if __name__ == "__main__":
    main()
